/*
 * Starts an X server with openbox on it as child processes, and answers questions about windows by
 * running command-line X tools and parsing their text. start() has to succeed first, because the
 * display number it reads becomes the DISPLAY that run() gives each tool. The window queries go
 * through run(), which reports no errors, so a failed tool shows up as an empty list or zeros.
 * start() itself uses such a query to see when openbox has taken over.
 */
#include "support/x11desktop.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Applies to each wait in start() separately, so a slow start can take several times this long in
// total.
constexpr int StartTimeoutMs = 10000;

// The X server and the window manager die with the test program, however it ends.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Does nothing for a process that was never created or has already ended, so it also suits a
// start() that failed halfway.
void stop(std::unique_ptr<QProcess> &process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

} // namespace

X11Desktop::X11Desktop() = default;

X11Desktop::~X11Desktop()
{
    // openbox is a client of Xvfb, so it is ended while its display still exists.
    stop(m_openbox);
    stop(m_xvfb);
}

bool X11Desktop::start()
{
    // Xvfb picks a free display itself and writes its number to the descriptor named by
    // -displayfd: here its standard output.
    m_xvfb = std::make_unique<QProcess>();
    // Runs in the child between fork and exec, and the setting survives the exec. Linux ties it to
    // the thread that created the child, so start() belongs on a thread that lives as long as the
    // desktop is needed.
    m_xvfb->setChildProcessModifier(dieWithParent);
    // Keeps Xvfb's messages on standard error out of the number read from standard output.
    m_xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb->start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!m_xvfb->waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("Xvfb did not start (package xvfb)");
        return false;
    }
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    // The number may come in pieces, so it is taken only once its newline is there: "9" followed
    // by "9\n" is display 99, not 9.
    while (!number.contains('\n') && waited.elapsed() < StartTimeoutMs) {
        if (m_xvfb->state() == QProcess::NotRunning)
            break;
        m_xvfb->waitForReadyRead(100);
        number += m_xvfb->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        m_error = QStringLiteral("Xvfb gave no display number: ") + QString::fromLocal8Bit(m_xvfb->readAllStandardError());
        return false;
    }
    m_display = ':' + number.trimmed();

    m_openbox = std::make_unique<QProcess>();
    m_openbox->setChildProcessModifier(dieWithParent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    m_openbox->setProcessEnvironment(env);
    m_openbox->start(QStringLiteral("openbox"), {});
    if (!m_openbox->waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("openbox did not start (package openbox)");
        return false;
    }
    // openbox announces itself on the root window once it manages the screen.
    waited.restart();
    while (waited.elapsed() < StartTimeoutMs) {
        // Window 0 asks about the root window. The list stays empty until the property holds a
        // window id.
        if (!windows(0, QStringLiteral("_NET_SUPPORTING_WM_CHECK")).isEmpty())
            return true;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("openbox did not take the screen");
    return false;
}

// Blocks for up to 10 seconds and ignores the exit code; a program that cannot start yields an
// empty string.
QString X11Desktop::run(const QString &program, const QStringList &args) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

namespace {

QStringList xpropArgs(quint64 window, const QString &property)
{
    if (window == 0)
        return { QStringLiteral("-root"), property };
    return { QStringLiteral("-id"), QString::number(window), property };
}

// The values after "=" in xprop's answer, comma-separated.
QStringList xpropValues(const QString &answer)
{
    // xprop prints no "=" when the property is missing, which gives an empty list.
    const qsizetype eq = answer.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    QStringList values;
    for (const QString &v : answer.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << v.trimmed();
    // SkipEmptyParts keeps parts made of spaces only; trimming turns those into empty strings,
    // which are dropped here.
    values.removeAll(QString());
    return values;
}

} // namespace

QStringList X11Desktop::atoms(quint64 window, const QString &property) const
{
    return xpropValues(run(QStringLiteral("xprop"), xpropArgs(window, property)));
}

QList<quint64> X11Desktop::windows(quint64 window, const QString &property) const
{
    QList<quint64> ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    const QString answer = run(QStringLiteral("xprop"), xpropArgs(window, property));
    // xprop writes window ids after a "#", as in "window id # 0x1400003". Searching from there
    // keeps hex digits in the text before it from being taken for ids.
    const qsizetype eq = answer.indexOf(QLatin1Char('#'));
    if (eq < 0)
        return ids;
    for (const auto &m : hex.globalMatch(answer.mid(eq)))
        ids << m.captured().toULongLong(nullptr, 16);
    return ids;
}

QMargins X11Desktop::frameExtents(quint64 window) const
{
    const QStringList v = atoms(window, QStringLiteral("_NET_FRAME_EXTENTS"));
    if (v.size() != 4)
        return {};
    // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom.
    // "1, 2, 20, 5" therefore becomes QMargins(1, 20, 2, 5).
    return QMargins(v[0].toInt(), v[2].toInt(), v[1].toInt(), v[3].toInt());
}

QRect X11Desktop::clientRect(quint64 window) const
{
    const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(window) });
    const auto field = [&info](const char *name) {
        // The sign is optional because a window may lie partly off the left or top edge. A label
        // that is not found leaves an empty capture, which toInt() turns into 0.
        const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

quint64 X11Desktop::activeWindow() const
{
    const QList<quint64> ids = windows(0, QStringLiteral("_NET_ACTIVE_WINDOW"));
    return ids.isEmpty() ? 0 : ids.first();
}
