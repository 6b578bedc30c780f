/*
 * Copies text character by character, replacing what would not print and stopping at the limit.
 */
#include "core/shownline.h"

#include "core/printable.h"

#include <algorithm>

QString shownLine(QStringView text, qsizetype most)
{
    QString out;
    out.reserve(std::min(text.size(), most));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A surrogate pair is judged and copied whole, so a cut never splits it.
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        // Room for the "…" unless this character ends the text.
        if (out.size() + width > (i + width < text.size() ? most - 1 : most)) {
            out += QChar(0x2026);
            break;
        }
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode();
        if (!printsAsItself(code))
            out += QChar(QChar::ReplacementCharacter);
        else if (pair)
            out += text.sliced(i, 2);
        else
            out += c;
        i += width - 1;
    }
    return out;
}
