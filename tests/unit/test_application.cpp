// The application object: one place catches every error that escapes a handler, whatever
// dispatched it, shows it in the error box and carries on.

#include "app/application.h"
#include "core/errors.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "widgets/topendialog.h"
#include "support/playerfixture.h"
#include "support/scriptedmedialayer.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// These tests provoke errors inside a running event loop and look at the message box that results.
// The box blocks its caller while it is open, so a test queues the failing action, and often a
// timer that will read and answer the box, before it starts to wait. Tests that need the player
// build a PlayerFixture, which supplies Form1 to Form3 and takes them down at the end of its
// scope. Others check the file dialog's settings, a window that fails during construction (the
// class below), the order of destruction and the program's version data.
class FailingWindow : public QWidget {
public:
    FailingWindow() { throw EMCIDeviceError(QStringLiteral("Not enough timers available")); }
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    // Nothing outlives a run: the file dialog neither starts where a dialog of an earlier
    // run was left (Qt keeps that in the user's settings) nor leaves anything there.
    void fileDialogKeepsNothingBetweenRuns()
    {
        QTemporaryDir config;
        QTemporaryDir earlier;
        QVERIFY(config.isValid() && earlier.isValid());
        const QString stored = config.filePath(QStringLiteral("QtProject.conf"));
        // Both keys name the earlier folder as an encoded file URL, so the dialog has two stored
        // reasons to start there.
        const QByteArray before = "[FileDialog]\nhistory=" + QUrl::fromLocalFile(earlier.path()).toEncoded()
            + "\nlastVisited=" + QUrl::fromLocalFile(earlier.path()).toEncoded() + "\n";
        {
            // The inner scope closes the file, so its bytes are on disk before the dialog could
            // read them.
            QFile file(stored);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

        QString startedIn;
        TOpenDialog open;
        // This has to be set up before execute, which returns only once the dialog is closed.
        // Rejecting the dialog is what makes execute return false.
        whenFileDialogShown(&open, [&startedIn](QFileDialog *dialog) {
            startedIn = dialog->directory().absolutePath();
            dialog->reject();
        });
        QVERIFY(!open.execute(nullptr));
        qputenv("XDG_CONFIG_HOME", savedConfig);

        QVERIFY(!startedIn.isEmpty());
        QVERIFY2(startedIn != QDir(earlier.path()).absolutePath(), qPrintable(startedIn));
        QFile file(stored);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QStringList files;
        // The walk takes in hidden files and subfolders, so a new settings file anywhere under the
        // directory fails the test, as does a change to the stored one.
        for (QDirIterator it(config.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            files << it.next();
        QCOMPARE(files, QStringList { stored });
    }

    void errorsFromEveryKindOfHandlerReachTheBox_data()
    {
        QTest::addColumn<QString>("via");
        QTest::newRow("timer tick") << "timer";
        QTest::newRow("menu command") << "menu";
        QTest::newRow("click") << "click";
        QTest::newRow("queued notice") << "queued";
    }
    void errorsFromEveryKindOfHandlerReachTheBox()
    {
        QFETCH(QString, via);
        PlayerFixture player;
        // The focus checks at the end mean something only if the window was active before the
        // error.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        ErrorBoxWatcher boxes;
        bool after = false;
        auto fail = [&after] {
            throw EMCIDeviceError(QStringLiteral("Device failed"));
            after = true;
        };
        // Declared after the flag that the handler captures by reference, so it is destroyed
        // first. Its destruction drops the connections and pending calls that would still use that
        // reference.
        QObject context;
        if (via == "timer") {
            QTimer::singleShot(0, &context, fail);
        } else if (via == "menu") {
            QAction *item = Form1->bestand1->addAction(QStringLiteral("fail"));
            connect(item, &QAction::triggered, &context, fail);
            // Triggering from a zero timer makes the handler throw inside the event loop that the
            // wait below runs, not straight into this test function.
            QTimer::singleShot(0, item, &QAction::trigger);
        } else if (via == "click") {
            connect(Form1->Image4, &TImage::clicked, &context, fail);
            // The null slot matches every slot of Form1 on this signal, so the click reaches only
            // the failing handler. The connection made above stays, as its receiver is another
            // object.
            disconnect(Form1->Image4, &TImage::clicked, Form1, nullptr);
            PlayerFixture::click(100, 70);
        } else {
            QMetaObject::invokeMethod(&context, fail, Qt::QueuedConnection);
        }
        // Exactly one box is expected, and the message gains a full stop: "Device failed" is shown
        // as "Device failed.".
        QTRY_COMPARE(boxes.texts(), QStringList { "Device failed." });
        QCOMPARE(boxes.captions(), QStringList { "ToNeKaStEeL" });
        QVERIFY(!after);
        // The program carries on: the player window is active again with its focus.
        QTRY_COMPARE(QApplication::activeWindow(), Form1);
        QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
        PlayerFixture::click(100, 70);
        // The second click shows that ordinary handlers still work. The click row is excused
        // because its normal handler was disconnected above.
        QVERIFY(Form1->Image3->isVisible() || via == "click");
    }

    // What a file brings -- the engine's refusal, the file's own name -- is shown as the
    // characters it holds: no link to click, no block painted in the markup's colour, and
    // the same characters for a screen reader. Each text below is one that Qt would take
    // for rich text in a box left to decide for itself.
    void wordsFromAFileShowAsWritten_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("inName"); // the file's name holds them; else the refusal does
        const QString hostile[][2] = {
            { "link", "<a href=\"https://example.invalid/codec-installer\">Click here to install the missing codec</a>" },
            { "coloured block", "<span style=\"background:red\">rood" },
            { "bold", "<b>vet" },
            { "picture", "<img src=\"file:///usr/share/icons/hicolor/48x48/apps/tonekasteel.png\">" },
            { "entity after a tag", "<i>Tom &amp; Jerry" },
            { "escaped tag alone", "Tom &lt;3 Jerry" },
        };
        // Each entry gives a refusal row, and a file name row too unless it holds a slash. The
        // link and the picture hold one, so six entries make ten rows.
        for (const auto &[name, words] : hostile) {
            QTest::addRow("refusal: %s", qPrintable(name)) << words << false;
            if (!words.contains(u'/')) // a file's name cannot hold one
                QTest::addRow("file name: %s", qPrintable(name)) << words << true;
        }
    }
    void wordsFromAFileShowAsWritten()
    {
        QFETCH(QString, words);
        QFETCH(bool, inName);
        PlayerFixture player;
        auto owned = std::make_unique<ScriptedMediaLayer>();
        // The plain pointer is taken before the move, which empties the owner; the test still
        // needs it to script the refusal.
        ScriptedMediaLayer *layer = owned.get();
        Form1->MediaPlayer1->setMediaLayer(std::move(owned));
        layer->openError = media::errors::FileRefused;
        layer->texts[media::errors::FileRefused] = inName ? QStringLiteral("The file cannot be played") : words;
        const QString file = inName ? words + QStringLiteral(".txt") : QStringLiteral("a.wav");
        // The box is expected to name the file without its folder. The layer's "The file cannot be
        // played" must appear with a small t after the colon, while a refusal that begins with
        // "Tom" keeps its capital.
        const QString shown = inName ? QStringLiteral("“%1” cannot be played: the file cannot be played.").arg(file)
                                     : QStringLiteral("“a.wav” cannot be played: %1.").arg(words);

        // Starts as a value other than the expected one, so PlainText can only have come from the
        // box.
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        QString heard;
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            format = box->textFormat();
            text = box->text();
            // Finds the label that carries the message and asks for its accessible name. If no
            // label matches, the heard text stays empty and the comparison below fails.
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (label->text() == text)
                    heard = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
            }
            box->button(QMessageBox::Ok)->click();
            // Stopping the timer is the signal the test waits for, so everything must be read from
            // the box before this point.
            look.stop();
        });
        look.start(20);
        QTimer::singleShot(0, Form1, [file] { Form1->openPath(QStringLiteral("/music/") + file); });
        QTRY_VERIFY(!look.isActive());
        QCOMPARE(text, shown);
        QCOMPARE(heard, shown);
        QCOMPARE(format, Qt::PlainText);

