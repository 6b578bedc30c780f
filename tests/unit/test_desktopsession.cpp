// The program in the user's desktop session: which window system it asks Qt for, and Qt's
// own texts in the desktop's language while the program's captions stay as they are.

#include "app/application.h"
#include "app/desktopsession.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "support/playerfixture.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTranslator>

namespace {

// Every text the three windows show: captions of windows, menus, labels and buttons.
QStringList programTexts()
{
    QStringList texts;
    // The global form pointers must already be set, so a caller needs a live PlayerFixture. The
    // casts give the braced list one element type, and its fixed order lets two results be
    // compared entry by entry.
    for (QWidget *window : { static_cast<QWidget *>(Form1), static_cast<QWidget *>(Form2), static_cast<QWidget *>(Form3) }) {
        texts << window->windowTitle();
        // The object name before each text shows which item differs when two lists do not match.
        for (QAction *a : window->findChildren<QAction *>())
            texts << a->objectName() + '=' + a->text();
        for (QLabel *l : window->findChildren<QLabel *>())
            texts << l->objectName() + '=' + l->text();
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
            texts << b->objectName() + '=' + b->text();
    }
    return texts;
}

QString fileDialogLookIn()
{
    QFileDialog dialog;
    // Only Qt's own widget dialog has a child label to find; a native one would leave the lookup
    // empty. A missing label gives a null string, so the comparison fails instead of crashing.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"));
    return label ? label->text() : QString();
}

QString messageBoxOk()
{
    // The box is never shown: its standard button has its text as soon as it is built.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("ToNeKaStEeL"), QStringLiteral("x"), QMessageBox::Ok);
    return box.button(QMessageBox::Ok)->text();
}

} // namespace

class TestDesktopSession : public QObject {
    Q_OBJECT
private slots:
    // An empty expected platform means that no preference is returned.
    void platform_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("platform");
        QTest::newRow("X11 session") << QStringList { "DISPLAY=:0", "XDG_SESSION_TYPE=x11" } << QByteArray();
        QTest::newRow("no session type, X display") << QStringList { "DISPLAY=:0" } << QByteArray();
        QTest::newRow("Wayland with XWayland") << QStringList { "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1", "XDG_SESSION_TYPE=wayland" } << QByteArray("xcb");
        QTest::newRow("Wayland socket only, XWayland") << QStringList { "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1" } << QByteArray("xcb");
        QTest::newRow("Wayland without XWayland") << QStringList { "WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland" } << QByteArray("wayland");
        QTest::newRow("Wayland session type only") << QStringList { "XDG_SESSION_TYPE=wayland" } << QByteArray("wayland");
        // DISPLAY is set here but empty, and counts as absent: the answer is "wayland", where ":1"
        // in the rows above gives "xcb".
        QTest::newRow("empty DISPLAY is no XWayland") << QStringList { "WAYLAND_DISPLAY=wayland-0", "DISPLAY=" } << QByteArray("wayland");
        // Without QT_QPA_PLATFORM this same environment gives "xcb", as in the "Wayland socket
        // only, XWayland" row.
        QTest::newRow("user's choice wins") << QStringList { "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1", "QT_QPA_PLATFORM=wayland" } << QByteArray();
        QTest::newRow("user's choice wins, X11") << QStringList { "DISPLAY=:0", "QT_QPA_PLATFORM=offscreen" } << QByteArray();
    }
    void platform()
    {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, platform);
        // Starts empty, so the variables of the session running the test have no influence.
        QProcessEnvironment env;
        // Splits at the first equals sign: "DISPLAY=:1" gives "DISPLAY" and ":1", and "DISPLAY="
        // still inserts the name, with an empty value.
        for (const QString &entry : environment)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        QCOMPARE(preferredPlatform(env), platform);
    }

    // Under a Dutch desktop Qt's own dialogs speak Dutch, and not one of the program's own
    // texts changes; the error box's button still reads "OK".
    void toolkitTextsFollowTheDesktopLanguage()
    {
        QStringList english;
        {
            // This player ends with the block, so the one compared later is built while the Dutch
            // translator is installed.
            PlayerFixture player;
            english = programTexts();
        }
        const QString lookInEnglish = fileDialogLookIn();
        QCOMPARE(lookInEnglish, QStringLiteral("Look in:"));

        QVERIFY(installToolkitTranslations(QLocale(QStringLiteral("nl_NL"))));
        // The installed translator is found as a child of the application object, which is also
        // how the test gets hold of it to remove it.
        const auto translators = qApp->findChildren<QTranslator *>();
        QCOMPARE(translators.size(), 1);
        QCOMPARE(fileDialogLookIn(), QStringLiteral("Zoeken in:"));
        QCOMPARE(messageBoxOk(), QStringLiteral("OK"));
        {
            PlayerFixture player;
            QCOMPARE(programTexts(), english);
        }
        // Must go before the next test, which expects the application to have no translator
        // children.
        QCoreApplication::removeTranslator(translators.constFirst());
        delete translators.constFirst();
        // A newly built dialog is back to English, so the Dutch text came from the translator
        // alone.
        QCOMPARE(fileDialogLookIn(), lookInEnglish);
    }

    // A language Qt has no catalogue for leaves everything in English.
    void unknownLanguageLoadsNothing()
    {
        QVERIFY(!installToolkitTranslations(QLocale(QLocale::Welsh)));
        QVERIFY(qApp->findChildren<QTranslator *>().isEmpty());
        QCOMPARE(messageBoxOk(), QStringLiteral("OK"));
    }
};

TK_APP_TEST_MAIN(TestDesktopSession)
#include "test_desktopsession.moc"
