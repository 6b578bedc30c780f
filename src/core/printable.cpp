/*
 * Decides by Unicode general category alone; ordinary spaces pass, since only the line and
 * paragraph separators are listed.
 */
#include "core/printable.h"

#include <QChar>

bool printsAsItself(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}
