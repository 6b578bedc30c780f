#include "drawings.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <array>
#include <cmath>

namespace artwork {
namespace {

QString g_letteringFamily;

constexpr QRgb blueBackground = qRgb(11, 5, 255);
constexpr QRgb redBackground = qRgb(226, 0, 40);
constexpr QRgb black = qRgb(0, 0, 0);
constexpr QRgb yellow = qRgb(255, 255, 0);
constexpr QRgb blue = qRgb(0, 0, 255);
constexpr QRgb red = qRgb(255, 0, 0);
constexpr QRgb green = qRgb(0, 255, 0);

QImage emptyMask(const QSize &size)
{
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    return mask;
}

// Paints an antialiased shape into a coverage mask, never outside clip.
void fillSoft(QImage &mask, const QPainterPath &shape, const QRectF &clip)
{
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(clip);
    p.fillPath(shape, Qt::white);
}

// Lays a mask over the picture in one colour: full coverage gives the colour itself,
// partial coverage a blend with what lies beneath, which makes the soft edges.
void composite(QImage &picture, const QImage &mask, QRgb colour)
{
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int a = qAlpha(mask.pixel(x, y));
            if (a == 0)
                continue;
            const QRgb under = picture.pixel(x, y);
            auto mix = [a](int top, int bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
            picture.setPixel(x, y,
                             qRgb(mix(qRed(colour), qRed(under)), mix(qGreen(colour), qGreen(under)),
                                  mix(qBlue(colour), qBlue(under))));
        }
    }
}

// Paints one soft-edged shape onto the picture in one colour, never outside clip.
void paintSoft(QImage &picture, const QPainterPath &shape, const QRectF &clip, QRgb colour)
{
    QImage mask = emptyMask(picture.size());
    fillSoft(mask, shape, clip);
    composite(picture, mask, colour);
}

// Small letters other than i and l are scaled so that their tops sit on the x-height
// line; capitals, l and the dot of the i reach the capital line. Every glyph shares the
// baseline, and the descenders are cut at the lowest row the lettering may use.
bool reachesCapitalLine(QChar c)
{
    return c.isUpper() || c == QLatin1Char('l') || c == QLatin1Char('i');
}

QPainterPath wordShape(const QString &word, int left, int right, int offsetY)
{
    QFont font(g_letteringFamily);
    font.setPixelSize(100);
    font.setKerning(true);
    const QFontMetricsF metrics(font);

    const qreal capitalTop = 16 + offsetY;
    const qreal smallTop = 21 + offsetY;
    const qreal baseline = 34 + offsetY; // the bottom edge of row 33

    QPainterPath shape;
    for (int i = 0; i < word.size(); ++i) {
        QPainterPath glyph;
        glyph.addText(metrics.horizontalAdvance(word.left(i)), 0, font, word.mid(i, 1));
        const QRectF box = glyph.boundingRect();
        // Round bottoms dip a little under the baseline; at this size that would only
        // smear one row, so they are lifted onto it. True descenders keep their depth.
        const qreal bottom = box.bottom() < 10 ? box.bottom() : 0;
        const qreal top = reachesCapitalLine(word[i]) ? capitalTop : smallTop;
        const qreal scaleY = (baseline - top) / (bottom - box.top());
        shape.addPath(QTransform(1, 0, 0, scaleY, 0, baseline - bottom * scaleY).map(glyph));
    }
    // Each word is fitted across its own columns; the glyphs keep their spacing.
    const QRectF bounds = shape.boundingRect();
    const qreal scaleX = (right + 1 - left) / bounds.width();
    return QTransform(scaleX, 0, 0, 1, left - bounds.left() * scaleX, 0).map(shape);
}

// The lettering of both skins; the red skin has it 2 columns left and 4 rows down.
QImage nowPlayingMask(const QSize &size, int dx, int dy)
{
    // The clip boxes end at row 38, which cuts the tails of y and g where they would run
    // past the lowest row the lettering may use.
    QImage mask = emptyMask(size);
    fillSoft(mask, wordShape(QStringLiteral("Now"), 9 + dx, 55 + dx, dy),
             QRectF(9 + dx, 16 + dy, 47, 23));
    fillSoft(mask, wordShape(QStringLiteral("Playing"), 64 + dx, 138 + dx, dy),
             QRectF(64 + dx, 16 + dy, 75, 23));
    return mask;
}

// A 3 x 3 dot with softened corners.
void paintDot(QImage &picture, int left, int top, QRgb colour)
{
    QImage mask = emptyMask(picture.size());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const bool corner = x != 1 && y != 1;
            mask.setPixel(left + x, top + y, qPremultiply(qRgba(255, 255, 255, corner ? 110 : 255)));
        }
    }
    composite(picture, mask, colour);
}

