#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

// Reading the player window's client area as pixels, for component tests.
namespace clientpixels {

inline constexpr QRgb Silver = qRgb(192, 192, 192);

// The client area under the menu bar as it is painted now.
QImage clientImage();
// A committed picture, by its name in the program's resources.
QImage art(const char *name);

// The first point of area whose colour differs from the picture drawn at offset, as text
// (empty when none does); points inside skip are left out.
QString firstDifference(const QImage &shown, const QImage &picture, QPoint offset, QRect area,
    QRect skip = {});
bool allSilver(const QImage &shown, QRect area);

} // namespace clientpixels
