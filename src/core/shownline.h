#pragma once

#include <QString>
#include <QStringView>

// A file's title or name, or the engine's words, as one bounded line for another program
// to show: the desktop's media applet (over D-Bus) and the sound mixer (through the sound
// server). Both take the text as a C string of valid UTF-8, and whoever made the file chose
// it: every character that does not print as itself (core/printable.h: NUL, which would
// end the text there, line ends and separators, a terminal's escapes, a bidirectional
// override that would make the rest read reversed, a lone surrogate) becomes U+FFFD, and a
// text beyond `most` UTF-16 units is cut at a character's end, with "…" as its last
// character.
QString shownLine(QStringView text, qsizetype most);
