// The player window's border under a real window manager: openbox on a private Xvfb. Showing
// and hiding the border keeps the window's outer rectangle where it is, so the client area
// shrinks by openbox's frame and grows back; the window keeps its state, comes out active and
// in front of the options window, and can be dragged by its title bar while it has one. The
// windows other than the player window stay off the task bar. Everything the window manager
// says is read from the X server with the X tools, not from Qt.

#include "app/application.h"
#include "core/errors.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "media/client/enginemedialayer.h"
#include "support/mediafixtures.h"
#include "support/playerfixture.h"
#include "support/refusedcalls.h"
#include "support/soundserver.h"
#include "support/x11desktop.h"
#include "widgets/syscolors.h"
#include "widgets/topendialog.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

X11Desktop *desktop = nullptr;

// Answers the open-file dialog, once it is on screen, with a path.
void answerDialog(const QString &path)
{
    whenFileDialogShown(Form1, [path](QFileDialog *dialog) {
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

quint64 id(QWidget *w)
{
    return quint64(w->winId());
}

QSize clientArea()
{
    return Form1->centralWidget()->size();
}

bool isActive(QWidget *w)
{
    return desktop->activeWindow() == id(w) && w->isActiveWindow();
}

// Whether a comes after b in the window manager's bottom-to-top stacking list.
bool isAbove(QWidget *a, QWidget *b)
{
    const QList<quint64> stack = desktop->windows(0, QStringLiteral("_NET_CLIENT_LIST_STACKING"));
    return stack.indexOf(id(a)) > stack.indexOf(id(b)) && stack.contains(id(b));
}

} // namespace

class TestBorderX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { watchEngineRefusals(); }

    void init()
    {
        m_fixture = std::make_unique<PlayerFixture>();
        QTRY_COMPARE(desktop->clientRect(id(Form1)).topLeft(), QPoint(587, 135));
    }

    void cleanup() { m_fixture.reset(); }

    void borderKeepsOuterRectangle()
    {
        const QRect before = desktop->outerRect(id(Form1));
        QCOMPARE(before.topLeft(), QPoint(587, 135));
        QCOMPARE(desktop->frameExtents(id(Form1)), QMargins());
        QCOMPARE(clientArea(), QSize(390, 238));

        Form3->Label7Click(); // "Toon"
        QTRY_VERIFY(desktop->frameExtents(id(Form1)) != QMargins());
        const QMargins frame = desktop->frameExtents(id(Form1));
        QVERIFY2(frame.top() > frame.bottom(), "no title bar in the frame");
        QTRY_COMPARE(desktop->outerRect(id(Form1)), before);
        QTRY_COMPARE(clientArea(), QSize(390 - frame.left() - frame.right(), 238 - frame.top() - frame.bottom()));
        // The window cannot be resized by its new frame.
        QCOMPARE(Form1->minimumSize(), Form1->maximumSize());
        QCOMPARE(Form1->size(), desktop->clientRect(id(Form1)).size());

        Form3->Label7Click(); // "Toon" again: nothing moves
        QTest::qWait(100);
        QCOMPARE(desktop->outerRect(id(Form1)), before);

        Form3->Label6Click(); // "Verberg"
        QTRY_COMPARE(desktop->frameExtents(id(Form1)), QMargins());
        QTRY_COMPARE(desktop->outerRect(id(Form1)), before);
        QTRY_COMPARE(clientArea(), QSize(390, 238));
        QCOMPARE(Form1->size(), desktop->clientRect(id(Form1)).size());
    }

    void framedWindowOffersMoveMinimizeAndClose()
    {
        Form3->Label7Click();
        QTRY_VERIFY(desktop->frameExtents(id(Form1)) != QMargins());
        QTRY_VERIFY(!desktop->atoms(id(Form1), QStringLiteral("_NET_WM_ALLOWED_ACTIONS")).isEmpty());
        const QStringList actions = desktop->atoms(id(Form1), QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
        for (const char *offered : { "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE" })
            QVERIFY2(actions.contains(QLatin1String(offered)), offered);
        for (const char *refused : { "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE" })
            QVERIFY2(!actions.contains(QLatin1String(refused)), refused);
        QCOMPARE(desktop->run(QStringLiteral("xdotool"), { QStringLiteral("getwindowname"), QString::number(id(Form1)) }).trimmed(),
            QStringLiteral("Zarvik ToNeKaStEeL"));
    }

    void stateSurvivesBorderChanges()
    {
        SoundServer sound;
        QString soundError;
        QVERIFY2(sound.start(&soundError), qPrintable(soundError));
        MediaFixtures media;
        QVERIFY2(media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 20), qPrintable(media.lastError()));
        const QString path = QFile::decodeName(media.path(QStringLiteral("tone.wav")));
        const QString recording = QFile::decodeName(media.path(QStringLiteral("heard.wav")));
        QVERIFY(sound.startRecording(recording));
        QElapsedTimer recorded;
        recorded.start();
        answerDialog(path);
        // The engine lies beside the player, not beside this test.
        Form1->MediaPlayer1->setMediaLayer(media::createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM)));
        try {
            Form1->openen1Click();
            Form1->playomleidingnormaalClick();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(Form1->MediaPlayer1->deviceState().isOpen());
        QTRY_COMPARE(Form1->Edit1->text(), path);
        QTRY_VERIFY(Form1->playomleidingnormaal->isEnabled());
        Form3->Label4Click(); // "Vuurrood"
        Form1->Edit1->setFocus();
        const auto device = Form1->MediaPlayer1->deviceState().deviceId();
        const TMPBtnSet bar = Form1->MediaPlayer1->autoEnabledButtons();

        for (auto toggle : { &TForm3::Label7Click, &TForm3::Label6Click, &TForm3::Label7Click }) {
            QSignalSpy ticks(Form1->Timer1, &QTimer::timeout);
            (Form3->*toggle)();
            QTRY_VERIFY(Form1->isVisible());
            // Two ticks of the status poll after the change.
            QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 5000);
            QCOMPARE(Form1->Edit1->text(), path);
            QCOMPARE(Form1->Edit1->color(), syscolors::clRed);
            QVERIFY(Form1->skin2->isVisible());
            QVERIFY(!Form1->skin1->isVisible());
            QVERIFY(!Form1->skin2->isEnabled());
            QVERIFY(Form1->playomleidingnormaal->isEnabled());
            QVERIFY(Form1->stopomleidingnormaal->isEnabled());
            QVERIFY(Form1->Timer1->isActive());
            QVERIFY(Form1->MediaPlayer1->deviceState().isOpen());
            QCOMPARE(Form1->MediaPlayer1->deviceState().deviceId(), device);
            QVERIFY(Form1->MediaPlayer1->autoEnabledButtons() == bar);
        }
        // The tone played on through every change, to the last second.
        const double seconds = recorded.elapsed() / 1000.0;
        QVERIFY(sound.stopRecording());
        // The recorder may start late by up to a second: measure well inside the file's end.
        const auto lastSecond = SoundServer::measure(recording, seconds - 2.5, 1.0);
        QVERIFY(lastSecond);
        QVERIFY2(lastSecond->rms > 0.05, qPrintable(QString::number(lastSecond->rms)));
        QVERIFY2(qAbs(lastSecond->frequency - 440) < 20, qPrintable(QString::number(lastSecond->frequency)));
    }

    void playerWindowActiveAndInFrontAfterChange()
    {
        Form1->Opties1Click();
        QTRY_VERIFY(isActive(Form3));
        // The options window overlaps the player window's place on a small move.
        Form3->move(600, 150);
        QTRY_VERIFY(isAbove(Form3, Form1));

        Form3->Label7Click();
        QTRY_VERIFY(isActive(Form1));
        QTRY_VERIFY(isAbove(Form1, Form3));
        QVERIFY(Form3->isVisible());

        Form1->Opties1Click();
        QTRY_VERIFY(isActive(Form3));
        QTRY_VERIFY(isAbove(Form3, Form1));
        Form3->Label6Click();
        QTRY_VERIFY(isActive(Form1));
        QTRY_VERIFY(isAbove(Form1, Form3));
    }

    void draggedByTitleBarThenHiddenStaysThere()
    {
        Form3->Label7Click();
        QTRY_VERIFY(desktop->frameExtents(id(Form1)) != QMargins());
        QTRY_COMPARE(desktop->outerRect(id(Form1)).topLeft(), QPoint(587, 135));
        const QRect outer = desktop->outerRect(id(Form1));
        const QMargins frame = desktop->frameExtents(id(Form1));

        // Press on the title bar, left of its buttons, and drag 60 right and 40 down.
        const QPoint grab = outer.topLeft() + QPoint(120, frame.top() / 2);
        const auto xdotool = [](QStringList args) { desktop->run(QStringLiteral("xdotool"), args); };
        xdotool({ QStringLiteral("mousemove"), QString::number(grab.x()), QString::number(grab.y()) });
        xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
        for (int step = 1; step <= 4; ++step)
            xdotool({ QStringLiteral("mousemove"), QString::number(grab.x() + 15 * step), QString::number(grab.y() + 10 * step) });
        xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
        const QRect moved = outer.translated(60, 40);
        QTRY_COMPARE(desktop->outerRect(id(Form1)), moved);

        Form3->Label6Click();
        QTRY_COMPARE(desktop->frameExtents(id(Form1)), QMargins());
        QTRY_COMPARE(desktop->outerRect(id(Form1)), moved);
        QTRY_COMPARE(clientArea(), QSize(390, 238));
    }

    void onlyThePlayerWindowIsOnTheTaskBar()
    {
        const QString state = QStringLiteral("_NET_WM_STATE");
        const QString skip = QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR");
        for (int round = 0; round < 2; ++round) {
            Form1->ZarvikMediaPlayer101Click();
            Form1->Opties1Click();
            QTRY_VERIFY(desktop->atoms(id(Form2), state).contains(skip));
            QTRY_VERIFY(desktop->atoms(id(Form3), state).contains(skip));
            Form2->close();
            Form3->close();
            QTRY_VERIFY(Form3->isHidden());
        }
        QVERIFY(!desktop->atoms(id(Form1), state).contains(skip));
        // Also once the player window has been given a frame and taken it away again.
        Form3->Label7Click();
        Form3->Label6Click();
        QTRY_COMPARE(desktop->frameExtents(id(Form1)), QMargins());
        QVERIFY(!desktop->atoms(id(Form1), state).contains(skip));
    }

    void minimizedOptionsWindowStaysMinimized()
    {
        Form1->Opties1Click();
        QTRY_VERIFY(isActive(Form3));
        Form3->showMinimized();
        QTRY_VERIFY(desktop->atoms(id(Form3), QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
        Form1->Opties1Click();
        QTest::qWait(300);
        QVERIFY(Form3->isMinimized());
        QVERIFY(desktop->atoms(id(Form3), QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
    }

private:
    std::unique_ptr<PlayerFixture> m_fixture;
};

int main(int argc, char **argv)
{
    X11Desktop x11;
    if (!x11.start()) {
        std::fprintf(stderr, "cannot start a private desktop: %s\n", qPrintable(x11.error()));
        return 1;
    }
    desktop = &x11;
    // ctest runs the tests on the offscreen platform; this one needs the real X server.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", x11.display());
    TApplication app(argc, argv);
    app.setTitle(QStringLiteral("ToNeKaStEeL"));
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestBorderX11 tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_border_x11.moc"
