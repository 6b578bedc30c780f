#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

class QLocale;

// How the program fits into the user's desktop session: the window system it runs on, and
// the language of the toolkit's own texts.

// The Qt platform to run on, decided before the application object exists. The exact window
// position and the border switch need X11: in a Wayland session the program goes through
// XWayland where it is there (DISPLAY set), and only without it runs natively on Wayland.
// Empty when the choice is left to Qt: the user set QT_QPA_PLATFORM, or the session is not
// Wayland.
QByteArray preferredPlatform(const QProcessEnvironment &environment);

// Applies preferredPlatform() to this process's environment.
void choosePlatform();

// Loads Qt's own translations (file dialog, message box buttons) for a locale, as Qt
// programs do, and installs them in the application. The program's own captions and
// messages are not in Qt's catalogues and stay as they are. Returns whether a catalogue
// was found for the locale.
bool installToolkitTranslations(const QLocale &locale);
