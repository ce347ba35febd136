#pragma once
// How the serial link reads the drive's console replies: the echo a reply
// must hold, the value line of a single-value read, the body of a listing,
// and where a capture-data reply ends by its own frames.

#include <QByteArray>

namespace consolereply {

// The prompt that ends every reply.
extern const QByteArray kPrompt;

// Where a capture-data reply ends, told by its own frames: after the echo
// line come the description frame (AA 90, 16 bytes and 28 per channel) and/or
// the sample frame (AA 80, whose length field counts 16-bit words), then the
// prompt. Samples are binary and may spell the prompt; the frames' lengths
// tell such bytes from the real end. Returns the index just past the closing
// prompt, kFramesIncomplete while bytes are still due, or kUnframed when the
// bytes do not follow the framing (the first prompt then ends the reply, as
// for any other command, and the parser judges what came).
constexpr int kFramesIncomplete = -1;
constexpr int kUnframed = -2;
// Silence after which a capture reply that ends in the prompt is over even
// though its frames promised more bytes.
constexpr int kFramesOverdueMs = 250;
int captureReplyEnd(const QByteArray &raw, int echoEnd, int channels);

// Reply text ends at the first NUL byte.
QByteArray cutAtNul(const QByteArray &bytes);

// The echo a reply must hold: the first blank-separated word of the line sent,
// with its CR when the line has no blank.
QByteArray echoOf(const QByteArray &text);

// The value of a single-value read: the first line after the echo line that
// holds more than blanks and is ended by CR LF; false when there is none.
// A '"' that begins it only introduces the value; any other quote is part
// of it. With `exact` the value is the rest of that line as the drive sent
// it, blanks included (a text parameter holds them), else it is trimmed.
bool valueLine(const QByteArray &reply, QByteArray &value, bool exact = false);

// Everything from the first CR LF on, without a closing prompt.
QByteArray body(const QByteArray &reply);

// Bytes of an answer follow the echoed line that begins at `echoEnd`.
bool answerBegun(const QByteArray &raw, int echoEnd);

// Words whose reply may end without a prompt: the drive restarts at once.
bool answersWithoutPrompt(const QByteArray &cmd);

// Leading decimal integer of a text, as a C program would read it.
bool leadingInt(const QByteArray &text, int &out);

}  // namespace consolereply
