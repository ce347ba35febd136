#pragma once
// An encoder of the drive's capture frames, written from the frame tables:
// the channel-description frame (AA 90) and the sample frame (AA 80).

#include <QByteArray>
#include <QVector>
#include <QtEndian>

namespace linktest {

struct Chan {
    quint16 type;  // bits 0-2 log2 of the size, bit 3 signed, bit 6 round and / 1000
    quint32 multiplier;
    quint16 shift;
    int size() const { return 1 << (type & 7); }
};

template <typename T>
QByteArray le(T v) {
    QByteArray b(int(sizeof(T)), '\0');
    qToLittleEndian<T>(v, reinterpret_cast<uchar *>(b.data()));
    return b;
}

inline QByteArray descriptionFrame(const QVector<Chan> &chans) {
    QByteArray f("\xAA\x90", 2);
    f += QByteArray(12, '\0');
    for (const Chan &c : chans) {
        f += le<quint16>(c.type) + QByteArray(16, '\0') + le<quint32>(c.multiplier) + QByteArray(4, '\0') +
             le<quint16>(c.shift);
    }
    return f + QByteArray(2, '\0');
}

inline QByteArray row(const QVector<Chan> &chans, const QVector<qint64> &raw) {
    QByteArray r;
    for (int i = 0; i < chans.size(); ++i)
        r += le<qint64>(raw[i]).left(chans[i].size());
    return r;
}

// rows, then the two trailing bytes (left out with `trailer` false); the
// length field counts 16-bit words from AA 80 to the end, unless `badLength`.
inline QByteArray sampleFrame(const QByteArray &rows, bool trailer = true, bool badLength = false) {
    const QByteArray tail = trailer ? QByteArray(2, '\0') : QByteArray();
    const int words = (6 + rows.size() + tail.size()) / 2 + (badLength ? 1 : 0);
    return QByteArray("\xAA\x80", 2) + QByteArray(2, '\0') + le<quint16>(quint16(words)) + rows + tail;
}

inline QByteArray getReply(const QByteArray &payload) { return "get\r\n" + payload + "\r\n-->"; }

}  // namespace linktest
