// What the about and the options window share: shown from the player's menu with the
// focus on their one button, closed by that button's keys and hidden, never destroyed, so
// that the menu brings the same window back where it was left.

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "support/playerfixture.h"

#include <QAbstractButton>
#include <QTest>

namespace {

enum class Dialog { About, Options };

QWidget *window(Dialog d)
{
    return d == Dialog::About ? static_cast<QWidget *>(Form2) : static_cast<QWidget *>(Form3);
}

QAbstractButton *okButton(Dialog d)
{
    return d == Dialog::About ? static_cast<QAbstractButton *>(Form2->Button1)
                              : static_cast<QAbstractButton *>(Form3->BitBtn1);
}

// The player's menu item for the window.
void chooseInMenu(Dialog d)
{
    (d == Dialog::About ? Form1->ZarvikMediaPlayer101 : Form1->Opties1)->trigger();
}

} // namespace

Q_DECLARE_METATYPE(Dialog)

class TestDialogWindows : public QObject {
    Q_OBJECT
private slots:
    void init() { m_player = std::make_unique<PlayerFixture>(); }
    void cleanup() { m_player.reset(); }

    void keysThatClose_data()
    {
        QTest::addColumn<Dialog>("dialog");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("closes");
        const struct {
            const char *name;
            int key;
            Qt::KeyboardModifiers modifiers;
            bool closes;
        } keys[] = {
            { "Enter", Qt::Key_Return, {}, true },
            { "keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true },
            { "Space", Qt::Key_Space, {}, true },
            { "O", Qt::Key_O, {}, true },
            { "Alt+O", Qt::Key_O, Qt::AltModifier, true },
            { "Escape", Qt::Key_Escape, {}, false },
            { "X", Qt::Key_X, {}, false },
        };
        for (const auto &[dialog, name] : { std::pair { Dialog::About, "about" }, { Dialog::Options, "options" } }) {
            for (const auto &k : keys)
                QTest::addRow("%s, %s", name, k.name) << dialog << k.key << k.modifiers << k.closes;
        }
    }
    void keysThatClose()
    {
        QFETCH(Dialog, dialog);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, closes);
        chooseInMenu(dialog);
        QVERIFY(QTest::qWaitForWindowActive(window(dialog)));
        QTRY_COMPARE(QApplication::focusWidget(), okButton(dialog));

        QTest::keyClick(window(dialog)->windowHandle(), Qt::Key(key), modifiers);
        if (closes) {
            QTRY_VERIFY(window(dialog)->isHidden());
        } else {
            // Nothing to wait for: a key that does nothing. An animated click would have
            // hidden the window within 100 ms.
            QTest::qWait(300);
            QVERIFY(window(dialog)->isVisible());
        }
        QVERIFY(Form1->isVisible());
    }

    void closingHidesAndTheMenuBringsTheSameWindowBack_data()
    {
        QTest::addColumn<Dialog>("dialog");
        QTest::newRow("about") << Dialog::About;
        QTest::newRow("options") << Dialog::Options;
    }
    void closingHidesAndTheMenuBringsTheSameWindowBack()
    {
        QFETCH(Dialog, dialog);
        chooseInMenu(dialog);
        QVERIFY(QTest::qWaitForWindowActive(window(dialog)));
        QWidget *const shown = window(dialog);
        shown->move(300, 200);
        const QPoint moved = shown->frameGeometry().topLeft();
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
        QTRY_VERIFY(shown->isHidden());
        QVERIFY(Form1->isVisible());

        chooseInMenu(dialog);
        QVERIFY(QTest::qWaitForWindowActive(window(dialog)));
        QCOMPARE(window(dialog), shown);
        QCOMPARE(shown->frameGeometry().topLeft(), moved);
        // The menu item again while it is shown: still the one window, shown and active.
        Form1->activateWindow();
        QTRY_VERIFY(Form1->isActiveWindow());
        chooseInMenu(dialog);
        QTRY_VERIFY(shown->isActiveWindow());
        QCOMPARE(shown->frameGeometry().topLeft(), moved);
    }

private:
    std::unique_ptr<PlayerFixture> m_player;
};

TK_APP_TEST_MAIN(TestDialogWindows)
#include "test_dialogwindows.moc"
