/*
 * Two steps around the creation of the application object: before it, the platform is chosen and
 * handed to Qt through an environment variable; after it, the toolkit's translator is loaded, with
 * the application instance as its parent.
 */
#include "app/desktopsession.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QByteArray preferredPlatform(const QProcessEnvironment &environment)
{
    // Being set is enough: a variable with an empty value still leaves the choice to the user.
    if (environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        return {};
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
        || environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!wayland)
        return {};
    // A Wayland compositor with XWayland sets DISPLAY for its X clients.
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return QByteArrayLiteral("xcb");
    return QByteArrayLiteral("wayland");
}

void choosePlatform()
{
    const QByteArray platform = preferredPlatform(QProcessEnvironment::systemEnvironment());
    // Qt reads the variable when the application object is constructed, so a later call would
    // change nothing.
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

bool installToolkitTranslations(const QLocale &locale)
{
    // Owned by the application: it serves every window until the program ends.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Not installed yet, so it can go at once instead of lingering until exit.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
