#pragma once
// Helpers shared by the studio data tests.

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qdt {

inline QString todayLogName() {
    return QStringLiteral("logs/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".txt");
}

inline QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray xorBytes(QByteArray data, const QByteArray &key) {
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(data[i] ^ key[i % key.size()]);
    return data;
}

struct ChildResult {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;  // exit code, or the signal number after a crash
    QByteArray output;
};

inline ChildResult runChild(const QStringList &args, const QString &workDir, int timeoutMs = 20000) {
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(QUILLON_DATA_CHILD), args);
    ChildResult r;
    if (!p.waitForFinished(timeoutMs)) {
        r.code = -2;
        // Say why: a child that never started reads very differently from one that hung.
        r.output = p.errorString().toUtf8() + '\n';
        p.kill();
        p.waitForFinished();
    } else {
        r.status = p.exitStatus();
        r.code = p.exitCode();
    }
    r.output += p.readAll();
    return r;
}

}  // namespace qdt
