#pragma once

#include <QPoint>
#include <QRect>
#include <QList>
#include <QSize>

#include <functional>

class QWidget;

// Window operations the windows share: the frame styles of the player window, keeping its
// outer rectangle when the frame changes, and showing a window the way the menu does.

// Sets the window flags of a frameless window, or of one with a fixed single frame and a
// title bar with the window menu, minimize and close (no maximize).
void applyBorderFlags(QWidget *window, bool framed);

// Gives a shown window the new frame and builds its native window again at the same outer
// rectangle: same outer top-left on screen and the same outer size, so the client area
// shrinks by the frame and grows back. Shows and activates it afterwards.
void rebuildWithFrame(QWidget *window, bool framed);

// Makes a window visible if hidden, brings it in front of the program's other windows and
// activates it. A minimized window is raised and activated but stays minimized.
void showWindow(QWidget *window);

// Keeps a window of the program off the task bar: the program has one entry, the player's.
void skipTaskbar(QWidget *window);

// Places a top-level window where its layout was designed, when it is first shown: the outer
// top-left corner at the layout's Left and Top whenever the whole window fits in the
// available area of the screen there; otherwise moved just enough to lie inside it. A window
// that would then cover what `keepClear` gives (screen rectangles in tiers, asked at the
// show, told whether the window was moved) goes to the nearest place covering none of the
// first tier that leaves one, if any.
using KeepClear = std::function<QList<QList<QRect>>(bool moved)>;
void placeAsDesigned(QWidget *window, KeepClear keepClear = {});

// Where a shown window lies on the screen, in the program's pixels, as the X server and the
// window manager have it: its outer rectangle, and the screen point of a rectangle given in
// the window's own coordinates. Qt learns a move only from the window manager's word, which
// can come late (a window the program itself placed may still read as lying at 0,0). Without
// X11, what Qt knows.
QRect placedFrameGeometry(const QWidget *window);
QRect placedRect(const QWidget *window, const QRect &inWindow);

// Where a window's outer rectangle goes so that it lies inside an available area: unchanged
// when it fits, otherwise shifted by as little as it takes. A window larger than the area
// keeps its top-left corner (and so its title bar) inside it.
QPoint placeInside(const QRect &outer, const QRect &available);
