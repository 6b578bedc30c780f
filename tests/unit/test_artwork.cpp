// Checks the committed pictures and icon byte by byte and pixel by pixel: their exact
// file layout, and that every painted element keeps the place the player's controls
// expect it in. The files are read with a small decoder of our own and compared with
// what Qt's loader makes of them, from disk and from the embedded resources.

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QtEndian>

#include <optional>

namespace {

const QString artDir = QStringLiteral(TK_SOURCE_DIR "/art/");

constexpr QRgb blueSkinBackground = qRgb(11, 5, 255);
constexpr QRgb redSkinBackground = qRgb(226, 0, 40);
constexpr QRgb black = qRgb(0, 0, 0);
constexpr QRgb yellow = qRgb(255, 255, 0);
constexpr QRgb blue = qRgb(0, 0, 255);
constexpr QRgb red = qRgb(255, 0, 0);
constexpr QRgb green = qRgb(0, 255, 0);

const QList<QRgb> windows16{
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

quint16 u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The 40-byte information header and what follows it, as found in both file kinds.
struct Dib {
    int headerSize = 0;
    int width = 0;
    int height = 0; // as stored: an icon counts its mask too
    int planes = 0;
    int bitCount = 0;
    quint32 compression = 0xffffffff;
    quint32 coloursUsed = 0;
    QList<QRgb> palette;
    QImage pixels; // ARGB32, top row first
    int dataEnd = 0; // offset just past the colour rows
};

int stride(int width, int bits)
{
    return (width * bits + 31) / 32 * 4;
}

// Decodes an uncompressed bottom-up DIB whose information header starts at `at` and
// whose rows start at `rowsAt`. `rows` is the number of picture rows to decode.
Dib decodeDib(const QByteArray &b, int at, int rowsAt, int rows)
{
    Dib d;
    d.headerSize = int(u32(b, at));
    d.width = int(u32(b, at + 4));
    d.height = int(u32(b, at + 8));
    d.planes = u16(b, at + 12);
    d.bitCount = u16(b, at + 14);
    d.compression = u32(b, at + 16);
    d.coloursUsed = u32(b, at + 32);
    const int paletteEntries = d.bitCount <= 8 ? (d.coloursUsed ? int(d.coloursUsed) : 1 << d.bitCount) : 0;
    for (int i = 0; i < paletteEntries; ++i) {
        const int p = at + d.headerSize + i * 4;
        d.palette << qRgb(quint8(b[p + 2]), quint8(b[p + 1]), quint8(b[p]));
    }
    const int rowBytes = stride(d.width, d.bitCount);
    d.dataEnd = rowsAt + rowBytes * rows;
    if (d.dataEnd > b.size())
        return d;
    d.pixels = QImage(d.width, rows, QImage::Format_ARGB32);
    for (int y = 0; y < rows; ++y) {
        const char *row = b.constData() + rowsAt + (rows - 1 - y) * rowBytes;
        for (int x = 0; x < d.width; ++x) {
            QRgb c = 0;
            if (d.bitCount == 24) {
                c = qRgb(quint8(row[x * 3 + 2]), quint8(row[x * 3 + 1]), quint8(row[x * 3]));
            } else {
                const int bit = x * d.bitCount;
                const int index = (quint8(row[bit / 8]) >> (8 - d.bitCount - bit % 8)) & ((1 << d.bitCount) - 1);
                c = d.palette.value(index, qRgba(0, 0, 0, 0));
            }
            d.pixels.setPixel(x, y, c);
        }
    }
    return d;
}

struct Bmp {
    QByteArray bytes;
    quint32 declaredSize = 0;
    quint32 pixelOffset = 0;
    Dib dib;
};

Bmp readBmp(const QString &path)
{
    Bmp bmp;
    bmp.bytes = readAll(path);
    if (bmp.bytes.size() < 54 || !bmp.bytes.startsWith("BM"))
        return bmp;
    bmp.declaredSize = u32(bmp.bytes, 2);
    bmp.pixelOffset = u32(bmp.bytes, 10);
    const int height = int(u32(bmp.bytes, 22));
    bmp.dib = decodeDib(bmp.bytes, 14, int(bmp.pixelOffset), height);
    return bmp;
}

QImage picture(const QString &file)
{
    return readBmp(artDir + file).dib.pixels;
}

struct Icon {
    QByteArray bytes;
    Dib dib;
    QImage pixels; // colour image with the mask applied: transparent pixels have alpha 0
};

Icon readIcon(const QString &path)
{
    Icon icon;
    icon.bytes = readAll(path);
    if (icon.bytes.size() < 22 + 40)
        return icon;
    const int at = int(u32(icon.bytes, 18));
    const int height = int(u32(icon.bytes, at + 8)) / 2;
    const int rowsAt = at + 40 + 16 * 4;
    icon.dib = decodeDib(icon.bytes, at, rowsAt, height);
    if (icon.dib.pixels.isNull())
        return icon;
    const int maskStride = stride(icon.dib.width, 1);
    if (icon.dib.dataEnd + maskStride * height > icon.bytes.size())
        return icon;
    icon.pixels = icon.dib.pixels;
    for (int y = 0; y < height; ++y) {
        const char *row = icon.bytes.constData() + icon.dib.dataEnd + (height - 1 - y) * maskStride;
        for (int x = 0; x < icon.dib.width; ++x) {
            if ((quint8(row[x / 8]) >> (7 - x % 8)) & 1)
                icon.pixels.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    return icon;
}

// The box of the pixels in `region` that `matches` accepts; null if there are none.
template<typename Pred>
QRect boundsWhere(const QImage &image, const QRect &region, Pred matches)
{
    QRect box;
    const QRect r = region & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (matches(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

QRect box(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Whether c lies on the straight blend from `from` to `to`, allowing for rounding,
// and if so how far along (0..255).
std::optional<int> blendAmount(QRgb c, QRgb from, QRgb to)
{
    const int d[3] = {qRed(to) - qRed(from), qGreen(to) - qGreen(from), qBlue(to) - qBlue(from)};
    const int v[3] = {qRed(c) - qRed(from), qGreen(c) - qGreen(from), qBlue(c) - qBlue(from)};
    int widest = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(d[i]) > std::abs(d[widest]))
            widest = i;
    const double t = double(v[widest]) / d[widest];
    if (t < -0.01 || t > 1.01)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (std::abs(v[i] - t * d[i]) > 1.5)
            return std::nullopt;
    return int(t * 255 + 0.5);
}

QSet<QRgb> coloursOf(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours;
}

} // namespace

class TestArtwork : public QObject {
    Q_OBJECT
private slots:
    void bitmapLayout_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bitCount");
        QTest::addColumn<int>("paletteEntries");
        QTest::newRow("blue skin") << "skin-blue.bmp" << 135054 << 300 << 150 << 24 << 0;
        QTest::newRow("red skin") << "skin-red.bmp" << 135054 << 300 << 150 << 24 << 0;
        QTest::newRow("open picture") << "open.bmp" << 6078 << 100 << 50 << 8 << 256;
        QTest::newRow("exit picture") << "exit.bmp" << 2718 << 100 << 50 << 4 << 16;
        QTest::newRow("about logo") << "about-logo.bmp" << 21078 << 200 << 100 << 8 << 256;
    }
    void bitmapLayout()
    {
        QFETCH(QString, file);
        QFETCH(int, fileSize);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bitCount);
        QFETCH(int, paletteEntries);

        const Bmp bmp = readBmp(artDir + file);
        QCOMPARE(bmp.bytes.size(), fileSize);
        QVERIFY(bmp.bytes.startsWith("BM"));
        QCOMPARE(int(bmp.declaredSize), fileSize);
        QCOMPARE(int(bmp.pixelOffset), 14 + 40 + paletteEntries * 4);
        QCOMPARE(bmp.dib.headerSize, 40);
        QCOMPARE(bmp.dib.width, width);
        QCOMPARE(bmp.dib.height, height); // positive: rows stored bottom-up
        QCOMPARE(bmp.dib.planes, 1);
        QCOMPARE(bmp.dib.bitCount, bitCount);
        QCOMPARE(bmp.dib.compression, 0u);
        QCOMPARE(bmp.dib.palette.size(), paletteEntries);
        // The padded rows fill the file exactly, with nothing left over.
        QCOMPARE(bmp.dib.dataEnd, fileSize);
        if (paletteEntries == 16)
            QCOMPARE(bmp.dib.palette, windows16);
    }

    void iconLayout()
    {
        const Icon icon = readIcon(artDir + "mainicon.ico");
        const QByteArray &b = icon.bytes;
        QCOMPARE(b.size(), 766);
        QCOMPARE(u16(b, 0), quint16(0));
        QCOMPARE(u16(b, 2), quint16(1)); // an icon, not a cursor
        QCOMPARE(u16(b, 4), quint16(1)); // one image
        QCOMPARE(quint8(b[6]), quint8(32));
        QCOMPARE(quint8(b[7]), quint8(32));
        QCOMPARE(quint8(b[8]), quint8(16));
        QCOMPARE(u16(b, 10), quint16(1));
        QCOMPARE(u16(b, 12), quint16(4));
        QCOMPARE(u32(b, 14), 766u - 22u);
        QCOMPARE(u32(b, 18), 22u);
        QCOMPARE(icon.dib.headerSize, 40);
        QCOMPARE(icon.dib.width, 32);
        QCOMPARE(icon.dib.height, 64); // colour image and mask together
        QCOMPARE(icon.dib.bitCount, 4);
        QCOMPARE(icon.dib.compression, 0u);
        QCOMPARE(icon.dib.palette, windows16);
        // 512 bytes of colour rows and 128 of mask rows end the file.
        QCOMPARE(icon.dib.dataEnd, 766 - 128);
    }

    void backgroundAndCorners_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QRgb>("background");
        QTest::newRow("blue skin") << "skin-blue.bmp" << blueSkinBackground;
        QTest::newRow("red skin") << "skin-red.bmp" << redSkinBackground;
        QTest::newRow("open picture") << "open.bmp" << blue;
        QTest::newRow("exit picture") << "exit.bmp" << blue;
        QTest::newRow("about logo") << "about-logo.bmp" << blue;
    }
    void backgroundAndCorners()
    {
        QFETCH(QString, file);
        QFETCH(QRgb, background);
        const QImage image = picture(file);
        QVERIFY(!image.isNull());
        const int r = image.width() - 1;
        const int b = image.height() - 1;
        for (const QPoint &corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
            QCOMPARE(image.pixel(corner), background);
        // The background is the most frequent colour by far: more than half the picture.
        int count = 0;
        for (int y = 0; y <= b; ++y)
            for (int x = 0; x <= r; ++x)
                count += image.pixel(x, y) == background;
        QVERIFY2(count > image.width() * image.height() / 2, qPrintable(QString::number(count)));
    }

    // The second open picture hides the colour of its bottom-left pixel; it must be the
    // picture's blue, or the folder would lose its own colours instead.
    void openPictureBottomLeftIsItsBlue()
    {
        const QImage image = picture("open.bmp");
        QCOMPARE(image.pixel(0, image.height() - 1), qRgb(0, 0, 255));
    }

    // Soft-edged elements: the box of everything that differs from the background in a
    // region, and every such pixel a blend from the background to the element's colour.
    void skinElements_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<bool>("mustHaveSoftEdge");

        const QRgb blueLetters = qRgb(17, 125, 255);
        const QRgb blueButtons = qRgb(16, 124, 255);
        QTest::newRow("blue: lettering")
            << "skin-blue.bmp" << box(0, 0, 140, 60) << box(9, 16, 138, 38) << blueLetters << true;
        QTest::newRow("blue: first word")
            << "skin-blue.bmp" << box(0, 0, 59, 60) << box(9, 16, 55, 33) << blueLetters << true;
        QTest::newRow("blue: second word")
            << "skin-blue.bmp" << box(60, 0, 140, 60) << box(64, 16, 138, 38) << blueLetters << true;
        // The N: capitals run from the capital line to the baseline.
        QTest::newRow("blue: capital N")
            << "skin-blue.bmp" << box(0, 0, 23, 60) << box(9, 16, 21, 33) << blueLetters << true;
        // o and w: small letters start at the x-height line and sit on the baseline.
        QTest::newRow("blue: small letters o w")
            << "skin-blue.bmp" << box(24, 0, 59, 60) << box(25, 21, 55, 33) << blueLetters << true;
        QTest::newRow("blue: small l")
            << "skin-blue.bmp" << box(76, 0, 80, 60) << box(77, 16, 79, 33) << blueLetters << true;
        // Everything right of the lettering, up to the picture's right edge: only the colon.
        QTest::newRow("blue: colon and nothing after it")
            << "skin-blue.bmp" << box(139, 0, 299, 60) << box(142, 22, 144, 34) << qRgb(23, 0, 226)
            << false;
        QTest::newRow("blue: play button")
            << "skin-blue.bmp" << box(0, 61, 83, 149) << box(35, 99, 81, 146) << blueButtons << true;
        QTest::newRow("blue: stop button")
            << "skin-blue.bmp" << box(84, 61, 299, 149) << box(86, 97, 130, 147) << blueButtons << true;

        const QRgb redLetters = qRgb(254, 169, 30);
        QTest::newRow("red: lettering with colon")
            << "skin-red.bmp" << box(0, 0, 299, 60) << box(7, 20, 142, 42) << redLetters << true;
        QTest::newRow("red: first word")
            << "skin-red.bmp" << box(0, 0, 57, 60) << box(7, 20, 53, 37) << redLetters << true;
        QTest::newRow("red: second word")
            << "skin-red.bmp" << box(58, 0, 138, 60) << box(62, 20, 136, 42) << redLetters << true;
        QTest::newRow("red: colon")
            << "skin-red.bmp" << box(139, 0, 299, 60) << box(140, 25, 142, 37) << redLetters << false;
        QTest::newRow("red: play button")
            << "skin-red.bmp" << box(0, 61, 89, 149) << box(44, 101, 87, 144) << qRgb(253, 168, 30)
            << true;
        QTest::newRow("red: stop button")
            << "skin-red.bmp" << box(90, 61, 299, 149) << box(92, 97, 134, 146) << qRgb(253, 167, 30)
            << true;
    }
    void skinElements()
    {
        QFETCH(QString, file);
        QFETCH(QRect, region);
        QFETCH(QRect, expected);
        QFETCH(QRgb, colour);
        QFETCH(bool, mustHaveSoftEdge);

        const QImage image = picture(file);
        QVERIFY(!image.isNull());
        const QRgb background = image.pixel(0, 0);
        QCOMPARE(boundsWhere(image, region, [&](QRgb c) { return c != background; }), expected);

        int full = 0;
        int partial = 0;
        for (int y = region.top(); y <= region.bottom(); ++y) {
            for (int x = region.left(); x <= region.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                if (c == background)
                    continue;
                const std::optional<int> amount = blendAmount(c, background, colour);
                QVERIFY2(amount.has_value(),
                         qPrintable(QStringLiteral("(%1, %2) is #%3").arg(x).arg(y).arg(c & 0xffffff, 6, 16)));
                (c == colour ? full : partial) += 1;
            }
        }
        QVERIFY2(full > 0, "the element's own colour is never painted in full");
        if (mustHaveSoftEdge)
            QVERIFY2(partial > 0, "no blended edge pixels");
    }

    // The painted buttons lie under the hot areas that take their clicks. Positions are
    // the hot areas' window rectangles less the skin's offset (48, 40).
    void buttonsUnderHotAreas_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QRect>("buttonRegion");
        QTest::addColumn<QRect>("hotArea");
        QTest::addColumn<int>("leftInset");  // hot area's left minus the button's left
        QTest::addColumn<int>("rightShort"); // button's right minus the hot area's right
        QTest::addColumn<int>("firstRow");   // hot area's top counted in the button's rows
        QTest::newRow("blue play") << "skin-blue.bmp" << box(0, 61, 83, 149) << box(40, 112, 81, 124) << 5 << 0 << 13;
        QTest::newRow("blue stop") << "skin-blue.bmp" << box(84, 61, 299, 149) << box(88, 112, 126, 124) << 2 << 4 << 15;
        QTest::newRow("red play") << "skin-red.bmp" << box(0, 61, 89, 149) << box(40, 112, 81, 124) << -4 << 6 << 11;
        QTest::newRow("red stop") << "skin-red.bmp" << box(90, 61, 299, 149) << box(88, 112, 126, 124) << -4 << 8 << 15;
    }
    void buttonsUnderHotAreas()
    {
        QFETCH(QString, file);
        QFETCH(QRect, buttonRegion);
        QFETCH(QRect, hotArea);
        QFETCH(int, leftInset);
        QFETCH(int, rightShort);
        QFETCH(int, firstRow);
        const QImage image = picture(file);
        const QRgb background = image.pixel(0, 0);
        const QRect button = boundsWhere(image, buttonRegion, [&](QRgb c) { return c != background; });
        QCOMPARE(hotArea.left() - button.left(), leftInset);
        QCOMPARE(button.right() - hotArea.right(), rightShort);
        QCOMPARE(hotArea.top() - button.top(), firstRow);
        QVERIFY(hotArea.bottom() < button.bottom());
        // Each row of the hot strip crosses painted button pixels.
        for (int y = hotArea.top(); y <= hotArea.bottom(); ++y) {
            const QRect row(hotArea.left(), y, hotArea.width(), 1);
            QVERIFY2(!boundsWhere(image, row, [&](QRgb c) { return c != background; }).isNull(),
                     qPrintable(QString::number(y)));
        }
    }

    void shapeDetails()
    {
        const QImage blueSkin = picture("skin-blue.bmp");
        const QRgb blueButtons = qRgb(16, 124, 255);
        // Play: the triangle's left side at x 48 and its tip at x 70, rows 125-128,
        // clear of the ring around it.
        for (int y = 125; y <= 128; ++y) {
            QCOMPARE(blueSkin.pixel(70, y), blueButtons);
            QCOMPARE(blueSkin.pixel(71, y), blueSkinBackground);
        }
        QCOMPARE(blueSkin.pixel(47, 122), blueSkinBackground);
        QCOMPARE(blueSkin.pixel(48, 122), blueButtons);
        // Stop: the filled square, free of the ring on its left, above and on its right,
        // and meeting it at its upper right corner.
        QCOMPARE(boundsWhere(blueSkin, box(96, 110, 117, 135), [&](QRgb c) { return c != blueButtons; }),
                 QRect());
        for (const QPoint &gap : {QPoint(95, 122), QPoint(106, 109), QPoint(118, 122)})
            QCOMPARE(blueSkin.pixel(gap), blueSkinBackground);
        QCOMPARE(blueSkin.pixel(118, 109), blueButtons);

        const QImage redSkin = picture("skin-red.bmp");
        // Play: an outline, open inside, with its tip at x 86 over rows 119-124.
        QCOMPARE(redSkin.pixel(62, 122), redSkinBackground);
        QCOMPARE(boundsWhere(redSkin, box(86, 61, 86, 149), [](QRgb c) { return c == qRgb(253, 168, 30); }),
                 box(86, 119, 86, 124));
        // Stop: the opening inside the rectangle is plain background.
        QCOMPARE(boundsWhere(redSkin, box(103, 106, 124, 137), [](QRgb c) { return c != redSkinBackground; }),
                 QRect());
        QCOMPARE(boundsWhere(redSkin, box(93, 97, 133, 145), [](QRgb c) { return c == redSkinBackground; }),
                 box(103, 106, 124, 137));
    }

    // Hard-edged pictures: exact colours only, each element in its box.
    void hardElements_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<QRect>("expected");
        const QRect all(0, 0, 200, 100);
        QTest::newRow("open: yellow inside") << "open.bmp" << box(0, 14, 99, 49) << yellow << box(25, 16, 52, 39);
        QTest::newRow("open: stripe on the tab") << "open.bmp" << box(0, 0, 99, 13) << yellow << box(36, 10, 53, 13);
        QTest::newRow("open: black tab") << "open.bmp" << box(0, 0, 99, 11) << black << box(32, 6, 57, 11);
        QTest::newRow("open: black frame") << "open.bmp" << box(0, 14, 99, 49) << black << box(21, 14, 57, 43);
        QTest::newRow("exit: yellow face") << "exit.bmp" << all << yellow << box(33, 15, 56, 36);
        QTest::newRow("exit: mouth") << "exit.bmp" << box(0, 26, 99, 49) << black << box(37, 28, 50, 33);
        QTest::newRow("exit: mouth's top row") << "exit.bmp" << box(0, 28, 99, 28) << black << box(42, 28, 46, 28);
        QTest::newRow("logo: maker's name") << "about-logo.bmp" << all << red << box(14, 9, 72, 17);
        QTest::newRow("logo: capital of the maker's name") << "about-logo.bmp" << box(0, 0, 24, 99) << red << box(14, 9, 23, 17);
        QTest::newRow("logo: small letters of the maker's name") << "about-logo.bmp" << box(25, 0, 199, 99) << red << box(26, 11, 72, 17);
        QTest::newRow("logo: program's name") << "about-logo.bmp" << all << yellow << box(11, 26, 141, 58);
    }
    void hardElements()
    {
        QFETCH(QString, file);
        QFETCH(QRect, region);
        QFETCH(QRgb, colour);
        QFETCH(QRect, expected);
        const QImage image = picture(file);
        QCOMPARE(boundsWhere(image, region, [&](QRgb c) { return c == colour; }), expected);
    }

    void hardPicturesUseThreeColours_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<QRgb>>("colours");
        QTest::addColumn<QRect>("painted");
        QTest::newRow("open") << "open.bmp" << QList<QRgb>{black, yellow, blue} << box(21, 6, 57, 43);
        QTest::newRow("exit") << "exit.bmp" << QList<QRgb>{black, yellow, blue} << box(33, 15, 56, 36);
        QTest::newRow("logo") << "about-logo.bmp" << QList<QRgb>{red, yellow, blue} << box(11, 9, 141, 58);
    }
    void hardPicturesUseThreeColours()
    {
        QFETCH(QString, file);
        QFETCH(QList<QRgb>, colours);
        QFETCH(QRect, painted);
        const QImage image = picture(file);
        QCOMPARE(coloursOf(image), QSet<QRgb>(colours.begin(), colours.end()));
        QCOMPARE(boundsWhere(image, image.rect(), [](QRgb c) { return c != blue; }), painted);
    }

