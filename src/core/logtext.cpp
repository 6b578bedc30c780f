#include "core/logtext.h"

#include "core/printable.h"

namespace logtext {

namespace {

// Escaped as well: the backslash, which begins every escape, so that a name holding the
// four characters "\x1b" reads apart from one holding the escape character.
bool keptAsItIs(char32_t c)
{
    return c != U'\\' && printsAsItself(c);
}

void append(QString &out, char32_t c)
{
    if (keptAsItIs(c)) {
        out += QStringView(QChar::fromUcs4(c));
        return;
    }
    if (c <= 0xff)
        out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
    else if (c <= 0xffff)
        out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
    else
        out += QStringLiteral("\\U%1").arg(unsigned(c), 8, 16, QLatin1Char('0'));
}

// The length of the valid UTF-8 sequence at the start of `bytes`, 0 if there is none
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
qsizetype validSequence(QByteArrayView bytes, char32_t *c)
{
    const auto b0 = uchar(bytes[0]);
    if (b0 < 0x80) {
        *c = b0;
        return 1;
    }
    qsizetype length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
        value = b0 & 0x1f;
        least = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        value = b0 & 0x0f;
        least = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        value = b0 & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        const auto b = uchar(bytes[i]);
        if ((b & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (b & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *c = value;
    return length;
}

} // namespace

QString escaped(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    while (!bytes.isEmpty()) {
        char32_t c = 0;
        const qsizetype length = validSequence(bytes, &c);
        if (length == 0) {
            out += QStringLiteral("\\x%1").arg(unsigned(uchar(bytes[0])), 2, 16, QLatin1Char('0'));
            bytes = bytes.sliced(1);
            continue;
        }
        append(out, c);
        bytes = bytes.sliced(length);
    }
    return out;
}

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            append(out, QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            append(out, c.unicode()); // a lone surrogate is escaped as one
        }
    }
    return out;
}

} // namespace logtext