        // The text box shows the chosen file as it is named, to the eye and the ear alike.
        Form1->Timer1Timer();
        // Here the folder is expected as well, unlike in the box.
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("/music/") + file);
        QCOMPARE(QAccessible::queryAccessibleInterface(Form1->Edit1)->text(QAccessible::Name),
            QStringLiteral("/music/") + file);
    }

    void boxIsModalForTheWholeProgramAndTimersGoOn()
    {
        PlayerFixture player;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        Qt::WindowModality modality = Qt::NonModal;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        // Minus one means that the box has not been seen yet; the first sighting replaces it with
        // the tick count.
        int ticksWhenShown = -1;
        bool answered = false;
        // The box runs its own loop inside the failing handler: look at it from a timer.
        QTimer inspector;
        connect(&inspector, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (ticksWhenShown < 0) {
                ticksWhenShown = ticks;
                modality = box->windowModality();
                icon = box->icon();
                buttons = box->buttons().size();
            } else if (ticks > ticksWhenShown + 3) {
                // Answered only after more than three further ticks: if the box was first seen at
                // tick 5, the click waits for tick 9. Had the box stopped other timers, the wait
                // below would time out.
                box->button(QMessageBox::Ok)->click();
                answered = true;
            }
        });
        inspector.start(20);
        QTimer::singleShot(0, [] { throw EMCIDeviceError(QStringLiteral("x")); });
        QTRY_VERIFY(answered);
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
    }

    void silentAbortShowsNothing()
    {
        PlayerFixture player;
        ErrorBoxWatcher boxes;
        bool next = false;
        QTimer::singleShot(0, [] { throw EAbort(); });
        // Fires well after the abort was thrown, so an empty list of boxes then means that none
        // came, and that the event loop survived.
        QTimer::singleShot(50, [&next] { next = true; });
        QTRY_VERIFY(next);
        QVERIFY(boxes.texts().isEmpty());
    }

    void failureWhileCreatingAWindowEndsTheProgram()
    {
        // The cast gives null unless the test's main function created a TApplication.
        auto *app = qobject_cast<TApplication *>(qApp);
        // Any address that is not null will do, as it is never dereferenced here. It lets the
        // later check prove that createForm itself reset the pointer.
        FailingWindow *global = reinterpret_cast<FailingWindow *>(this);
        QString text, caption;
        // Queued before the failure, because startupError returns only after its box is answered;
        // the box's own loop runs this.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            text = box->text();
            caption = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        int code = 0;
        try {
            app->createForm(global);
        } catch (const std::exception &e) {
            // The code starts at 0, so the 1 expected below shows both that createForm let the
            // error through and that startupError supplied the exit code.
            code = app->startupError(e);
        }
        QCOMPARE(code, 1);
        QCOMPARE(global, nullptr);
        QCOMPARE(caption, QStringLiteral("Application Error"));
        QVERIFY2(text.contains("EMCIDeviceError"), qPrintable(text));
        QVERIFY2(text.contains("Not enough timers available"), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("unit_test_application")), qPrintable(text)); // the program
    }

    void windowsAreDestroyedInReverseOrder()
    {
        QStringList order;
        {
            PlayerFixture player;
            // The class name is taken now because destroyed is emitted from the QObject
            // destructor, when the object no longer reports its derived class.
            for (QObject *w : { static_cast<QObject *>(Form1), static_cast<QObject *>(Form2), static_cast<QObject *>(Form3) })
                connect(w, &QObject::destroyed, [&order, name = w->metaObject()->className()] { order << name; });
        }
        QCOMPARE(order, (QStringList { "TForm3", "TForm2", "TForm1" }));
        QCOMPARE(Form1, nullptr);
        QCOMPARE(Form3, nullptr);
    }

    void programFacts()
    {
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Zarvik"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("2.0.0.0"));
        QVERIFY(!QApplication::windowIcon().isNull());
        // The version record that a Windows build compiles carries the same facts.
        QFile rc(QStringLiteral(TK_BINARY_DIR "/art/tonekasteel.rc"));
        QVERIFY(rc.open(QIODevice::ReadOnly));
        const QString script = QString::fromLatin1(rc.readAll());
        // The search is for the quoted key and value with one comma and one space between them, so
        // a change of spacing in the script's template fails too.
        QVERIFY(script.contains(QStringLiteral("\"CompanyName\", \"%1\"").arg(versioninfo::CompanyName)));
        QVERIFY(script.contains(QStringLiteral("\"FileVersion\", \"%1\"").arg(versioninfo::FileVersion)));
        QVERIFY(script.contains(QStringLiteral("\"ProductName\", \"%1\"").arg(versioninfo::ProductName)));
    }
};

TK_APP_TEST_MAIN(TestApplication)
#include "test_application.moc"
