// The options window and what it does to the player window: the three looks set the
// player window's controls as the look table says and nothing else, a look that is shown
// already changes nothing on screen, the red look's hot areas still take clicks through the
// red picture, and the options window's own controls (its keys, and closing and showing it
// again, are shared with the about window: test_dialogwindows). On the offscreen platform
// there are no frames, so a border change keeps the window's size as it is.

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "support/clientpixels.h"
#include "support/playerfixture.h"
#include "widgets/syscolors.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

using Handler = void (TForm3::*)();

using namespace clientpixels;

// The controls a look sets, and whether each is meant to be seen, in the table's order.
QList<QWidget *> lookControls()
{
    return { Form1->Image4, Form1->Image3, Form1->Edit1, Form1->Image1, Form1->Image2, Form1->playomleidingnormaal,
        Form1->stopomleidingnormaal, Form1->skin1, Form1->skin2, Form1->MediaPlayer1 };
}

// Every control of the player window's client area, with its Enabled.
QList<bool> enabledStates()
{
    QList<bool> states;
    for (QWidget *w : Form1->centralWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        states << w->isEnabled();
    return states;
}

// Counts the paint events of the player window's client area and everything on it.
class PaintCounter : public QObject {
public:
    PaintCounter()
    {
        Form1->centralWidget()->installEventFilter(this);
        for (QWidget *w : Form1->centralWidget()->findChildren<QWidget *>())
            w->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

QWidget *focused()
{
    return QApplication::focusWidget();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(Form3->windowHandle(), key, modifiers);
}

} // namespace

class TestOptionsWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { m_player = std::make_unique<PlayerFixture>(); }
    void cleanup() { m_player.reset(); }

    void looksSetTheTable_data()
    {
        QTest::addColumn<Handler>("handler");
        QTest::addColumn<QList<bool>>("visible");
        QTest::addColumn<QColor>("colour");
        // Image4, Image3, Edit1, Image1, Image2, play, stop, skin1, skin2, MediaPlayer1.
        QTest::newRow("Normaal") << &TForm3::Label2Click
                                 << QList<bool> { true, false, true, false, false, true, true, true, false, false }
                                 << syscolors::clActiveCaption();
        // "Klassiek" leaves the hidden text box in the colour it had: red, from the look before.
        QTest::newRow("Klassiek") << &TForm3::Label3Click
                                  << QList<bool> { false, false, false, true, true, false, false, false, false, true }
                                  << syscolors::clRed;
        QTest::newRow("Vuurrood") << &TForm3::Label4Click
                                  << QList<bool> { true, false, true, false, false, true, true, false, true, false }
                                  << syscolors::clRed;
    }

    void looksSetTheTable()
    {
        QFETCH(Handler, handler);
        QFETCH(QList<bool>, visible);
        QFETCH(QColor, colour);

        // The status poll has disabled the hot areas (no file chosen); skin2 is disabled by the layout.
        QTRY_VERIFY(!Form1->playomleidingnormaal->isEnabled());
        Form1->Timer1->stop();
        Form3->Label4Click();
        Form1->Image4Click(); // shows Image3, which every look hides again
        QVERIFY(Form1->Image3->isVisible());
        const QList<bool> enabled = enabledStates();
        const QString text = Form1->Edit1->text();

        (Form3->*handler)();

        const QList<QWidget *> controls = lookControls();
        for (int i = 0; i < controls.size(); ++i)
            QVERIFY2(controls[i]->isVisible() == visible[i], qPrintable(controls[i]->objectName()));
        QCOMPARE(Form1->Edit1->color(), colour);
        QCOMPARE(enabledStates(), enabled);
        QVERIFY(!Form1->skin2->isEnabled());
        QVERIFY(!Form1->stopomleidingnormaal->isEnabled());
        QCOMPARE(Form1->Edit1->text(), text);
        QVERIFY(Form1->Button1->isHidden());
        QVERIFY(Form1->Button2->isHidden());
        QCOMPARE(Form1->borderStyle(), TForm1::BorderStyle::None);
    }

    void redThenClassicThenNormalGivesTheColourBack()
    {
        Form3->Label4Click();
        QCOMPARE(Form1->Edit1->color(), syscolors::clRed);
        Form3->Label3Click();
        Form3->Label2Click();
        QCOMPARE(Form1->Edit1->color(), syscolors::clActiveCaption());
        QVERIFY(Form1->Edit1->isVisible());
    }

    void choosingWhatIsShownChangesNothing_data()
    {
        QTest::addColumn<Handler>("setUp");
        QTest::addColumn<Handler>("again");
        QTest::newRow("Normaal at start") << Handler(nullptr) << &TForm3::Label2Click;
        QTest::newRow("Klassiek twice") << &TForm3::Label3Click << &TForm3::Label3Click;
        QTest::newRow("Vuurrood twice") << &TForm3::Label4Click << &TForm3::Label4Click;
        QTest::newRow("Verberg at start") << Handler(nullptr) << &TForm3::Label6Click;
    }

    void choosingWhatIsShownChangesNothing()
    {
        QFETCH(Handler, setUp);
        QFETCH(Handler, again);
        Form1->Timer1->stop(); // the poll would repaint the hot areas on its first tick
        if (setUp)
            (Form3->*setUp)();
        QTest::qWait(50);
        const QImage before = clientImage();
        const QRect geometry = Form1->frameGeometry();
        const Qt::WindowFlags flags = Form1->windowFlags();
        PaintCounter paints;

        (Form3->*again)();
        QTest::qWait(100);

        QCOMPARE(paints.count, 0);
        QCOMPARE(Form1->frameGeometry(), geometry);
        QCOMPARE(Form1->windowFlags(), flags);
        QCOMPARE(clientImage(), before);
    }

    void redLookHotAreasTakeClicksThroughTheRedPicture()
    {
        Form1->Timer1->stop();
        Form3->Label4Click();
        QVERIFY(Form1->skin2->isVisible());
        // What the poll does once a file is chosen.
        Form1->playomleidingnormaal->setEnabled(true);
        Form1->stopomleidingnormaal->setEnabled(true);
        // Away first: a move to where the pointer already is changes no cursor.
        QTest::mouseMove(PlayerFixture::window(), PlayerFixture::clientPoint(200, 220));
        QCOMPARE(PlayerFixture::cursorAt(100, 158), Qt::PointingHandCursor);
        {
            ErrorBoxWatcher boxes;
            PlayerFixture::click(100, 158); // the play strip, under the red picture
            QTRY_COMPARE(boxes.texts(), QStringList { QStringLiteral("No MCI device open.") });
        }

        // Disabled hot areas let the click through to the window, which does nothing.
        Form1->playomleidingnormaal->setEnabled(false);
        ErrorBoxWatcher boxes;
        PlayerFixture::click(100, 158);
        QTest::qWait(200);
        QVERIFY(boxes.texts().isEmpty());
        QTest::mouseMove(PlayerFixture::window(), PlayerFixture::clientPoint(200, 220));
        QCOMPARE(PlayerFixture::cursorAt(100, 158), Qt::ArrowCursor);
    }

    void looksShowTheirPictures()
    {
        Form1->Timer1->stop();
        const QRect edit(200, 56, 113, 21);
        for (auto [handler, picture] : { std::pair { &TForm3::Label4Click, "skin-red.bmp" },
                 std::pair { &TForm3::Label2Click, "skin-blue.bmp" } }) {
            (Form3->*handler)();
            QCoreApplication::sendPostedEvents(); // the look's layout and focus changes, before the grab
            const QImage shown = clientImage();
            const QString diff = firstDifference(shown, art(picture), QPoint(48, 40), QRect(48, 40, 273, 150), edit);
            QVERIFY2(diff.isEmpty(), qPrintable(QLatin1String(picture) + QLatin1String(": ") + diff));
            QVERIFY(allSilver(shown, QRect(48, 190, 273, 3)));
            QVERIFY(allSilver(shown, QRect(321, 0, 69, 238)));
        }

        Form3->Label3Click();
        QCoreApplication::sendPostedEvents(); // the look's layout and focus changes, before the grab
        const QImage shown = clientImage();
        QVERIFY(firstDifference(shown, art("open.bmp"), QPoint(72, 96), QRect(72, 96, 100, 50)).isEmpty());
        QVERIFY(firstDifference(shown, art("exit.bmp"), QPoint(200, 96), QRect(200, 96, 100, 50)).isEmpty());
        QVERIFY(allSilver(shown, QRect(0, 0, 390, 96))); // no skin, no text box
        QVERIFY(allSilver(shown, QRect(48, 153, 273, 23)));
        // The media button bar below the pictures.
        QVERIFY(!allSilver(shown, QRect(56, 176, 262, 30)));
        QCOMPARE(shown.copy(56, 176, 262, 30), Form1->MediaPlayer1->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    void optionsWindowAsDesigned()
    {
        Form1->Opties1Click();
        QVERIFY(QTest::qWaitForWindowExposed(Form3));
        QCOMPARE(Form3->windowTitle(), QStringLiteral("Opties"));
        QCOMPARE(Form3->size(), QSize(272, 121));
        QCOMPARE(Form3->minimumSize(), Form3->maximumSize());
        QCOMPARE(Form3->frameGeometry().topLeft(), QPoint(714, 407));
        QVERIFY(!Form3->windowIcon().isNull());
        QVERIFY(!Form3->parentWidget());

        struct Expected {
            QWidget *control;
            QString caption;
            QPoint at;
            Qt::CursorShape cursor;
        };
        const Expected expected[] = {
            { Form3->Label1, QStringLiteral("Skin:"), { 16, 16 }, Qt::ArrowCursor },
            { Form3->Label2, QStringLiteral("Normaal"), { 72, 16 }, Qt::PointingHandCursor },
            { Form3->Label3, QStringLiteral("Klassiek"), { 72, 32 }, Qt::PointingHandCursor },
            { Form3->Label4, QStringLiteral("Vuurrood"), { 72, 48 }, Qt::PointingHandCursor },
            { Form3->BitBtn1, QStringLiteral("&OK"), { 168, 80 }, Qt::ArrowCursor },
            { Form3->Label5, QStringLiteral("Rand:"), { 16, 72 }, Qt::ArrowCursor },
            { Form3->Label6, QStringLiteral("Verberg"), { 72, 72 }, Qt::PointingHandCursor },
            { Form3->Label7, QStringLiteral("Toon"), { 72, 88 }, Qt::PointingHandCursor },
        };
        // Layout order is also the order from bottom to top.
        const QList<QWidget *> children = Form3->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(children.size(), 8);
        for (int i = 0; i < 8; ++i) {
            const Expected &e = expected[i];
            QCOMPARE(children[i], e.control);
            QCOMPARE(e.control->property("text").toString(), e.caption);
            QCOMPARE(e.control->pos(), e.at);
            QCOMPARE(e.control->cursor().shape(), e.cursor);
            // The choices take the focus from the keyboard only, so a click moves no focus.
            const bool choice = e.cursor == Qt::PointingHandCursor;
            QCOMPARE(e.control->focusPolicy(),
                e.control == Form3->BitBtn1 ? Qt::StrongFocus : choice ? Qt::TabFocus : Qt::NoFocus);
            QVERIFY(e.control->isVisible());
        }
        QCOMPARE(Form3->BitBtn1->size(), QSize(75, 25));
        QCOMPARE(Form3->BitBtn1->iconSize(), QSize(18, 18));
        QVERIFY(!Form3->BitBtn1->icon().pixmap(18, 18).isNull());
        // A label fills its rectangle with the window's colour, the colour of button faces.
        const QImage label = Form3->Label1->grab().toImage();
        QCOMPARE(QColor(label.pixel(label.width() - 1, label.height() - 1)), syscolors::clBtnFace());
        QTRY_VERIFY(Form3->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), Form3->BitBtn1);
    }

    void keyboardReachesEveryChoiceInOrder()
    {
        Form1->Opties1Click();
        QVERIFY(QTest::qWaitForWindowActive(Form3));
        QTRY_COMPARE(focused(), Form3->BitBtn1);

        const QList<QWidget *> order { Form3->Label2, Form3->Label3, Form3->Label4, Form3->Label6, Form3->Label7,
            Form3->BitBtn1 };
        for (QWidget *next : order) {
            press(Qt::Key_Tab);
            QCOMPARE(focused(), next);
            // What a screen reader reads of the focus (Qt tells it of each move).
            const QAccessible::State state = QAccessible::queryAccessibleInterface(next)->state();
            QVERIFY(state.focusable);
            QVERIFY(state.focused);
        }
        for (auto it = order.crbegin() + 1; it != order.crend(); ++it) {
            press(Qt::Key_Backtab);
            QCOMPARE(focused(), *it);
        }
        press(Qt::Key_Backtab);
        QCOMPARE(focused(), Form3->BitBtn1);

        // The arrows go round within a group and never leave it; they choose nothing.
        Form3->Label2->setFocus(Qt::TabFocusReason);
        const struct {
            Qt::Key key;
            QWidget *to;
        } moves[] = { { Qt::Key_Down, Form3->Label3 }, { Qt::Key_Right, Form3->Label4 }, { Qt::Key_Down, Form3->Label2 },
            { Qt::Key_Up, Form3->Label4 }, { Qt::Key_Left, Form3->Label3 } };
        for (const auto &move : moves) {
            press(move.key);
            QCOMPARE(focused(), move.to);
        }
        QVERIFY(Form1->skin1->isVisible()); // still "Normaal"
        Form3->Label7->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Down);
        QCOMPARE(focused(), Form3->Label6);
        press(Qt::Key_Left);
        QCOMPARE(focused(), Form3->Label7);
        QCOMPARE(Form1->borderStyle(), TForm1::BorderStyle::None);
    }

    void keysChooseTheFocusedChoice_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("border");
        QTest::newRow("Space on Vuurrood") << 3 << int(Qt::Key_Space) << "Vuurrood" << false;
        QTest::newRow("Enter on Klassiek") << 2 << int(Qt::Key_Return) << "Klassiek" << false;
        QTest::newRow("keypad Enter on Toon") << 5 << int(Qt::Key_Enter) << "Normaal" << true;
        QTest::newRow("Tab alone chooses nothing") << 3 << 0 << "Normaal" << false;
    }
    void keysChooseTheFocusedChoice()
    {
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(QString, look);
        QFETCH(bool, border);
        Form1->Opties1Click();
        QVERIFY(QTest::qWaitForWindowActive(Form3));
        QTRY_COMPARE(focused(), Form3->BitBtn1);
        for (int i = 0; i < tabs; ++i)
            press(Qt::Key_Tab);
        if (key)
            press(Qt::Key(key));
        const QString shown = Form1->MediaPlayer1->isVisible() ? "Klassiek" : Form1->skin2->isVisible() ? "Vuurrood" : "Normaal";
        QCOMPARE(shown, look);
        QCOMPARE(Form1->borderStyle() == TForm1::BorderStyle::Single, border);
        QVERIFY(Form3->isVisible()); // a choice leaves the window open, as a click does
    }

    void focusMarkOnlyWhenTheKeyboardMovedTheFocus()
    {
        Form1->Opties1Click();
        QVERIFY(QTest::qWaitForWindowActive(Form3));
        QTRY_COMPARE(focused(), Form3->BitBtn1);
        QCoreApplication::sendPostedEvents(); // the look's layout and focus changes, before the grab
        const QImage designed = Form3->grab().toImage();
        const QRect normaal = Form3->Label2->geometry();

        // Under the mouse: a click chooses and leaves the focus and the window's look alone.
        QTest::mouseClick(Form3->windowHandle(), Qt::LeftButton, {}, normaal.center());
        QCOMPARE(focused(), Form3->BitBtn1);
        QCOMPARE(Form3->grab().toImage(), designed);

        // From the keyboard: the focused choice carries a mark, only there.
        press(Qt::Key_Tab);
        QCOMPARE(focused(), Form3->Label2);
        const QImage marked = Form3->grab().toImage();
        QVERIFY(marked.copy(normaal) != designed.copy(normaal));
        // Elsewhere only the OK button, which no longer has the focus, differs.
        const auto without = [&](QImage image) {
            for (const QRect &r : { normaal, Form3->BitBtn1->geometry() }) {
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        image.setPixel(x, y, 0);
            }
            return image;
        };
        QCOMPARE(without(marked), without(designed));
        // The mark goes with the focus.
        press(Qt::Key_Backtab);
        QCOMPARE(focused(), Form3->BitBtn1);
        QCOMPARE(Form3->grab().toImage(), designed);
    }

    void borderWithoutWindowManagerKeepsTheSize()
    {
        const QRect outer = Form1->frameGeometry();
        Form1->Opties1Click();
        QTRY_VERIFY(Form3->isActiveWindow());
        Form3->Label7Click();
        QCOMPARE(Form1->borderStyle(), TForm1::BorderStyle::Single);
        const Qt::WindowFlags framed = Form1->windowFlags();
        QVERIFY(!(framed & Qt::FramelessWindowHint));
        QVERIFY(framed & Qt::WindowTitleHint);
        QVERIFY(framed & Qt::WindowMinimizeButtonHint);
        QVERIFY(framed & Qt::WindowCloseButtonHint);
        QVERIFY(!(framed & Qt::WindowMaximizeButtonHint));
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QTRY_COMPARE(Form1->frameGeometry(), outer);
        QCOMPARE(Form1->centralWidget()->size(), QSize(390, 238));
        QVERIFY(Form1->Timer1->isActive());
        QTRY_VERIFY(Form1->isActiveWindow());

        Form1->Opties1Click();
        QTRY_VERIFY(Form3->isActiveWindow());
        Form3->Label6Click();
        QCOMPARE(Form1->borderStyle(), TForm1::BorderStyle::None);
        QVERIFY(Form1->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QTRY_COMPARE(Form1->frameGeometry(), outer);
        QCOMPARE(Form1->centralWidget()->size(), QSize(390, 238));
        QTRY_VERIFY(Form1->isActiveWindow());
    }

private:
    std::unique_ptr<PlayerFixture> m_player;
};

TK_APP_TEST_MAIN(TestOptionsWindow)
#include "test_optionswindow.moc"
