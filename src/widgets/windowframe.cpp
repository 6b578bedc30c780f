#include "widgets/windowframe.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace {

// How long a rebuild waits for the window manager to say how thick the new frame is. The
// answer normally comes within a few milliseconds; without one the window is placed as if
// it had no frame.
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
// old answer cannot pass for the new one. The wait only asks the X server: Qt's own event
// queue is not run, so nothing else of the program happens halfway through a rebuild.
QMargins requestFrameExtents(xcb_connection_t *c, xcb_window_t window)
{
    if (!managerAnswersFrameRequests(c))
        return {};
    xcb_delete_property(c, window, internAtom(c, "_NET_FRAME_EXTENTS"));
    sendToRoot(c, window, internAtom(c, "_NET_REQUEST_FRAME_EXTENTS"), {});
    xcb_flush(c);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < FrameAnswerTimeoutMs) {
        if (const auto extents = frameExtents(c, window))
            return *extents;
        QThread::msleep(2);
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

void placeAsDesigned(QWidget *window)
{
    window->move(window->property("Left").toInt(), window->property("Top").toInt());
}
