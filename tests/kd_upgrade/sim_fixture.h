#pragma once
// The simulated drives with their CAN boot loader on a private virtual bus,
// a bus spy that listens from before they start, and helpers for their
// control commands and the images flashed into them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "busspy.h"
#include "kit.h"

namespace uptest {

using Bytes = std::vector<uint8_t>;

// CRC-32 (reflected 0xEDB88320, as zip) of an image, for the "FW-" text the
// simulated node shows after an upgrade.
inline uint32_t crc32(const Bytes &data) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        c ^= b;
        for (int i = 0; i < 8; ++i)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A binary image (its first byte is not text).
inline Bytes image(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(seed >> 16);
    }
    if (n)
        b[0] = 0;
    return b;
}

class SimNodes {
public:
    // Starts drive-sim-can with `args` (after --port) on a fresh bus port;
    // KD_VBUS_PORT names it for the adapters opened afterwards.
    bool start(const QStringList &args) {
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::unsetenv("KD_CAN_MAP");
        spy = std::make_unique<kdtest::BusSpy>(port);
        if (!spy->ok())
            return false;
        if (!sim.start(QStringLiteral("drive-sim-can"),
                       QStringList{"--port", QString::number(port)} + args)) {
            ADD_FAILURE() << sim.error().toStdString();
            return false;
        }
        return spy->addDrives(sim);
    }
    void stop() { sim.stop(); }

    // One control command; its answer line.
    QString ctl(const QString &line) { return sim.command(line); }

    // The bytes flashed into a node's erased area.
    Bytes flash(int node) {
        const QString path = dir.filePath(QStringLiteral("flash-%1.bin").arg(node));
        QFile::remove(path);
        ctl(QStringLiteral("flash-save %1 %2").arg(node).arg(path));
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        return Bytes(b.begin(), b.end());
    }
    // "size=... crc32=... complete=yes|no"
    QString flashInfo(int node) { return ctl(QStringLiteral("flash %1").arg(node)); }

    std::string writeFile(const QString &name, const Bytes &content) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(reinterpret_cast<const char *>(content.data()), qint64(content.size()));
        return path.toStdString();
    }

    // Frames the tool sent since `mark` that match.
    size_t sentSince(size_t mark, const kdtest::SpyMatch &match) const {
        size_t n = 0;
        for (const kdtest::SpyFrame &f : spy->framesSince(mark))
            n += !f.fromDrives && match(f) ? 1 : 0;
        return n;
    }
    // A boot-loader command of the tool to `node` with this sub-function
    // (0x42 erase, 0x03 prepare, 0x85 finish, 0x06 start application).
    static kdtest::SpyMatch command(int node, uint8_t sub) {
        return [node, sub](const kdtest::SpyFrame &f) {
            return f.id == uint32_t(node) && !f.ext && f.len == 8 && f.data[0] == 0xFE && f.data[1] == 0x06 &&
                   f.data[3] == sub;
        };
    }

    int port = 0;
    kdtest::Simulator sim;
    std::unique_ptr<kdtest::BusSpy> spy;
    QTemporaryDir dir;
};

}  // namespace uptest