QImage solid(int w, int h, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    image.fill(colour);
    return image;
}

void fillRows(QImage &image, int left, int top, int right, int bottom, QRgb colour)
{
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            image.setPixel(x, y, colour);
}

// Intersection of two lines, each given by a point and a direction.
QPointF meet(QPointF p, QPointF d, QPointF q, QPointF e)
{
    const qreal t = ((q.x() - p.x()) * e.y() - (q.y() - p.y()) * e.x()) / (d.x() * e.y() - d.y() * e.x());
    return p + t * d;
}

// Moves the line through a and b by distance towards the side where inside lies.
std::pair<QPointF, QPointF> insetLine(QPointF a, QPointF b, qreal distance, QPointF inside)
{
    const QPointF d = b - a;
    QPointF n(-d.y(), d.x());
    n /= std::hypot(n.x(), n.y());
    if (QPointF::dotProduct(n, inside - a) < 0)
        n = -n;
    return {a + n * distance, d};
}

} // namespace

bool loadLetteringFont()
{
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id < 0)
        return false;
    g_letteringFamily = QFontDatabase::applicationFontFamilies(id).value(0);
    return !g_letteringFamily.isEmpty();
}

QImage blueSkin()
{
    QImage picture = solid(300, 150, blueBackground);
    composite(picture, nowPlayingMask(picture.size(), 0, 0), qRgb(17, 125, 255));
    paintDot(picture, 142, 22, qRgb(23, 0, 226));
    paintDot(picture, 142, 32, qRgb(23, 0, 226));

    // Play: a ring around a triangle whose upper and lower corners run into the ring.
    // The inner edge is a little off centre so the ring's thickness varies as if brushed.
    const QRectF playBounds(35, 99, 47, 48);
    QPainterPath play;
    play.addEllipse(playBounds);
    QPainterPath playHole;
    playHole.addEllipse(QRectF(43.4, 106.6, 30.4, 32.2));
    play = play.subtracted(playHole);
    play.addPolygon(QPolygonF({{48, 109.5}, {71, 125}, {71, 129}, {48, 136.5}}));
    paintSoft(picture, play, playBounds, qRgb(16, 124, 255));

    // Stop: a rounded square ring around a filled square that meets the ring at its
    // upper right, where the ring's inner corner is drawn wider.
    const QRectF stopBounds(86, 97, 45, 51);
    QPainterPath stop;
    stop.addRoundedRect(stopBounds, 13, 13);
    QPainterPath stopHole;
    const QRectF hole(94, 105, 29, 35);
    const qreal wide = 17;
    const qreal tight = 9;
    stopHole.moveTo(hole.left() + tight, hole.top());
    stopHole.lineTo(hole.right() - wide, hole.top());
    stopHole.arcTo(QRectF(hole.right() - 2 * wide, hole.top(), 2 * wide, 2 * wide), 90, -90);
    stopHole.lineTo(hole.right(), hole.bottom() - tight);
    stopHole.arcTo(QRectF(hole.right() - 2 * tight, hole.bottom() - 2 * tight, 2 * tight, 2 * tight), 0, -90);
    stopHole.lineTo(hole.left() + tight, hole.bottom());
    stopHole.arcTo(QRectF(hole.left(), hole.bottom() - 2 * tight, 2 * tight, 2 * tight), 270, -90);
    stopHole.lineTo(hole.left(), hole.top() + tight);
    stopHole.arcTo(QRectF(hole.left(), hole.top(), 2 * tight, 2 * tight), 180, -90);
    stopHole.closeSubpath();
    stop = stop.subtracted(stopHole);
    stop.addRect(QRectF(96, 110, 22, 26));
    paintSoft(picture, stop, stopBounds, qRgb(16, 124, 255));
    return picture;
}

