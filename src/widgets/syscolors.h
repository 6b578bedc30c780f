#pragma once

#include <QColor>

// The named colours the windows use. The system colours come from the application's
// palette, so they follow the desktop's colour scheme.
namespace syscolors {

inline constexpr QColor clRed { 255, 0, 0 };
QColor clActiveCaption(); // the colour of an active title bar
QColor clBtnFace();

} // namespace syscolors