    void exitFaceFeatures()
    {
        const QImage image = picture("exit.bmp");
        for (const QPoint &p : {QPoint(39, 20), QPoint(47, 20), QPoint(44, 24), QPoint(37, 32), QPoint(50, 33)})
            QCOMPARE(image.pixel(p), black);
        // The eyes and nose are single pixels in the yellow.
        for (const QPoint &p : {QPoint(39, 20), QPoint(47, 20), QPoint(44, 24)}) {
            for (const QPoint &n : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
                QCOMPARE(image.pixel(p + n), yellow);
        }
    }

    void iconNote()
    {
        const Icon icon = readIcon(artDir + "mainicon.ico");
        const QImage &image = icon.pixels;
        QVERIFY(!image.isNull());
        int opaque = 0;
        int transparent = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb c = image.pixel(x, y);
                if (qAlpha(c) == 0) {
                    ++transparent;
                } else {
                    QCOMPARE(c, qRgb(0, 255, 0));
                    ++opaque;
                }
            }
        }
        QCOMPARE(opaque, 308);
        QCOMPARE(transparent, 716);

        auto opaqueIn = [&](const QRect &r) { return boundsWhere(image, r, [](QRgb c) { return qAlpha(c) != 0; }); };
        QCOMPARE(opaqueIn(image.rect()), box(3, 2, 28, 30));
        // The head, left of the stem.
        QCOMPARE(opaqueIn(box(0, 12, 14, 31)), box(3, 15, 14, 30));
        QCOMPARE(opaqueIn(box(0, 15, 18, 31)), box(3, 15, 18, 30));
        // The stem, four columns wide from row 2 down into the head.
        for (int y = 2; y <= 24; ++y)
            QCOMPARE(opaqueIn(box(15, y, 18, y)), box(15, y, 18, y));
        QCOMPARE(opaqueIn(box(0, 0, 31, 14)).left(), 15);
        // The flag, right of the stem.
        QCOMPARE(opaqueIn(box(19, 0, 31, 31)), box(19, 2, 28, 11));
    }

    // The desktop's icon theme shows the same note: every size is the icon's pixels, whole
    // multiples exactly and the sizes between them close to it, and the scalable picture
    // covers exactly the note's opaque pixels.
    void themeIconsAreTheNote_data()
    {
        QTest::addColumn<int>("size");
        for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void themeIconsAreTheNote()
    {
        QFETCH(int, size);
        const QImage note = readIcon(artDir + "mainicon.ico").pixels;
        const QImage icon = QImage(artDir + QStringLiteral("icons/hicolor/%1x%1/apps/tonekasteel.png").arg(size))
                                .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(icon.size(), QSize(size, size));
        // Each pixel must show what the note has under it wherever the note is the same all
        // around that place (one note pixel of margin); only pixels on an edge may blend.
        const auto opaqueAt = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < 32 && y < 32 && qAlpha(note.pixel(x, y)) != 0;
        };
        int checked = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int x0 = x * 32 / size - 1, x1 = ((x + 1) * 32 - 1) / size + 1;
                const int y0 = y * 32 / size - 1, y1 = ((y + 1) * 32 - 1) / size + 1;
                const bool first = opaqueAt(x0 + 1, y0 + 1);
                bool uniform = true;
                for (int ny = y0; ny <= y1 && uniform; ++ny)
                    for (int nx = x0; nx <= x1 && uniform; ++nx)
                        uniform = opaqueAt(nx, ny) == first;
                const QRgb got = icon.pixel(x, y);
                if (size % 32 == 0 || uniform) {
                    ++checked;
                    if (first)
                        QCOMPARE(got, qRgb(0, 255, 0));
                    else
                        QCOMPARE(qAlpha(got), 0);
                } else {
                    // An edge: green, more or less opaque, never another colour.
                    QVERIFY(qAlpha(got) == 0 || (qRed(got) == 0 && qBlue(got) == 0));
                }
            }
        }
        QVERIFY(checked > size * size / 2);
    }

    void scalableIconIsTheNote()
    {
        QFile svg(artDir + "icons/hicolor/scalable/apps/tonekasteel.svg");
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(svg.readAll());
        QVERIFY(text.contains(QStringLiteral("viewBox=\"0 0 32 32\"")));
        QVERIFY(text.contains(QStringLiteral("fill=\"#00ff00\"")));
        const QImage note = readIcon(artDir + "mainicon.ico").pixels;
        QImage covered(32, 32, QImage::Format_ARGB32);
        covered.fill(Qt::transparent);
        static const QRegularExpression run(QStringLiteral("M(\\d+) (\\d+)h(\\d+)v1h-(\\d+)z"));
        for (const QRegularExpressionMatch &m : run.globalMatch(text)) {
            QCOMPARE(m.captured(3), m.captured(4));
            for (int i = 0; i < m.captured(3).toInt(); ++i)
                covered.setPixel(m.captured(1).toInt() + i, m.captured(2).toInt(), qRgb(0, 255, 0));
        }
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                QCOMPARE(qAlpha(covered.pixel(x, y)) != 0, qAlpha(note.pixel(x, y)) != 0);
    }

    // Qt's own decoders, the ones the player uses, give the same pixels from the files
    // and from the embedded copies.
    void qtLoadsTheSamePixels_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *f : {"skin-blue.bmp", "skin-red.bmp", "open.bmp", "exit.bmp", "about-logo.bmp", "mainicon.ico"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void qtLoadsTheSamePixels()
    {
        QFETCH(QString, file);
        const QImage ours = file.endsWith(".ico") ? readIcon(artDir + file).pixels : picture(file);
        QVERIFY(!ours.isNull());
        for (const QString &path : {artDir + file, ":/art/" + file}) {
            const QImage loaded(path);
            QVERIFY2(!loaded.isNull(), qPrintable(path));
            const QImage theirs = loaded.convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(theirs.size(), ours.size());
            for (int y = 0; y < ours.height(); ++y) {
                for (int x = 0; x < ours.width(); ++x) {
                    const QRgb a = ours.pixel(x, y);
                    const QRgb b = theirs.pixel(x, y);
                    if (qAlpha(a) == 0 && qAlpha(b) == 0)
                        continue;
                    if (a != b)
                        QFAIL(qPrintable(QStringLiteral("%1 (%2, %3): #%4 vs #%5")
                                             .arg(path).arg(x).arg(y)
                                             .arg(a, 8, 16, QLatin1Char('0'))
                                             .arg(b, 8, 16, QLatin1Char('0'))));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestArtwork)
#include "test_artwork.moc"
