#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <optional>

// Where a window goes so that it covers none of `keepClear` (other windows of the program,
// the player's painted buttons) and lies inside `available`: its place `outer` when that
// covers none of them already, otherwise the nearest place that does, or nothing when there
// is no such place on the area.
std::optional<QPoint> placeApart(const QRect &outer, const QList<QRect> &keepClear, const QRect &available);
