/*
 * Locates the parts of a raw drive reply by scanning its bytes, with no state kept between calls.
 * The value and body readers take the first CR LF as the end of the echo line, while the capture
 * check is told where the echo ends and steps over frames by their length. A caller can therefore
 * test a growing buffer again after more bytes arrive.
 */
#include "consolereply.h"

#include <QtEndian>

namespace consolereply {

const QByteArray kPrompt("\r\n-->");

int captureReplyEnd(const QByteArray &raw, int echoEnd, int channels) {
    const int size = raw.size();
    if (size - echoEnd < 2)
        return kFramesIncomplete;
    if (raw.mid(echoEnd, 2) != "\r\n")
        return kUnframed;
    const auto *p = reinterpret_cast<const uchar *>(raw.constData());
    int at = echoEnd + 2;
    bool framed = false;
    if (size - at < 2)
        return kFramesIncomplete;
    if (p[at] == 0xAA && p[at + 1] == 0x90) {
        if (channels <= 0)
            return kUnframed;
        // With 2 channels the step is 16 + 28 * 2 = 72 bytes. It may pass the end of what has
        // arrived, so the size test must come before the next read.
        at += 16 + 28 * channels;
        framed = true;
        if (size - at < 2)
            return kFramesIncomplete;
    }
    if (p[at] == 0xAA && p[at + 1] == 0x80) {
        if (size - at < 6)
            return kFramesIncomplete;
        // A count of 5 words gives 10 bytes. The length includes the 6 header bytes, so a smaller
        // result cannot be a frame.
        const int bytes = 2 * int(qFromLittleEndian<quint16>(p + at + 4));
        if (bytes < 6)
            return kUnframed;
        at += bytes;
        framed = true;
    }
    if (!framed)
        return kUnframed;
    // A sample frame still arriving puts `at` past the end and makes `have` negative. A prompt cut
    // after 3 of its 5 bytes matches as a prefix and counts as incomplete, not as unframed.
    const int have = qMin(size - at, int(kPrompt.size()));
    if (have < 0 || raw.mid(at, have) != kPrompt.left(have))
        return have < 0 ? kFramesIncomplete : kUnframed;
    return have == kPrompt.size() ? at + have : kFramesIncomplete;
}

QByteArray cutAtNul(const QByteArray &bytes) {
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

QByteArray echoOf(const QByteArray &text) {
    const QByteArray line = text + '\r';
    const int blank = line.indexOf(' ');
    return blank < 0 ? line : line.left(blank);
}

bool valueLine(const QByteArray &reply, QByteArray &value, bool exact) {
    const int first = reply.indexOf("\r\n");
    if (first < 0)
        return false;
    // Each line after the echo line ends at its CR LF; what follows the last
    // one (the prompt) is no value.
    for (int at = first + 2;;) {
        const int end = reply.indexOf("\r\n", at);
        if (end < 0)
            return false;
        QByteArray line = reply.mid(at, end - at);
        at = end + 2;
        if (line.trimmed().isEmpty())
            continue;
        if (!exact)
            line = line.trimmed();
        if (line.startsWith('"'))
            line.remove(0, 1);
        // Trimmed again because blanks may follow the removed quote.
        value = exact ? line : line.trimmed();
        return true;
    }
}

QByteArray body(const QByteArray &reply) {
    const int first = reply.indexOf("\r\n");
    if (first < 0)
        return QByteArray();
    QByteArray b = reply.mid(first);
    if (b.right(5).contains("-->"))
        b.chop(5);
    return b;
}

bool answerBegun(const QByteArray &raw, int echoEnd) {
    const int lineEnd = raw.indexOf("\r\n", echoEnd);
    return lineEnd >= 0 && raw.size() > lineEnd + 2;
}

bool answersWithoutPrompt(const QByteArray &cmd) {
    const QByteArray t = cmd.trimmed();
    const int blank = t.indexOf(' ');
    return (blank < 0 ? t : t.left(blank)).toLower() == "restart";
}

bool leadingInt(const QByteArray &text, int &out) {
    const QByteArray t = text.trimmed();
    int i = 0;
    if (i < t.size() && (t.at(i) == '-' || t.at(i) == '+'))
        ++i;
    const int digits = i;
    while (i < t.size() && t.at(i) >= '0' && t.at(i) <= '9')
        ++i;
    if (i == digits)
        return false;
    bool ok = false;
    // "12abc" gives 12. A number too large for int returns false with `out` set to 0, whereas text
    // without digits leaves `out` untouched.
    out = t.left(i).toInt(&ok);
    return ok;
}

}  // namespace consolereply