QImage redSkin()
{
    QImage picture = solid(300, 150, redBackground);
    const QRgb letters = qRgb(254, 169, 30);
    composite(picture, nowPlayingMask(picture.size(), -2, 4), letters);
    paintDot(picture, 140, 25, letters);
    paintDot(picture, 140, 35, letters);

    // Play: the outline of a triangle pointing right, with an upright left side and a
    // short flat tip. The opening is the outline moved in by the stroke's width.
    const QRectF playBounds(44, 101, 44, 44);
    const std::array<QPointF, 4> outer{QPointF(44.5, 101), QPointF(87.5, 119), QPointF(87.5, 125),
                                       QPointF(44.5, 145)};
    const QPointF inside(60, 122);
    const auto left = insetLine(outer[3], outer[0], 11, inside);
    const auto upper = insetLine(outer[0], outer[1], 8, inside);
    const auto lower = insetLine(outer[2], outer[3], 8, inside);
    QPainterPath play;
    play.addPolygon(QPolygonF({outer[0], outer[1], outer[2], outer[3]}));
    play.closeSubpath();
    QPainterPath playHole;
    playHole.addPolygon(QPolygonF({meet(left.first, left.second, upper.first, upper.second),
                                   meet(upper.first, upper.second, lower.first, lower.second),
                                   meet(lower.first, lower.second, left.first, left.second)}));
    playHole.closeSubpath();
    play = play.subtracted(playHole);
    paintSoft(picture, play, playBounds, qRgb(253, 168, 30));

    // Stop: an upright rectangular outline.
    const QRectF stopBounds(92, 97, 43, 50);
    QPainterPath stop;
    stop.addRect(QRectF(92.5, 97, 42, 49.5));
    QPainterPath stopHole;
    stopHole.addRect(QRectF(103, 106, 22, 32));
    stop = stop.subtracted(stopHole);
    paintSoft(picture, stop, stopBounds, qRgb(253, 167, 30));
    return picture;
}

QImage openPicture()
{
    QImage picture = solid(100, 50, blue);
    // The folder's body: a black frame around the yellow inside.
    fillRows(picture, 21, 12, 57, 43, black);
    fillRows(picture, 25, 16, 52, 39, yellow);
    // Its tab on top, with a slanting stripe.
    fillRows(picture, 32, 6, 57, 13, black);
    for (int row = 0; row < 4; ++row)
        fillRows(picture, 39 - row, 10 + row, 53 - row, 10 + row, yellow);
    return picture;
}

QImage exitPicture()
{
    QImage picture = solid(100, 50, blue);
    // A disc whose pixel centres lie inside the ellipse of the face's bounds.
    const QRectF face(33, 15, 24, 22);
    for (int y = 15; y <= 36; ++y) {
        for (int x = 33; x <= 56; ++x) {
            const qreal dx = (x + 0.5 - face.center().x()) / (face.width() / 2);
            const qreal dy = (y + 0.5 - face.center().y()) / (face.height() / 2);
            if (dx * dx + dy * dy <= 1)
                picture.setPixel(x, y, yellow);
        }
    }
    static const std::array<QPoint, 3> dots{QPoint(39, 20), QPoint(47, 20), QPoint(44, 24)};
    for (const QPoint &dot : dots)
        picture.setPixel(dot, black);
    // The frown, drawn pixel by pixel: up from the left corner of the mouth, flat across
    // the top and down again, doubled where it turns.
    static const std::array<QPoint, 20> mouth{
        QPoint(37, 32), QPoint(38, 32), QPoint(38, 31), QPoint(39, 30), QPoint(39, 31),
        QPoint(40, 29), QPoint(41, 29), QPoint(40, 30), QPoint(42, 28), QPoint(43, 28),
        QPoint(44, 28), QPoint(45, 28), QPoint(46, 28), QPoint(47, 29), QPoint(48, 30),
        QPoint(48, 31), QPoint(49, 31), QPoint(49, 32), QPoint(50, 33), QPoint(50, 32)};
    for (const QPoint &p : mouth)
        picture.setPixel(p, black);
    return picture;
}

