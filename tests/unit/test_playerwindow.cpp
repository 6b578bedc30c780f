// The player window as the user meets it: its place, size and first look, the pictures
// painted in layout order, the mouse and the cursor passing over hidden and disabled
// controls, and the window's own commands.

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "support/clientpixels.h"
#include "support/playerfixture.h"
#include "widgets/topendialog.h"

#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <QWindow>

namespace {

using namespace clientpixels;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *w)
        : m_widget(w)
    {
        w->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_widget && e->type() == QEvent::Paint)
            ++count;
        return false;
    }

private:
    QWidget *m_widget;
};

// Answers the open-file dialog, once it is on screen, with a path (or cancels it).
void answerDialog(const QString &path)
{
    whenFileDialogShown(Form1, [path](QFileDialog *dialog) {
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

} // namespace

class TestPlayerWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { m_player = std::make_unique<PlayerFixture>(); }
    void cleanup() { m_player.reset(); }

    void startsWhereAndAsDesigned()
    {
        QCOMPARE(Form1->frameGeometry().topLeft(), QPoint(587, 135));
        QCOMPARE(Form1->centralWidget()->size(), QSize(390, 238));
        QVERIFY(Form1->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Zarvik ToNeKaStEeL"));
        QVERIFY(Form1->isVisible());
        QVERIFY(!Form2->isVisible());
        QVERIFY(!Form3->isVisible());

        const QList<QWidget *> shown { Form1->skin1, Form1->Image4, Form1->playomleidingnormaal,
            Form1->stopomleidingnormaal, Form1->Edit1 };
        const QList<QWidget *> hidden { Form1->skin2, Form1->Image1, Form1->Image2, Form1->Image3,
            Form1->MediaPlayer1, Form1->Button1, Form1->Button2 };
        for (QWidget *w : shown)
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        for (QWidget *w : hidden)
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(!Form1->skin2->isEnabled());
        QVERIFY(Form1->playomleidingnormaal->isEnabled()); // until the first tick
        QVERIFY(Form1->Edit1->isReadOnly());
        QVERIFY(Form1->Edit1->text().isEmpty());

        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
    }

    void menuCaptions()
    {
        const QList<QAction *> menus = Form1->MainMenu1->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("&Bestand"));
        QCOMPARE(menus[1]->text(), QStringLiteral("info"));
        QStringList items;
        for (QAction *a : Form1->bestand1->actions())
            items << a->text();
        QCOMPARE(items, (QStringList { "&Openen", "Op&ties", "&Afsluiten" }));
        QCOMPARE(Form1->info1->actions().size(), 1);
        QCOMPARE(Form1->info1->actions().constFirst()->text(), QStringLiteral("Zarvik ToNeKaStEeL 2.0"));
        for (QAction *a : Form1->bestand1->actions() + Form1->info1->actions())
            QVERIFY(a->shortcut().isEmpty());
    }

    void firstLookIsTheBlueSkinOnSilver()
    {
        const QImage shown = clientImage();
        const QImage skin = art("skin-blue.bmp");
        const QRect edit = Form1->Edit1->geometry();
        // The skin unscaled from (48, 40), cut off at its control's 273 x 153 pixels; the
        // text box lies above it.
        QCOMPARE(firstDifference(shown, skin, QPoint(48, 40), QRect(48, 40, 273, 150), edit), QString());
        QVERIFY(allSilver(shown, QRect(48, 190, 273, 3))); // below the picture's 150 rows
        QVERIFY(allSilver(shown, QRect(0, 0, 390, 40)));
        QVERIFY(allSilver(shown, QRect(0, 0, 48, 238)));
        QVERIFY(allSilver(shown, QRect(321, 0, 69, 238)));
        QVERIFY(allSilver(shown, QRect(0, 193, 390, 45)));
        // The text box in the active caption colour.
        QCOMPARE(shown.pixelColor(edit.center()), Form1->Edit1->color());
    }

    void secondOpenPictureStandsOnSilver()
    {
        PlayerFixture::click(100, 70); // Image4, over the painted caption
        QVERIFY(Form1->Image3->isVisible());
        const QImage shown = clientImage();
        const QImage open = art("open.bmp");
        const QRgb blue = open.pixel(0, open.height() - 1);
        int folder = 0;
        for (int y = 40; y <= 96; ++y)
            for (int x = 321; x <= 384; ++x) {
                const QRgb p = shown.pixel(x, y);
                QVERIFY2(p != blue, qPrintable(QStringLiteral("blue at %1,%2").arg(x).arg(y)));
                const int py = y - 40, px = x - 320;
                if (py < open.height() && open.pixel(px, py) != blue) {
                    QCOMPARE(p, open.pixel(px, py));
                    ++folder;
                } else {
                    QCOMPARE(p, Silver);
                }
            }
        QVERIFY(folder > 100);
        // Column 320 is the skin's last column: the open picture's first column is its
        // background and is left undrawn.
        const QImage skin = art("skin-blue.bmp");
        for (int y = 40; y <= 96; ++y)
            QCOMPARE(shown.pixel(320, y), skin.pixel(272, y - 40));
    }

    void image4TogglesImage3OncePerClick()
    {
        PlayerFixture::click(48, 56);
        QVERIFY(Form1->Image3->isVisible());
        PlayerFixture::click(192, 88);
        QVERIFY(Form1->Image3->isHidden());
        PlayerFixture::doubleClick(120, 70);
        QVERIFY(Form1->Image3->isVisible());
        // Just outside the invisible area nothing happens.
        PlayerFixture::click(193, 70);
        PlayerFixture::click(120, 89);
        QVERIFY(Form1->Image3->isVisible());
    }

    // The pictures that take a click are reached with Tab after the text box (or the bar),
    // and Space or Enter clicks them; hidden ones are passed over.
    void picturesByKeyboard()
    {
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
        QWindow *window = PlayerFixture::window();
        const auto key = [&](Qt::Key k) { QTest::keyClick(window, k); };
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Image4);
        key(Qt::Key_Space);
        QVERIFY(Form1->Image3->isVisible());
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Image3);
        key(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), Form1->Image4);
        key(Qt::Key_Return);
        QVERIFY(Form1->Image3->isHidden());
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Edit1);

        // "Klassiek": the bar first, then the open picture; the exit picture takes no tab stop,
        // so that Tab and Space cannot end the program.
        Form3->Label3Click();
        Form1->MediaPlayer1->setFocus(Qt::TabFocusReason);
        for (QWidget *next : { static_cast<QWidget *>(Form1->Image1), static_cast<QWidget *>(Form1->MediaPlayer1),
                 static_cast<QWidget *>(Form1->Image1) }) {
            key(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        key(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), Form1->MediaPlayer1);
    }

    void clickNeedsPressAndReleaseInTheSameControl()
    {
        QWindow *w = PlayerFixture::window();
        QTest::mousePress(w, Qt::LeftButton, {}, PlayerFixture::clientPoint(100, 70));
        QTest::mouseMove(w, PlayerFixture::clientPoint(250, 150));
        QTest::mouseRelease(w, Qt::LeftButton, {}, PlayerFixture::clientPoint(250, 150));
        QVERIFY(Form1->Image3->isHidden());
        // Pressed elsewhere and released over it: no click either.
        QTest::mousePress(w, Qt::LeftButton, {}, PlayerFixture::clientPoint(250, 150));
        QTest::mouseRelease(w, Qt::LeftButton, {}, PlayerFixture::clientPoint(100, 70));
        QVERIFY(Form1->Image3->isHidden());
    }

    void cursorFollowsTheControlBeneath_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("hotAreasEnabled");
        QTest::addColumn<int>("shape");
        QTest::newRow("caption area") << QPoint(60, 60) << false << int(Qt::PointingHandCursor);
        QTest::newRow("plain skin") << QPoint(250, 120) << false << int(Qt::ArrowCursor);
        QTest::newRow("silver") << QPoint(10, 10) << false << int(Qt::ArrowCursor);
        QTest::newRow("play, disabled") << QPoint(100, 158) << false << int(Qt::ArrowCursor);
        QTest::newRow("stop, disabled") << QPoint(150, 158) << false << int(Qt::ArrowCursor);
        QTest::newRow("play, enabled") << QPoint(100, 158) << true << int(Qt::PointingHandCursor);
        QTest::newRow("stop, enabled") << QPoint(150, 158) << true << int(Qt::PointingHandCursor);
        QTest::newRow("above the play strip") << QPoint(100, 151) << true << int(Qt::ArrowCursor);
        QTest::newRow("below the stop strip") << QPoint(150, 165) << true << int(Qt::ArrowCursor);
    }
    void cursorFollowsTheControlBeneath()
    {
        QFETCH(QPoint, point);
        QFETCH(bool, hotAreasEnabled);
        QFETCH(int, shape);
        Form1->playomleidingnormaal->setEnabled(hotAreasEnabled);
        Form1->stopomleidingnormaal->setEnabled(hotAreasEnabled);
        QTest::mouseMove(PlayerFixture::window(), PlayerFixture::clientPoint(200, 220));
        QCOMPARE(int(PlayerFixture::cursorAt(point.x(), point.y())), shape);
    }

    void disabledHotAreasLetClicksFallThrough()
    {
        ErrorBoxWatcher boxes;
        Form1->Timer1Timer(); // no file chosen: the poll disables both hot areas
        QVERIFY(!Form1->playomleidingnormaal->isEnabled());
        PlayerFixture::click(100, 158);
        PlayerFixture::click(150, 158);
        QTest::qWait(100);
        QVERIFY(boxes.texts().isEmpty());
    }

    void hotAreasBeforeTheFirstTickReachPlayAndStop()
    {
        // Enabled as laid out until the first tick: a click reaches play or stop, which
        // with nothing open reports it.
        ErrorBoxWatcher boxes;
        PlayerFixture::click(100, 158);
        QTRY_COMPARE(boxes.texts(), QStringList { "No MCI device open." });
        PlayerFixture::click(150, 158);
        QTRY_COMPARE(boxes.texts().size(), 2);
        QCOMPARE(boxes.captions(), (QStringList { "ToNeKaStEeL", "ToNeKaStEeL" }));
    }

    void statusPollShowsTheChosenNameAndEnablesHotAreas()
    {
        Form1->Timer1Timer();
        QVERIFY(Form1->Edit1->text().isEmpty());
        QVERIFY(!Form1->stopomleidingnormaal->isEnabled());

        // A cancelled dialog changes nothing.
        answerDialog(QString());
        Form1->openen1->trigger();
        Form1->Timer1Timer();
        QVERIFY(Form1->Edit1->text().isEmpty());
        QVERIFY(!Form1->playomleidingnormaal->isEnabled());

        // A confirmed one that cannot be played: the error box reports it, and the poll
        // shows the path and enables the hot areas all the same.
        const QString path = QStringLiteral(TK_SOURCE_DIR "/README.md");
        ErrorBoxWatcher boxes;
        answerDialog(path);
        // Queued, so that it is dispatched like a real click and its error reaches the box.
        QTimer::singleShot(0, Form1->Button1, &QPushButton::click);
        QTRY_COMPARE(boxes.texts().size(), 1);
        QCOMPARE(Form1->MediaPlayer1->fileName(), path);
        QTRY_COMPARE(Form1->Edit1->text(), path); // the timer's own tick, within a second
        QVERIFY(Form1->playomleidingnormaal->isEnabled());
        QVERIFY(Form1->stopomleidingnormaal->isEnabled());
    }

    void unchangedTickRepaintsNothingAndKeepsTheSelection()
    {
        answerDialog(QStringLiteral(TK_SOURCE_DIR "/README.md"));
        ErrorBoxWatcher boxes;
        QTimer::singleShot(0, Form1->openen1, &QAction::trigger);
        QTRY_COMPARE(boxes.texts().size(), 1);
        Form1->Timer1Timer();
        Form1->Edit1->setSelection(3, 5);
        QCoreApplication::processEvents();
        PaintCounter editPaints(Form1->Edit1);
        PaintCounter playPaints(Form1->playomleidingnormaal);
        Form1->Timer1Timer();
        QCoreApplication::processEvents();
        QCOMPARE(editPaints.count, 0);
        QCOMPARE(playPaints.count, 0);
        QCOMPARE(Form1->Edit1->selectionStart(), 3);
        QCOMPARE(Form1->Edit1->selectedText().size(), 5);
    }

    void pollFollowsTheDialogWhileItIsUp()
    {
        const QString path = QStringLiteral(TK_SOURCE_DIR "/CMakeLists.txt");
        QString seen;
        whenFileDialogShown(Form1, [&](QFileDialog *dialog) {
            dialog->selectFile(path);
            // The player window's own timer runs inside the dialog's loop: each tick, look
            // whether the text box shows the selection yet. A bound ends the wait.
            connect(Form1->Timer1, &QTimer::timeout, dialog, [&, dialog] {
                if (Form1->Edit1->text() != path)
                    return;
                seen = path;
                dialog->reject();
            });
            QTimer::singleShot(5000, dialog, &QFileDialog::reject);
        });
        Form1->openen1->trigger();
        QCOMPARE(seen, path);
        QTRY_VERIFY(Form1->Edit1->text().isEmpty()); // back to nothing after the cancel
    }

    void imagesClickTheHiddenButtons()
    {
        QSignalSpy opens(Form1->Button1, &QPushButton::clicked);
        QSignalSpy exits(Form1->Button2, &QPushButton::clicked);
        // Image1 lies beneath the skin, which the plain look hides.
        Form1->skin1->hide();
        Form1->Image1->show();
        answerDialog(QString());
        PlayerFixture::click(100, 120);
        QCOMPARE(opens.size(), 1);
        Form1->Image1->hide();
        Form1->Image3->show();
        answerDialog(QString());
        PlayerFixture::click(350, 60);
        QCOMPARE(opens.size(), 2);
        QCOMPARE(exits.size(), 0);
        Form1->Image3->hide();
    }

    void exitPictureAndMenuCloseTheProgram()
    {
        QSignalSpy quits(qApp, &QCoreApplication::aboutToQuit);
        Form1->skin1->hide();
        Form1->Image2->show();
        Form3->show(); // an open options window does not keep the program alive
        QTimer::singleShot(0, [] { PlayerFixture::click(210, 110); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
        QCOMPARE(qApp->exec(), 0);
        QCOMPARE(quits.size(), 1);
        QVERIFY(!Form1->isVisible());

        Form1->show();
        QTimer::singleShot(0, [] { Form1->Afsluiten1->trigger(); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
        QCOMPARE(qApp->exec(), 0);
    }

private:
    std::unique_ptr<PlayerFixture> m_player;
};

TK_APP_TEST_MAIN(TestPlayerWindow)
#include "test_playerwindow.moc"
