// The program's entry: picks the window system and loads Qt's and the program's own
// translations for the desktop's language, sets the title, creates the player, about and
// options windows in that order, runs the event loop until the player window is closed, and
// destroys the windows in reverse order.

#include "app/application.h"
#include "app/desktopsession.h"
#include "core/errorwords.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"

#include <QLocale>

int main(int argc, char **argv)
{
    choosePlatform();
    TApplication app(argc, argv);
    installToolkitTranslations(QLocale());
    installProgramTranslations(QLocale());
    app.setTitle(QStringLiteral("ToNeKaStEeL"));
    try {
        app.createForm(Form1);
        app.createForm(Form2);
        app.createForm(Form3);
    } catch (const std::exception &e) {
        return app.startupError(e);
    }
    const int code = app.run();
    app.destroyForms();
    return code;
}
