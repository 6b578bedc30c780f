/*
 * Builds BMP and ICO files byte by byte in a QByteArray. Each encoder works out its row, palette
 * and image sizes first, because the headers at the front state lengths and offsets of data that
 * follows, then appends headers, palette and rows in file order. Rows go out bottom-up, which is
 * what a positive height in the header means. The palette-based encoders share one row packer;
 * when it meets a colour the palette lacks, they drop the partial output and return an empty
 * array.
 */
#include "dibwriter.h"

#include <QtEndian>

namespace dib {
namespace {

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Rounds a row up to whole 32-bit words, as the format requires: 18 pixels at 24 bits make 432
// bits, (432 + 31) / 32 = 14 words, so 56 bytes for 54 bytes of colour.
int rowBytes(int width, int bitsPerPixel)
{
    return (width * bitsPerPixel + 31) / 32 * 4;
}

void putInfoHeader(QByteArray &out, int width, int height, int bitsPerPixel, quint32 imageSize,
                   quint32 coloursUsed)
{
    // The header's own size; the fields below must add up to it.
    put32(out, 40);
    put32(out, quint32(width));
    put32(out, quint32(height));
    put16(out, 1); // planes
    put16(out, quint16(bitsPerPixel));
    put32(out, 0); // no compression
    put32(out, imageSize);
    put32(out, 0); // no resolution: the pictures are shown pixel for pixel
    put32(out, 0);
    put32(out, coloursUsed);
    put32(out, 0);
}

// Writes 14 bytes, the 14 that callers add when computing the file size and pixel offset.
void putFileHeader(QByteArray &out, quint32 fileSize, quint32 pixelOffset)
{
    out.append("BM", 2);
    put32(out, fileSize);
    put32(out, 0);
    put32(out, pixelOffset);
}

// Four bytes per entry, blue first and a zero last, matching the size * 4 in the callers' sums.
void putPalette(QByteArray &out, const QList<QRgb> &palette)
{
    for (QRgb c : palette) {
        out.append(char(qBlue(c)));
        out.append(char(qGreen(c)));
        out.append(char(qRed(c)));
        out.append(char(0));
    }
}

// Packs palette indices of one row into bytes, the leftmost pixel in the high bits.
bool putIndexedRow(QByteArray &out, const QImage &image, int y, int bitsPerPixel,
                   const QList<QRgb> &palette)
{
    const int stride = rowBytes(image.width(), bitsPerPixel);
    QByteArray row(stride, '\0');
    for (int x = 0; x < image.width(); ++x) {
        // The lookup compares whole values, so alpha is forced to 255 to match entries made by
        // qRgb. With duplicate colours the first index wins: black in the 256-colour palette gives
        // 0, not the cube's 16.
        const qsizetype index = palette.indexOf(image.pixel(x, y) | 0xff000000u);
        if (index < 0)
            return false;
        const int bit = x * bitsPerPixel;
        // At 4 bits, pixel 0 shifts by 4 and pixel 1 by 0, sharing byte 0; at 8 bits the shift is
        // always 0.
        const int shift = 8 - bitsPerPixel - bit % 8;
        row[bit / 8] = char(quint8(row[bit / 8]) | quint8(index << shift));
    }
    out.append(row);
    return true;
}

} // namespace

QList<QRgb> standard16()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// 16 + 216 + 24 entries fill exactly the range of an 8-bit index.
QList<QRgb> standard256()
{
    QList<QRgb> palette = standard16();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.append(qRgb(r * 51, g * 51, b * 51));
    for (int i = 0; i < 24; ++i) {
        const int v = 8 + i * 10;
        palette.append(qRgb(v, v, v));
    }
    return palette;
}

QByteArray encodeBmp24(const QImage &image)
{
    const int stride = rowBytes(image.width(), 24);
    // For a 300 x 150 picture this is 900 * 150 = 135000, and the 54 header bytes bring the file
    // to 135054.
    const quint32 imageSize = quint32(stride * image.height());
    QByteArray out;
    putFileHeader(out, 14 + 40 + imageSize, 14 + 40);
    putInfoHeader(out, image.width(), image.height(), 24, imageSize, 0);
    for (int y = image.height() - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            row[x * 3] = char(qBlue(c));
            row[x * 3 + 1] = char(qGreen(c));
            row[x * 3 + 2] = char(qRed(c));
        }
        out.append(row);
    }
    return out;
}

QByteArray encodeBmpIndexed(const QImage &image, int bitsPerPixel, const QList<QRgb> &palette)
{
    const quint32 imageSize = quint32(rowBytes(image.width(), bitsPerPixel) * image.height());
    const quint32 paletteSize = quint32(palette.size() * 4);
    QByteArray out;
    putFileHeader(out, 14 + 40 + paletteSize + imageSize, 14 + 40 + paletteSize);
    putInfoHeader(out, image.width(), image.height(), bitsPerPixel, imageSize,
                  quint32(palette.size()));
    putPalette(out, palette);
    for (int y = image.height() - 1; y >= 0; --y) {
        if (!putIndexedRow(out, image, y, bitsPerPixel, palette))
            return {};
    }
    return out;
}

QByteArray encodeIcon4(const QImage &image)
{
    const QList<QRgb> palette = standard16();
    const int w = image.width();
    const int h = image.height();
    const int maskStride = rowBytes(w, 1);
    const quint32 colourSize = quint32(rowBytes(w, 4) * h);
    const quint32 maskSize = quint32(maskStride * h);
    const quint32 resourceSize = 40 + quint32(palette.size() * 4) + colourSize + maskSize;

    // The colour image leaves transparent pixels black, as the mask alone decides them.
    QImage colours(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            colours.setPixel(x, y, qAlpha(image.pixel(x, y)) == 0 ? qRgb(0, 0, 0) : image.pixel(x, y));

    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, 1); // one image
    // Width and height have one byte each; 256 wraps to 0, which the format reads as 256.
    out.append(char(w));
    out.append(char(h));
    out.append(char(palette.size()));
    out.append(char(0));
    put16(out, 1);
    put16(out, 4);
    put32(out, resourceSize);
    // The image starts after the 6-byte directory header and its single 16-byte entry, with no BMP
    // file header.
    put32(out, 6 + 16);
    // The height counts the colour image and the mask together.
    putInfoHeader(out, w, h * 2, 4, colourSize + maskSize, 0);
    putPalette(out, palette);
    for (int y = h - 1; y >= 0; --y) {
        if (!putIndexedRow(out, colours, y, 4, palette))
            return {};
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            // A set bit marks a transparent pixel, leftmost in the high bit: x = 10 sets 0x20 in
            // byte 1. Partial alpha counts as opaque.
            if (qAlpha(image.pixel(x, y)) == 0)
                row[x / 8] = char(quint8(row[x / 8]) | quint8(0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

} // namespace dib
