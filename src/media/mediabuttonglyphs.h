#pragma once

#include "core/mediadevicestate.h"

#include <QColor>
#include <QRect>

class QPainter;

// The small pictures on the media bar's buttons, drawn anew as shapes so that they stay
// sharp at any face colour.
enum class GlyphLook { Disabled, Coloured };

// The colour a button's glyph is filled with in its coloured look.
QColor mediaButtonColour(TMPBtnType button);

// Draws the glyph centred in `face`.
void paintMediaButtonGlyph(QPainter &painter, const QRect &face, TMPBtnType button, GlyphLook look);
