#include "widgets/windowdrag.h"

#include "widgets/timage.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

// A picture nobody listens to for clicks (the skins), or a bare container (the silver of
// the client area). Disabled controls are transparent for the mouse, so a press there
// already lands on what lies beneath.
bool takesNoClick(QObject *target)
{
    if (auto *image = qobject_cast<TImage *>(target))
        return !image->takesClicks();
    return target->metaObject() == &QWidget::staticMetaObject;
}

class DragToMove final : public QObject {
public:
    explicit DragToMove(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
    }

protected:
    // Watches the press, never takes it: the control gets every event it got before.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *press = static_cast<QMouseEvent *>(event);
            m_armed = press->button() == Qt::LeftButton && takesNoClick(watched);
            m_pressedAt = press->globalPosition().toPoint();
            break;
        }
        case QEvent::MouseMove: {
            auto *move = static_cast<QMouseEvent *>(event);
            if (!m_armed || !(move->buttons() & Qt::LeftButton))
                break;
            if ((move->globalPosition().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
                break;
            m_armed = false;
            if (QWindow *handle = m_window->windowHandle())
                handle->startSystemMove();
            break;
        }
        case QEvent::MouseButtonRelease:
            m_armed = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *m_window;
    QPoint m_pressedAt;
    bool m_armed = false;
};

} // namespace

void moveByDragging(QWidget *window)
{
    auto *filter = new DragToMove(window);
    // The press and the moves go to the control under the pointer, which holds the mouse
    // until the release; the window's own controls are a fixed set made with it. Not the
    // window itself: a press the silver leaves unaccepted is passed on to the window, and
    // must not be taken for a second press on a place that takes clicks.
    for (QWidget *child : window->findChildren<QWidget *>())
        child->installEventFilter(filter);
}
