#include "widgets/windowframe.h"

#include "widgets/windowsapart.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtMath>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// How long a rebuild or a first show waits for the window manager to say how thick the
// window's frame is. The answer normally comes within a few milliseconds; without one the
// window is placed as if it had no frame.
constexpr int FrameAnswerTimeoutMs = 500;

// The X connection, when the program runs on X11; everything else has no frames it could ask
// about and leaves the window system to place windows.
xcb_connection_t *x11Connection()
{
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->connection();
    return nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A property of 32-bit items (atoms, cardinals or windows), empty when it is not set.
QList<quint32> readProperty32(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    QList<quint32> values;
    const auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1024);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return values;
    if (reply->format == 32 && reply->type == type) {
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
        values = QList<quint32>(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// The frame the window manager has put around a window (_NET_FRAME_EXTENTS), if it said.
std::optional<QMargins> frameExtents(xcb_connection_t *c, xcb_window_t window)
{
    const QList<quint32> v = readProperty32(c, window, internAtom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (v.size() != 4)
        return std::nullopt;
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, top, right, bottom
}

// Whether a window manager that follows the desktop conventions is running and can be asked
// for the frame of a window before it is shown.
bool managerAnswersFrameRequests(xcb_connection_t *c)
{
    const xcb_window_t root = rootWindow(c);
    const QList<quint32> check = readProperty32(c, root, internAtom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.isEmpty())
        return false;
    const QList<quint32> supported = readProperty32(c, root, internAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return supported.contains(internAtom(c, "_NET_REQUEST_FRAME_EXTENTS"));
}

void sendToRoot(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type, std::initializer_list<quint32> data)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int i = 0;
    for (quint32 d : data)
        event.data.data32[i++] = d;
    xcb_send_event(c, 0, rootWindow(c),
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&event));
}

// Asks the window manager what frame it would give a window that is not shown yet, with the
// window's current hints, and waits for the answer. The property is cleared first so that an
// old answer cannot pass for the new one. The wait is for the X server's notice that the
// property changed, heard on a connection of its own: Qt reads its own connection's events
// on another thread, and its event queue is not run, so nothing else of the program happens
// halfway through a rebuild.
QMargins requestFrameExtents(xcb_connection_t *c, xcb_window_t window)
{
    if (!managerAnswersFrameRequests(c))
        return {};
    const xcb_atom_t extentsAtom = internAtom(c, "_NET_FRAME_EXTENTS");
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> own(
        xcb_connect(qgetenv("DISPLAY").constData(), nullptr), xcb_disconnect);
    if (xcb_connection_has_error(own.get()))
        return {};
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(own.get(), window, XCB_CW_EVENT_MASK, &mask);
    // A round trip: the server has taken the selection before the question is asked.
    std::free(xcb_get_input_focus_reply(own.get(), xcb_get_input_focus(own.get()), nullptr));

    xcb_delete_property(c, window, extentsAtom);
    sendToRoot(c, window, internAtom(c, "_NET_REQUEST_FRAME_EXTENTS"), {});
    xcb_flush(c);

    QDeadlineTimer deadline(FrameAnswerTimeoutMs);
    pollfd fd { xcb_get_file_descriptor(own.get()), POLLIN, 0 };
    while (!deadline.hasExpired()) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(own.get())) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            const bool answered = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                && notify->atom == extentsAtom && notify->state == XCB_PROPERTY_NEW_VALUE;
            std::free(event);
            if (answered)
                return frameExtents(own.get(), window).value_or(QMargins());
        }
        if (xcb_connection_has_error(own.get()))
            break;
        ::poll(&fd, 1, int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return {};
}

// The outer rectangle of a shown window on screen: its client area as the X server has it,
// plus the frame the window manager reports around it.
QRect outerRectangle(QWidget *window)
{
    xcb_connection_t *c = x11Connection();
    if (!c || !window->isVisible())
        return window->frameGeometry();
    const auto id = xcb_window_t(window->winId());
    const auto cookie = xcb_translate_coordinates(c, id, rootWindow(c), 0, 0);
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(c, cookie, nullptr);
    if (!origin)
        return window->frameGeometry();
    const QRect client(QPoint(origin->dst_x, origin->dst_y), window->size());
    std::free(origin);
    return client.marginsAdded(frameExtents(c, id).value_or(QMargins()));
}

} // namespace

namespace {

// The client area's top-left on the screen as the X server has it, in the program's pixels.
std::optional<QPoint> clientOriginOnServer(const QWidget *window, xcb_connection_t *c)
{
    const auto id = xcb_window_t(window->winId());
    const auto cookie = xcb_translate_coordinates(c, id, rootWindow(c), 0, 0);
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(c, cookie, nullptr);
    if (!origin)
        return std::nullopt;
    const qreal ratio = window->devicePixelRatioF();
    const QPoint at(qRound(origin->dst_x / ratio), qRound(origin->dst_y / ratio));
    std::free(origin);
    return at;
}

} // namespace

QRect placedFrameGeometry(const QWidget *window)
{
    xcb_connection_t *c = x11Connection();
    if (!c || !window->isVisible())
        return window->frameGeometry();
    const std::optional<QPoint> origin = clientOriginOnServer(window, c);
    if (!origin)
        return window->frameGeometry();
    const QMarginsF device = frameExtents(c, xcb_window_t(window->winId())).value_or(QMargins()).toMarginsF();
    const qreal ratio = window->devicePixelRatioF();
    const QMargins frame(qCeil(device.left() / ratio), qCeil(device.top() / ratio), qCeil(device.right() / ratio),
        qCeil(device.bottom() / ratio));
    return QRect(*origin, window->size()).marginsAdded(frame);
}

QRect placedRect(const QWidget *window, const QRect &inWindow)
{
    xcb_connection_t *c = x11Connection();
    const std::optional<QPoint> origin
        = c && window->isVisible() ? clientOriginOnServer(window, c) : std::optional<QPoint>();
    return inWindow.translated(origin.value_or(window->mapToGlobal(QPoint(0, 0))));
}

void applyBorderFlags(QWidget *window, bool framed)
{
    Qt::WindowFlags flags = Qt::Window;
    if (framed)
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    else
        flags |= Qt::FramelessWindowHint;
    window->setWindowFlags(flags);
}

void rebuildWithFrame(QWidget *window, bool framed)
{
    const QRect outer = outerRectangle(window);

    // Qt hides the window and gives its native window the new hints; it keeps every child
    // control and their state, and the timers and the media device are not touched.
    applyBorderFlags(window, framed);
    window->winId();

    QMargins frame;
    if (xcb_connection_t *c = x11Connection())
        frame = requestFrameExtents(c, xcb_window_t(window->winId()));

    // The outer rectangle stays put, so the client area takes what the frame leaves. The
    // window stays fixed in size: the user cannot resize it by its frame.
    const QRect client = outer.marginsRemoved(frame);
    window->setFixedSize(client.size());
    window->setGeometry(client);
    window->show();
    // The window manager may place a window it maps anew by its own rules; once shown,
    // the position asked for is honoured.
    window->setGeometry(client);
    window->raise();
    window->activateWindow();
}

void showWindow(QWidget *window)
{
    if (window->isHidden())
        window->show();
    window->raise();
    // On X11 a minimized window cannot hold the focus, and asking the window manager to
    // activate it restores it; a minimized window is only raised, and stays minimized.
    if (!window->isMinimized())
        window->activateWindow();
}

namespace {

// Puts _NET_WM_STATE_SKIP_TASKBAR on a window each time it is about to be shown. The window
// manager removes _NET_WM_STATE whenever a window is hidden, and Qt, when it maps the window,
// merges its own states into what the property holds then; so the atom has to be there again
// before every map, which is when Qt sends the show event.
class SkipTaskbarHint final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous())
            addSkipTaskbar(static_cast<QWidget *>(watched), false);
        return false;
    }

