#include "widgets/graphiccontrol.h"

#include <QMouseEvent>

void GraphicControl::followEnabled(QWidget *control)
{
    control->setAttribute(Qt::WA_TransparentForMouseEvents, !control->isEnabled());
}

bool GraphicControl::press(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    // Qt grabs the mouse for the widget that took the press until the release, which is
    // the capture a click needs.
    m_pressed = true;
    return true;
}

bool GraphicControl::release(QMouseEvent *event, const QWidget *control, bool *clicked)
{
    *clicked = false;
    if (event->button() != Qt::LeftButton || !m_pressed)
        return false;
    // Cleared before the click runs: a handler that fails must not leave the control pressed.
    m_pressed = false;
    *clicked = control->rect().contains(event->position().toPoint());
    return true;
}

bool GraphicControl::doubleClick(QMouseEvent *event)
{
    return event->button() == Qt::LeftButton;
}
