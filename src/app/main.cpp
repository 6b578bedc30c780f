// The program's entry: sets the title, creates the player, about and options windows in
// that order, runs the event loop until the player window is closed, and destroys the
// windows in reverse order.

#include "app/application.h"
#include "core/errors.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"

#include <QFileInfo>
#include <QMessageBox>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

QString errorKind(const std::exception &e)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

// A failure while the windows are created ends the program with a box that names the
// kind of error, the program and the message.
int startupFailed(const QString &kind, const QString &message)
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
        QStringLiteral("Exception %1 in %2: %3").arg(kind, program, message), QMessageBox::Ok);
    box.exec();
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    app.setTitle(QStringLiteral("ToNeKaStEeL"));
    try {
        app.createForm(Form1);
        app.createForm(Form2);
        app.createForm(Form3);
    } catch (const Exception &e) {
        return startupFailed(errorKind(e), e.message());
    } catch (const std::exception &e) {
        return startupFailed(errorKind(e), QString::fromLocal8Bit(e.what()));
    }
    const int code = app.run();
    app.destroyForms();
    return code;
}
