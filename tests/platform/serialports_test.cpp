/*
 * Checks serial port listing and raw byte transport against pseudo-terminals, so no hardware is
 * needed. The listing tests set KD_SERIAL_PORTS through a scoped guard and compare what the
 * platform functions return with the paths of live terminals. The transport test opens the slave
 * path with QSerialPort while the test itself reads and writes the master end, once in each
 * direction.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "kit.h"
#include "platform/os/serial/serialports.h"

namespace {

// A pseudo-terminal pair; the master side plays the drive.
struct Pty {
    int master = -1;
    int slave = -1;
    QString path;
    // A failed openpty leaves path empty, which the tests assert on before using the pair. Raw
    // mode stops the terminal layer from echoing input or translating CR to LF.
    Pty() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            termios t{};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
            path = QString::fromLocal8Bit(name);
        }
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    // Polls without blocking until want bytes have arrived or the time is up, so the result may be
    // shorter than want. It can also be longer, since each read takes up to 64 bytes. The master
    // stays non-blocking afterwards.
    QByteArray readMaster(int want, int timeoutMs) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        while (got.size() < want && t.elapsed() < timeoutMs) {
            char buf[64];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<int>(n));
            else
                ::usleep(2000);
        }
        return got;
    }
};

class EnvGuard {
public:
    explicit EnvGuard(const QByteArray &value) : old_(qgetenv("KD_SERIAL_PORTS")) {
        qputenv("KD_SERIAL_PORTS", value);
    }
    ~EnvGuard() { qputenv("KD_SERIAL_PORTS", old_); }

private:
    QByteArray old_;
};

}  // namespace

TEST(AvailablePorts, ListsExistingPathsOnceAndDropsMissingOnes) {
    Pty a, b;
    ASSERT_FALSE(a.path.isEmpty());
    ASSERT_FALSE(b.path.isEmpty());
    // Five fields: a, a missing path, an empty one, b, and a again. The expected list is a then b,
    // so the repeat must not add an entry or change the order.
    const QByteArray listed = (a.path + ":/no/such/tty::" + b.path + ":" + a.path).toLocal8Bit();
    EnvGuard env(listed);

    const QStringList listedPorts = platform::listedPorts();
    EXPECT_EQ(listedPorts, (QStringList{a.path, b.path}));

    QStringList all = platform::availablePorts();
    EXPECT_EQ(all.count(a.path), 1);
    EXPECT_EQ(all.count(b.path), 1);
    EXPECT_FALSE(all.contains(QStringLiteral("/no/such/tty")));
    // removeDuplicates returns how many entries it dropped, so 0 means the whole list was free of
    // repeats, not just these two paths.
    EXPECT_EQ(all.removeDuplicates(), 0);
}

TEST(AvailablePorts, EmptyVariableAddsNothing) {
    EnvGuard env("");
    EXPECT_TRUE(platform::listedPorts().isEmpty());
}

TEST(PseudoTerminal, CarriesControlAndHighBytesUnchanged) {
    Pty pty;
    ASSERT_FALSE(pty.path.isEmpty());
    QSerialPort port;
    port.setPortName(pty.path);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.setBaudRate(115200);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);

    // studio -> drive: CR must not turn into LF, NUL and 0xFF must pass.
    const QByteArray out("\x0d\x00\xff\x0d", 4);
    ASSERT_EQ(port.write(out), out.size());
    // No event loop runs in this test, so the wait is what pushes the buffered bytes out to the
    // terminal.
    ASSERT_TRUE(port.waitForBytesWritten(1000));
    EXPECT_EQ(pty.readMaster(out.size(), 10000).toHex(), out.toHex());

    // drive -> studio.
    const QByteArray in("\xff\x00\x0d\x0a-->", 7);
    ASSERT_EQ(::write(pty.master, in.constData(), static_cast<size_t>(in.size())), in.size());
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // The seven bytes may arrive in several pieces, so reading goes on until all are there or ten
    // seconds have passed.
    while (got.size() < in.size() && t.elapsed() < 10000) {
        port.waitForReadyRead(50);
        got += port.readAll();
    }
    EXPECT_EQ(got.toHex(), in.toHex());
}