public:
    static void addSkipTaskbar(QWidget *window, bool mapped)
    {
        xcb_connection_t *c = x11Connection();
        if (!c)
            return;
        const auto id = xcb_window_t(window->winId());
        const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
        const xcb_atom_t skip = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
        if (mapped) {
            // A mapped window's state belongs to the window manager: ask it.
            constexpr quint32 NetWmStateAdd = 1;
            constexpr quint32 SourceApplication = 1;
            sendToRoot(c, id, state, { NetWmStateAdd, skip, 0, SourceApplication });
        } else {
            QList<quint32> atoms = readProperty32(c, id, state, XCB_ATOM_ATOM);
            if (!atoms.contains(skip)) {
                atoms.append(skip);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                    uint32_t(atoms.size()), atoms.constData());
            }
        }
        xcb_flush(c);
    }
};

} // namespace

void skipTaskbar(QWidget *window)
{
    if (!x11Connection())
        return;
    window->installEventFilter(new SkipTaskbarHint(window));
    if (window->isVisible())
        SkipTaskbarHint::addSkipTaskbar(window, true);
}

namespace {

// Moves a window to its designed place the first time it is shown, when its size is final and
// the frame it gets can be asked for: the place depends on the outer size.
class FirstShowPlacement final : public QObject {
public:
    FirstShowPlacement(QWidget *window, KeepClear keepClear)
        : QObject(window)
        , m_keepClear(std::move(keepClear))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || event->spontaneous())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        window->removeEventFilter(this);
        deleteLater();
        const QPoint designed(window->property("Left").toInt(), window->property("Top").toInt());
        QMargins frame;
        if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
            if (xcb_connection_t *c = x11Connection()) {
                // The window manager counts device pixels; the program places in Qt's.
                const QMarginsF device = requestFrameExtents(c, xcb_window_t(window->winId())).toMarginsF();
                const qreal ratio = window->devicePixelRatioF();
                frame = QMargins(qCeil(device.left() / ratio), qCeil(device.top() / ratio),
                    qCeil(device.right() / ratio), qCeil(device.bottom() / ratio));
            } else if (window->windowHandle()) {
                frame = window->windowHandle()->frameMargins();
            }
        }
        QScreen *screen = QGuiApplication::screenAt(designed);
        if (!screen)
            screen = window->screen();
        const QRect outer(designed, window->size().grownBy(frame));
        const QRect available = screen->availableGeometry();
        QPoint at = placeInside(outer, available);
        // On a small or scaled screen a window may come to lie over another: it goes where
        // it covers none of what it must keep clear, or failing that none of the next tier,
        // or stays.
        if (m_keepClear) {
            for (const QList<QRect> &tier : m_keepClear(at != designed)) {
                if (const std::optional<QPoint> apart = placeApart(QRect(at, outer.size()), tier, available)) {
                    at = *apart;
                    break;
                }
            }
        }
        window->move(at);
        // The outer top-left, frame included: the window manager is told to put the frame
        // there (north-west gravity), not the client area.
        if (QWindow *handle = window->windowHandle())
            handle->setFramePosition(at);
        return false;
    }

private:
    KeepClear m_keepClear;
};

} // namespace

void placeAsDesigned(QWidget *window, KeepClear keepClear)
{
    window->move(window->property("Left").toInt(), window->property("Top").toInt());
    window->installEventFilter(new FirstShowPlacement(window, std::move(keepClear)));
}

QPoint placeInside(const QRect &outer, const QRect &available)
{
    // The far edge first, then the near one: a window larger than the area ends up with its
    // top-left corner at the area's.
    QPoint at = outer.topLeft();
    at.setX(qMax(available.left(), qMin(at.x(), available.right() + 1 - outer.width())));
    at.setY(qMax(available.top(), qMin(at.y(), available.bottom() + 1 - outer.height())));
    return at;
}
