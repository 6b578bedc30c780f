#pragma once

#include <QList>
#include <QRect>

class QWidget;

// What the about or options window keeps clear when it is first shown, in screen
// coordinates, the wish first: every other shown window of the program whole; failing that,
// the other of the two and the player's painted buttons (or its media button bar), so that
// at least the play and stop buttons stay in sight. Nothing when `self` was not moved from
// its designed place and the others lie at theirs: the design keeps them apart.
QList<QList<QRect>> keepClearOf(const QWidget *self, bool moved);
