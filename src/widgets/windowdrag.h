#pragma once

class QWidget;

// Lets the user move a window by a place on it that takes no click: a press there followed
// by a drag beyond the platform's drag distance hands the move to the window system, as a
// title bar does. The press itself reaches the control as before, so every click rule
// stays as it is; places that take clicks never start a move.
void moveByDragging(QWidget *window);
