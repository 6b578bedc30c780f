#include "widgets/syscolors.h"

#include <QGuiApplication>
#include <QPalette>

namespace syscolors {

QColor clActiveCaption()
{
    // Qt has no role for title bars; the active highlight is what desktops paint them with.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

QColor clBtnFace()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
}

} // namespace syscolors
