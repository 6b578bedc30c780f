#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

// A private X desktop for tests that need a real window manager: its own Xvfb on a free
// display, with openbox managing it. Both are ended when the object goes, also when a check
// failed; if the test program dies, they end with it. Start it before the application object
// exists, and point the program at display() on the xcb platform.
class X11Desktop {
public:
    X11Desktop();
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    // Starts Xvfb and openbox and waits until openbox manages the screen.
    bool start();
    QString error() const { return m_error; }
    QByteArray display() const { return m_display; }

    // Runs an X tool (xprop, xwininfo, xdotool, import) on this display; its standard output.
    QString run(const QString &program, const QStringList &args) const;

    // What the X server and the window manager say about a top-level window.
    QStringList atoms(quint64 window, const QString &property) const;
    QList<quint64> windows(quint64 window, const QString &property) const; // of the root when 0
    QMargins frameExtents(quint64 window) const;
    QRect clientRect(quint64 window) const; // on screen
    QRect outerRect(quint64 window) const { return clientRect(window).marginsAdded(frameExtents(window)); }
    quint64 activeWindow() const;

private:
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_openbox;
    QByteArray m_display;
    QString m_error;
};
