/*
 * Draws the media bar's glyphs: a button's shape is built in a small box at the origin, moved to
 * the middle of the button's face, then painted either filled or as an etched outline. Both looks
 * use the same shape, and no state is kept between calls.
 */
#include "media/mediabuttonglyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The size serves the centring only; the shapes below hold their own coordinates, so a change here
// shifts them without scaling them.
constexpr int GlyphWidth = 14;
constexpr int GlyphHeight = 10;

QPolygonF triangle(QPointF a, QPointF b, QPointF c)
{
    // The first corner is repeated because addPolygon() does not close the outline, and the pen
    // would leave out the third side.
    return QPolygonF({ a, b, c, a });
}

// The glyph in a 14 x 10 box with its top-left corner at the origin.
QPainterPath glyphShape(TMPBtnType button)
{
    using enum TMPBtnType;
    QPainterPath p;
    switch (button) {
    case btPlay:
        p.addPolygon(triangle({ 4, 0 }, { 4, 10 }, { 9, 5 }));
        break;
    case btPause:
        p.addRect(3, 0, 3, 10);
        p.addRect(8, 0, 3, 10);
        break;
    case btStop:
        p.addRect(2, 0, 10, 10);
        break;
    case btNext:
        p.addPolygon(triangle({ 2, 0 }, { 2, 10 }, { 7, 5 }));
        p.addRect(9, 0, 3, 10);
        break;
    case btPrev:
        p.addRect(2, 0, 3, 10);
        p.addPolygon(triangle({ 12, 0 }, { 12, 10 }, { 7, 5 }));
        break;
    // btBack mirrors this shape across the box (x becomes 14 - x): the bar at 2 to 5 lands at 9 to
    // 12. btNext and btPrev are mirrored the same way.
    case btStep:
        p.addRect(2, 0, 3, 10);
        p.addPolygon(triangle({ 7, 0 }, { 7, 10 }, { 12, 5 }));
        break;
    case btBack:
        p.addPolygon(triangle({ 7, 0 }, { 7, 10 }, { 2, 5 }));
        p.addRect(9, 0, 3, 10);
        break;
    case btRecord:
        p.addEllipse(2, 0, 10, 10);
        break;
    case btEject:
        p.addPolygon(triangle({ 2, 6 }, { 12, 6 }, { 7, 0 }));
        p.addRect(2, 8, 10, 2);
        break;
    }
    p.setFillRule(Qt::WindingFill);
    return p;
}

} // namespace

QColor mediaButtonColour(TMPBtnType button)
{
    using enum TMPBtnType;
    switch (button) {
    case btPlay:
        return QColor(0, 176, 0);
    case btPause:
        return QColor(240, 216, 0);
    case btStop:
    case btRecord:
        return QColor(224, 0, 0);
    default:
        return QColor(0, 0, 224);
    }
}

void paintMediaButtonGlyph(QPainter &painter, const QRect &face, TMPBtnType button, GlyphLook look)
{
    // A face 30 wide and 24 high at 0, 0 puts the origin at 8, 7. An odd pixel left over goes to
    // the right or the bottom.
    const QPoint origin(face.left() + (face.width() - GlyphWidth) / 2,
        face.top() + (face.height() - GlyphHeight) / 2);
    const QPainterPath shape = glyphShape(button).translated(origin);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    switch (look) {
    case GlyphLook::Coloured:
        painter.setPen(Qt::black);
        painter.setBrush(mediaButtonColour(button));
        painter.drawPath(shape);
        break;
    case GlyphLook::Disabled:
        // An etched outline: white one pixel down and right, grey on top of it.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(Qt::white);
        painter.drawPath(shape.translated(1, 1));
        painter.setPen(QColor(128, 128, 128));
        painter.drawPath(shape);
        break;
    }
    painter.restore();
}
