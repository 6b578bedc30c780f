#pragma once

#include <QWidget>

class QMouseEvent;

// Pictures and labels have no window of their own: they are drawn on their window's
// surface in layout order and take the mouse only while visible and enabled. Qt already
// stacks and paints sibling widgets in creation order and skips hidden ones; what it does
// not do by itself is let a disabled widget pass the mouse (and the cursor) on to whatever
// lies beneath it. GraphicControl gives both pictures and labels that rule and the click
// rule: a press and a release inside the same control, a double click acting once.
class GraphicControl {
public:
    // Call from changeEvent(): a disabled control becomes transparent for the mouse, so
    // hit-testing, clicks and the cursor shape fall through to the control beneath.
    static void followEnabled(QWidget *control);

    // Mouse handling shared by the controls. press() and release() return whether they
    // took the event; release() returns true in clicked when the click happens.
    bool press(QMouseEvent *event);
    bool release(QMouseEvent *event, const QWidget *control, bool *clicked);
    // A quick second press is the window's double click, which no control handles: it
    // neither presses nor clicks again, so a double click acts as a single click.
    bool doubleClick(QMouseEvent *event);

private:
    bool m_pressed = false;
};
