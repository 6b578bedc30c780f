/*
 * Turns the player window and the committed pictures into images of one format, Format_RGB32, so
 * that the two comparisons can test pixels as plain numbers. Both scan row by row and stop at the
 * first mismatch.
 */
#include "support/clientpixels.h"

#include "forms/globals.h"
#include "forms/music.h"

namespace clientpixels {

QImage clientImage()
{
    return Form1->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage art(const char *name)
{
    return QImage(QStringLiteral(":/art/") + QLatin1String(name)).convertToFormat(QImage::Format_RGB32);
}

QString firstDifference(const QImage &shown, const QImage &picture, QPoint offset, QRect area, QRect skip)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (skip.contains(x, y))
                continue;
            // The picture's top left corner lies at offset: with offset (10,5), the point (12,9)
            // is compared with picture pixel (2,4).
            const QRgb want = picture.pixel(x - offset.x(), y - offset.y());
            if (shown.pixel(x, y) != want)
                return QStringLiteral("(%1,%2): shown %3, picture %4")
                    .arg(x)
                    .arg(y)
                    .arg(shown.pixel(x, y), 8, 16)
                    .arg(want, 8, 16);
        }
    return {};
}

bool allSilver(const QImage &shown, QRect area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shown.pixel(x, y) != Silver)
                return false;
    return true;
}

} // namespace clientpixels
