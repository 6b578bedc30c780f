#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Words from outside the program (a file's name, the engine's refusals and its standard
// error, a file's tags) as the log shows them. Whoever made the file chose them, so they
// must not be able to act on the terminal or the log reader: control characters (C0, DEL,
// C1: a terminal's escapes, a line end that would forge another log line), the characters
// that print nothing but change how the rest reads (bidirectional overrides, zero-width
// marks, line and paragraph separators), lone surrogates and the backslash are written as
// \xNN (\uNNNN, \UNNNNNNNN beyond U+00FF). Every other character is kept, so a name in any
// script reads as it is.
namespace logtext {

// UTF-8 bytes, as file names and the engine's standard error come; a byte that is not
// part of a valid UTF-8 sequence is written as \xNN too, so that the log shows the name
// the file system holds rather than a replacement character.
QString escaped(QByteArrayView bytes);
QString escaped(QStringView text);

} // namespace logtext
