#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>

// Encoders for uncompressed Windows device-independent bitmaps and icons. They write
// every byte themselves so that the pixel format and the file size are exactly the
// ones chosen, whatever Qt's own writers would pick.
namespace dib {

// The 16 colours of the standard Windows palette, in their usual order.
QList<QRgb> standard16();

// A 256-entry palette: the standard 16 first, then a 6x6x6 colour cube and a grey ramp.
QList<QRgb> standard256();

// 24 bits per pixel, no palette.
QByteArray encodeBmp24(const QImage &image);

// 8 or 4 bits per pixel with the given palette; every pixel's colour must be in it.
// Returns an empty array if a pixel has a colour the palette lacks.
QByteArray encodeBmpIndexed(const QImage &image, int bitsPerPixel, const QList<QRgb> &palette);

// An icon file holding one 4-bit image with the standard 16 colours and an AND mask:
// pixels with alpha 0 are transparent, all others must be opaque palette colours.
QByteArray encodeIcon4(const QImage &image);

} // namespace dib
