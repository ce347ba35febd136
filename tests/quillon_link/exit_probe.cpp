// A studio-like process for the shutdown test: it connects to the drive given
// on the command line, runs a continuous capture, then stops it and exits the
// way the studio does (the main window stops the capture, static services go
// down at process exit). It prints CLOSING when it starts to shut down.
#include <QApplication>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

#include "commumanage.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    CommuManage *link = CommuManage::instance();
    link->openSerialPort(QString::fromLocal8Bit(argv[1]));
    SamplingParams p;
    p.mode = 1;
    p.interval = 32;
    p.points = 0;
    link->slotSetSamplingParams(p);
    QTimer::singleShot(
        300, [link] { QtConcurrent::run([link] { link->startSampling({QStringLiteral("P00.01")}); }); });
    QTimer::singleShot(1500, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("CLOSING\n");
    std::fflush(stdout);
    link->stopSampling();
    return 0;
}
