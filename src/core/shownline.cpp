#include "core/shownline.h"

#include <algorithm>

QString shownLine(QStringView text, qsizetype most)
{
    QString out;
    out.reserve(std::min(text.size(), most));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        // Room for the "…" unless this character ends the text.
        if (out.size() + width > (i + width < text.size() ? most - 1 : most)) {
            out += QChar(0x2026);
            break;
        }
        if (pair) {
            out += c;
            out += text[i + 1];
            ++i;
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}