namespace {

// The maker's name in heavy block letters, one string per row from y 9 to y 17.
void paintMakerName(QImage &picture)
{
    struct Letter {
        int width;
        std::array<const char *, 9> rows;
    };
    static const std::array<Letter, 6> letters{{
        {10, {"##########", "##########", "......###.", ".....###..", "....###...", "...###....",
              "..###.....", "##########", "##########"}},
        {9, {"", "", ".#######.", ".......##", ".########", "##.....##", "##.....##", "#########",
             ".#####.##"}},
        {8, {"", "", "##.#####", "########", "###...##", "##......", "##......", "##......",
             "##......"}},
        {10, {"", "", "##......##", "##......##", ".##....##.", ".##....##.", "..##..##..",
              "..######..", "...####..."}},
        {3, {"", "", "###", "...", "###", "###", "###", "###", "###"}},
        {9, {"", "", "##...###.", "##..###..", "##.###...", "#####....", "##.###...", "##..###..",
             "##....###"}},
    }};
    int left = 14;
    for (const Letter &letter : letters) {
        for (int row = 0; row < 9; ++row) {
            const QByteArray bits(letter.rows[row]);
            for (int col = 0; col < bits.size(); ++col) {
                if (bits[col] == '#')
                    picture.setPixel(left + col, 9 + row, red);
            }
        }
        left += letter.width + 2;
    }
}

// The program's name as pen strokes: capitals 30 units tall, small letters from unit
// 12, each letter a few slightly uneven polylines as a hand would draw them.
QPainterPath programNameStrokes()
{
    QPainterPath strokes;
    auto line = [&strokes](qreal x0, std::initializer_list<QPointF> points) {
        auto it = points.begin();
        strokes.moveTo(*it + QPointF(x0, 0));
        for (++it; it != points.end(); ++it)
            strokes.lineTo(*it + QPointF(x0, 0));
    };
    auto oval = [&strokes](QPointF centre, qreal rx, qreal ry) {
        QPolygonF ring;
        for (int i = 0; i <= 24; ++i) {
            const qreal a = i * 2 * M_PI / 24;
            const qreal wobble = 1 + 0.04 * std::sin(3 * a);
            ring << centre + QPointF(rx * wobble * std::cos(a), ry * wobble * std::sin(a));
        }
        strokes.addPolygon(ring);
    };
    auto smallE = [&line](qreal x0) {
        line(x0, {{0.2, 21}, {8, 20.5}, {7.5, 15.5}, {4.5, 12.8}, {1.2, 14.5}, {0, 20.5},
                  {0.5, 26.5}, {3.5, 29.8}, {8, 28.2}});
    };
    line(0, {{0, 0.8}, {11, 0}}); // T
    line(0, {{5.3, 0.4}, {5.7, 30}});
    oval({18.5, 21.4}, 4, 8.6); // o
    line(26, {{0, 30}, {0.3, 0.5}, {9.7, 29.5}, {10, 0}}); // N
    smallE(39.5);
    line(51, {{0.5, 0}, {0, 30}}); // K
    line(51, {{10, 0.3}, {1, 17}});
    line(51, {{3.8, 13}, {10.3, 30}});
    line(64.5, {{8, 13}, {8.2, 30}}); // a
    line(64.5, {{8, 17}, {5.5, 12.8}, {2, 13.5}, {0, 19}, {0.3, 26}, {3.5, 30}, {8, 26.5}});
    line(76, {{10, 4}, {7, 0.6}, {2.5, 0.8}, {0, 5.5}, {1.8, 11}, {5.5, 14}, {9.2, 18}, // S
              {10.2, 24}, {8, 29}, {3.5, 30}, {0, 27}});
    line(89.5, {{2.5, 5}, {2.6, 27}, {4, 29.8}, {6.2, 28.6}}); // t
    line(89.5, {{0, 12.5}, {6, 12}});
    line(99, {{9, 0.5}, {0, 0}, {0.4, 30}, {9.3, 30}}); // E
    line(99, {{0.4, 15}, {7.5, 14.6}});
    smallE(111.5);
    line(123, {{0.4, 0}, {0, 30}, {9, 30.6}}); // L
    return strokes;
}

QRect paintedBounds(const QImage &image, QRgb background)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Fills the pen outline with hard edges (a pixel is painted when its centre is inside),
// scaled so that the painted pixels span exactly the target box. The first pass maps
// the outline onto the box; later passes correct for the pixel centres at the edges.
QImage programNameMask(const QSize &size, const QRect &target)
{
    QPainterPathStroker pen;
    pen.setWidth(2.7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    const QPainterPath outline = pen.createStroke(programNameStrokes()).simplified();
    const QRectF from = outline.boundingRect();

    QRectF to(target.left(), target.top(), target.width(), target.height());
    QImage mask;
    for (int pass = 0; pass < 8; ++pass) {
        mask = QImage(size, QImage::Format_RGB32);
        mask.fill(black);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(Qt::white));
        const QTransform fit = QTransform::fromTranslate(-from.left(), -from.top())
            * QTransform::fromScale(to.width() / from.width(), to.height() / from.height())
            * QTransform::fromTranslate(to.left(), to.top());
        p.drawPath(fit.map(outline));
        p.end();
        const QRect got = paintedBounds(mask, black);
        if (got == target)
            break;
        to.adjust((target.left() - got.left()) * 0.5, (target.top() - got.top()) * 0.5,
                  (target.right() - got.right()) * 0.5, (target.bottom() - got.bottom()) * 0.5);
    }
    return mask;
}

} // namespace

