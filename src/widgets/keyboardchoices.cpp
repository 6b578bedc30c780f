#include "widgets/keyboardchoices.h"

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
    for (TLabel *label : labels) {
        // Tab focus only: a click never moves the focus to a label, so the mouse leaves the
        // focus, and the window's look, where they were.
        label->setFocusPolicy(Qt::TabFocus);
        label->installEventFilter(this);
    }
    m_groups.append(labels);
}

bool KeyboardChoices::eventFilter(QObject *watched, QEvent *event)
{
    auto *label = qobject_cast<TLabel *>(watched);
    switch (event->type()) {
    case QEvent::FocusIn:
        if (label) {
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
        if (label)
            label->update();
        break;
    case QEvent::KeyPress:
        if (label && keyPress(label, static_cast<QKeyEvent *>(event)->key()))
            return true;
        break;
    case QEvent::Paint:
        if (label && label->hasFocus() && m_marking) {
            // The label paints itself first; the mark goes over its edge.
            static_cast<QObject *>(label)->event(event);
            paintMark(label);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

bool KeyboardChoices::keyPress(TLabel *label, int key)
{
    setMarking(true);
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit label->clicked();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        for (const QList<TLabel *> &group : m_groups) {
            const qsizetype at = group.indexOf(label);
            if (at < 0)
                continue;
            const qsizetype step = key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1;
            // Past the hidden or disabled ones, as far round as the group goes.
            for (qsizetype n = 1; n < group.size(); ++n) {
                TLabel *next = group.at((at + step * n + group.size() * n) % group.size());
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

void KeyboardChoices::paintMark(TLabel *label)
{
    // A dotted rectangle along the label's own edge, in the colour of its text, like the
    // focus rectangle the media button bar draws.
    QPainter painter(label);
    QPen pen(label->palette().color(QPalette::WindowText), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(label->rect().adjusted(0, 0, -1, -1));
}

void KeyboardChoices::setMarking(bool marking)
{
    if (m_marking == marking)
        return;
    m_marking = marking;
    if (QWidget *focused = m_window->focusWidget(); qobject_cast<TLabel *>(focused))
        focused->update();
}
