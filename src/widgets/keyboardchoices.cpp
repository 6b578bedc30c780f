#include "widgets/keyboardchoices.h"

#include "widgets/timage.h"
#include "widgets/tlabel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

KeyboardChoices::KeyboardChoices(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

void KeyboardChoices::addGroup(const QList<TLabel *> &labels)
{
    add(QList<QWidget *>(labels.begin(), labels.end()));
}

void KeyboardChoices::addGroup(const QList<TImage *> &pictures)
{
    add(QList<QWidget *>(pictures.begin(), pictures.end()));
}

void KeyboardChoices::add(const QList<QWidget *> &controls)
{
    for (QWidget *control : controls) {
        // Tab focus only: a click never moves the focus to a label or picture, so the mouse
        // leaves the focus, and the window's look, where they were.
        control->setFocusPolicy(Qt::TabFocus);
        control->installEventFilter(this);
    }
    m_groups.append(controls);
}

void KeyboardChoices::press(QWidget *control)
{
    if (auto *label = qobject_cast<TLabel *>(control))
        emit label->clicked();
    else if (auto *picture = qobject_cast<TImage *>(control))
        emit picture->clicked();
}

bool KeyboardChoices::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *control = nullptr; // one of the controls made usable here
    for (const QList<QWidget *> &group : m_groups) {
        if (group.contains(watched))
            control = static_cast<QWidget *>(watched);
    }
    switch (event->type()) {
    case QEvent::FocusIn:
        if (control) {
            switch (static_cast<QFocusEvent *>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                setMarking(true);
                break;
            case Qt::MouseFocusReason:
                setMarking(false);
                break;
            default: // back to the window, a menu closed: the mark stays as it was
                break;
            }
        }
        break;
    case QEvent::FocusOut:
        if (control)
            control->update();
        break;
    case QEvent::KeyPress:
        if (control && keyPress(control, static_cast<QKeyEvent *>(event)->key()))
            return true;
        break;
    case QEvent::Paint:
        if (control && control->hasFocus() && m_marking) {
            // The control paints itself first; the mark goes over its edge.
            static_cast<QObject *>(control)->event(event);
            paintMark(control);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

bool KeyboardChoices::keyPress(QWidget *control, int key)
{
    setMarking(true);
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        press(control);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        for (const QList<QWidget *> &group : m_groups) {
            const qsizetype at = group.indexOf(control);
            if (at < 0)
                continue;
            const qsizetype step = key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1;
            // Past the hidden or disabled ones, as far round as the group goes.
            for (qsizetype n = 1; n < group.size(); ++n) {
                QWidget *next = group.at((at + step * n + group.size() * n) % group.size());
                if (next->isVisible() && next->isEnabled()) {
                    next->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
            return true;
        }
        return false;
    default:
        return false;
    }
}

void KeyboardChoices::paintMark(QWidget *control)
{
    // A dotted rectangle along the control's own edge, in the colour of window text, like
    // the focus rectangle the media button bar draws.
    QPainter painter(control);
    QPen pen(control->palette().color(QPalette::WindowText), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(control->rect().adjusted(0, 0, -1, -1));
}

void KeyboardChoices::setMarking(bool marking)
{
    if (m_marking == marking)
        return;
    m_marking = marking;
    // Only the focused control carries the mark; the others need no repaint.
    QWidget *focused = m_window->focusWidget();
    for (const QList<QWidget *> &group : m_groups) {
        if (focused && group.contains(focused))
            focused->update();
    }
}
