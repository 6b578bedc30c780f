#include "app/application.h"

#include "app/mprisservice.h"
#include "app/sleepguard.h"

#include "core/errors.h"
#include "core/errortext.h"
#include "forms/accessibility.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "media/tmediaplayer.h"
#include "media/client/enginemedialayer.h"
#include "widgets/windowframe.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <cxxabi.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>

namespace {

// Hints appear after the pointer has rested half a second on a picture.
class PlayerStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString errorKind(const std::exception &e)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

// An error's words name files and repeat what the engine said, and whoever made the file
// chose both: they are shown as the characters they are, never as markup (left to decide,
// Qt takes a text with a tag on its first line for rich text and shows a link to click or
// a block in the markup's colour; a screen reader then hears the markup's rendering).
void showAsWords(QMessageBox &box, const QString &text)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
}

QString errorMessage(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

namespace {

// Nothing of the player outlives a run. Qt's own file dialog would keep where it was (the
// last folder, the folders before it, its layout) in the user's "QtProject" settings and
// start there in the next run. The player keeps no settings at all, so every kind of
// settings file is looked for where none can ever be: under /dev/null, which is no folder.
// Calls its action once, in the event loop's next turn after the watched window's first
// paint (or when fire() is called first), then goes.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QObject *parent, std::function<void()> action)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }
    void fire()
    {
        if (!m_action)
            return;
        const std::function<void()> action = std::exchange(m_action, {});
        action();
        deleteLater();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_action)
            QMetaObject::invokeMethod(this, &FirstPaintWatch::fire, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

void keepNoSettings()
{
    const QString nowhere = QStringLiteral("/dev/null/nothing-kept");
    for (const QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat }) {
        QSettings::setPath(format, QSettings::UserScope, nowhere);
        QSettings::setPath(format, QSettings::SystemScope, nowhere);
    }
}

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setOrganizationName(QString::fromLatin1(versioninfo::CompanyName));
    setApplicationVersion(QString::fromLatin1(versioninfo::FileVersion));
    setDesktopFileName(QStringLiteral("tonekasteel"));
    setWindowIcon(QIcon(QStringLiteral(":/art/mainicon.ico")));
    setStyle(new PlayerStyle);
    installAccessibility();
    keepNoSettings();
}

TApplication::~TApplication()
{
    destroyForms();
}

std::unique_ptr<media::MediaLayer> TApplication::createMediaLayer()
{
    // The engine runs in a process of its own, so that nothing a file does to it can
    // freeze or end the window.
    return media::createEngineMediaLayer(media::findEngineProgram());
}

void TApplication::setTitle(const QString &title)
{
    m_title = title;
    // The task-bar entry's label and the error box's caption. Not the display name: Qt
    // would append that to every window's caption.
    setApplicationName(title);
}

void TApplication::adopt(QWidget *form, std::function<void()> clearGlobal)
{
    const bool isMain = m_forms.empty();
    refreshAccessibility(form);
    form->setAttribute(Qt::WA_QuitOnClose, isMain);
    if (!isMain)
        skipTaskbar(form);
    m_forms.push_back({ std::unique_ptr<QWidget>(form), std::move(clearGlobal) });
    // The player window's layout declares it visible: it is shown as its creation
    // completes, before the other windows are made.
    if (isMain)
        form->show();
}

int TApplication::run()
{
    if (!m_forms.empty() && m_forms.front().form->isHidden())
        m_forms.front().form->show();
    // On the session bus once the player window has been painted: connecting and taking
    // the name waits on the bus (without a session bus, on an attempt to start one), which
    // the window's first paint need not do. A window that is never painted (minimised at
    // start) still gets its media controls within a second.
    // The media engine is started then too, and the sound output connects to the sound
    // server, both in the background: the engine's start (and a rebuild of GStreamer's
    // plug-in registry) and the connection are then not paid inside the first open.
    auto *firstPaint = new FirstPaintWatch(this, [this] {
        if (Form1 && !m_mediaControls)
            m_mediaControls = MprisService::publish(*Form1, QDBusConnection::sessionBus());
        if (Form1 && !m_sleepGuard && QDBusConnection::sessionBus().isConnected())
            m_sleepGuard = std::make_unique<SleepGuard>(Form1->MediaPlayer1, Form1, QDBusConnection::sessionBus());
        if (Form1)
            Form1->MediaPlayer1->prepare();
    });
    if (!m_forms.empty())
        m_forms.front().form->installEventFilter(firstPaint);
    QTimer::singleShot(1000, firstPaint, &FirstPaintWatch::fire);
    return exec();
}

void TApplication::destroyForms()
{
    // Off the bus before the player window goes; the session may suspend again.
    m_mediaControls.reset();
    m_sleepGuard.reset();
    while (!m_forms.empty()) {
        Owned owned = std::move(m_forms.back());
        m_forms.pop_back();
        owned.form->hide();
        owned.form.reset();
        owned.clearGlobal();
    }
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    // Exceptions must never unwind through Qt's event loop: every one that escapes a
    // handler ends here, where the event was dispatched.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException();
    }
    return true;
}

void TApplication::handleException()
{
    // A button held down over a control keeps the mouse captured; the error ends that.
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    try {
        throw;
    } catch (const EAbort &) {
        return;
    } catch (const std::exception &e) {
        showErrorBox(errorMessage(e));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
}

void TApplication::showErrorBox(const QString &message)
{
    QPointer<QWidget> active = activeWindow();
    QPointer<QWidget> focus = active ? active->focusWidget() : nullptr;

    QMessageBox box(QMessageBox::Critical, m_title, QString(), QMessageBox::Ok, active);
    showAsWords(box, errorBoxText(message));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();

    if (active) {
        active->activateWindow();
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
    }
}

int TApplication::startupError(const std::exception &error)
{
    const QString program = QFileInfo(applicationFilePath()).fileName();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString(), QMessageBox::Ok);
    showAsWords(box, QStringLiteral("Exception %1 in %2: %3").arg(errorKind(error), program, errorMessage(error)));
    box.exec();
    return 1;
}
