#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace media {

// Cuts what the engine writes to its standard error into lines for the player's log. The
// engine runs whatever a file brings, so its words are bounded and made harmless: a line
// longer than kMaxLine bytes is cut there and says so (the rest of it is dropped), and
// control characters -- a terminal's escapes, a line end that would forge another log
// line -- and the backslash are written as \xNN, as for every word from outside the
// program that the log shows (core/logtext.h).
class EngineLines {
public:
    static constexpr qsizetype kMaxLine = 2048;

    // Takes in the next bytes; the lines they end.
    QStringList take(QByteArrayView bytes);
    // The engine has gone: what it wrote after its last line end, if anything.
    QStringList finish();

private:
    QString completed(bool cut);

    QByteArray m_line;
    bool m_cut = false; // the line under way was cut: the rest of it is dropped
};

} // namespace media