QImage aboutLogo()
{
    QImage picture = solid(200, 100, blue);
    paintMakerName(picture);
    const QImage name = programNameMask(picture.size(), QRect(QPoint(11, 26), QPoint(141, 58)));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (name.pixel(x, y) != black)
                picture.setPixel(x, y, yellow);
    return picture;
}

QImage programIcon()
{
    // An eighth note: a tilted oval head at the lower left, a stem four pixels wide and
    // a flag sweeping right from the top of the stem.
    static const std::array<const char *, 32> rows{
        "................................",
        "................................",
        "...............#####............",
        "...............#######..........",
        "...............########.........",
        "...............##########.......",
        "...............###########......",
        "...............############.....",
        "...............####..########...",
        "...............####...#######...",
        "...............####.....#####...",
        "...............####......####...",
        "...............####.............",
        "...............####.............",
        "...............####.............",
        "...........########.............",
        "........###########.............",
        ".......############.............",
        "......#############.............",
        ".....##############.............",
        "....###############.............",
        "...################.............",
        "...################.............",
        "...################.............",
        "...################.............",
        "...###############..............",
        "...##############...............",
        "...#############................",
        "....###########.................",
        ".....#########..................",
        ".......####.....................",
        "................................",
    };
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (rows[y][x] == '#')
                icon.setPixel(x, y, green);
    return icon;
}

QImage themeIcon(int size)
{
    const QImage note = programIcon();
    if (size % note.width() == 0)
        return note.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Between whole multiples, enlarge sharply past the size first and then scale down
    // smoothly: the edges stay crisp instead of smearing over several pixels.
    const int big = note.width() * (size / note.width() + 1) * 4;
    return note.scaled(big, big, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray themeIconSvg()
{
    const QImage note = programIcon();
    QByteArray path;
    for (int y = 0; y < note.height(); ++y) {
        for (int x = 0; x < note.width();) {
            if (qAlpha(note.pixel(x, y)) == 0) {
                ++x;
                continue;
            }
            int end = x;
            while (end < note.width() && qAlpha(note.pixel(end, y)) != 0)
                ++end;
            path += QByteArray("M") + QByteArray::number(x) + ' ' + QByteArray::number(y) + 'h'
                + QByteArray::number(end - x) + "v1h-" + QByteArray::number(end - x) + 'z';
            x = end;
        }
    }
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
                      "viewBox=\"0 0 32 32\" shape-rendering=\"crispEdges\">\n"
                      "<path fill=\"#00ff00\" d=\"")
        + path + "\"/>\n</svg>\n";
}

QImage doorPicture()
{
    QImage image(18, 18, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QColor black(0, 0, 0);
    const QColor green(0, 128, 0);
    const QColor white(255, 255, 255);
    const QColor darkYellow(128, 128, 0);
    const QColor grey(128, 128, 128);

    // The exit sign above the door: a green plate with a white walking bar.
    p.fillRect(4, 0, 10, 4, green);
    p.fillRect(6, 1, 6, 2, white);
    p.fillRect(8, 1, 1, 2, green);

    // The door frame and the dark opening behind the door.
    p.fillRect(3, 5, 12, 13, black);
    p.fillRect(4, 6, 10, 12, grey);
    p.fillRect(5, 7, 8, 11, white);

    // The door leaf swung open towards the viewer, hinged on the left.
    const QPoint leaf[] = { { 4, 6 }, { 9, 8 }, { 9, 17 }, { 4, 17 } };
    p.setPen(black);
    p.setBrush(darkYellow);
    p.drawPolygon(leaf, 4);
    p.fillRect(7, 12, 1, 2, black); // the handle

    // The floor line.
    p.fillRect(0, 17, 18, 1, black);
    return image;
}

} // namespace artwork
