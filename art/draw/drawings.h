#pragma once

#include <QImage>
#include <QString>

// The player's built-in pictures, drawn from scratch. Each function returns the
// finished picture at its final size; the skins are RGB32, the hard-edged pictures
// use only their few exact colours, and the icon is ARGB32 with alpha 0 or 255.
namespace artwork {

// Makes the lettering typeface known to Qt; false if the font file is missing.
bool loadLetteringFont();

QImage blueSkin();
QImage redSkin();
QImage openPicture();
QImage exitPicture();
QImage aboutLogo();
QImage programIcon();

// The program icon for the desktop's icon theme: the same note, enlarged by whole pixels
// where the size allows (sharp edges) and smoothly resampled in between.
QImage themeIcon(int size);
// The same note as a scalable picture: one square per pixel of the note, merged into runs.
QByteArray themeIconSvg();

// The options window's closing button: an open door under a green exit sign, 18 x 18
// pixels on a transparent ground.
QImage doorPicture();

} // namespace artwork
