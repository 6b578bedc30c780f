// The about window: its logo, name and version, shown from the player's menu and hidden,
// never destroyed, by its button and keys.

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "support/playerfixture.h"

#include <QTest>

class TestAboutWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { m_player = std::make_unique<PlayerFixture>(); }
    void cleanup() { m_player.reset(); }

    void layout()
    {
        QCOMPARE(Form2->windowTitle(), QStringLiteral("Zarvik ToNeKaStEeL"));
        QCOMPARE(Form2->size(), QSize(339, 181));
        QCOMPARE(Form2->Label1->text(), QStringLiteral("Zarvik ToNeKaStEeL"));
        QCOMPARE(Form2->Label2->text(), QStringLiteral("Version 2.0"));
        QCOMPARE(Form2->Button1->text(), QStringLiteral("&OK"));
        QCOMPARE(Form2->Label1->pos(), QPoint(40, 80));
        QCOMPARE(Form2->Label2->pos(), QPoint(40, 104));
        QCOMPARE(Form2->Button1->geometry(), QRect(240, 136, 75, 25));
        // The labels take the size of their text in the font actually used.
        QCOMPARE(Form2->Label1->size(), Form2->Label1->fontMetrics().size(0, Form2->Label1->text()));
        QCOMPARE(Form2->Button1->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        for (QWidget *w : { static_cast<QWidget *>(Form2->Image1), static_cast<QWidget *>(Form2->Label1),
                 static_cast<QWidget *>(Form2->Label2) })
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }

    void logoShowsItsTopLeftPart()
    {
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        const QImage shown = Form2->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage logo = QImage(QStringLiteral(":/art/about-logo.bmp")).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < 73; ++y)
            for (int x = 0; x < 161; ++x)
                QCOMPARE(shown.pixel(x, y), logo.pixel(x, y));
        // Below and right of the control the window's own colour shows.
        const QRgb face = Form2->palette().color(QPalette::Window).rgb();
        QCOMPARE(shown.pixel(10, 74), face);
        QCOMPARE(shown.pixel(162, 10), face);
    }

    void menuShowsTheOneWindowWhereItWasLeft()
    {
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowActive(Form2));
        QCOMPARE(QApplication::focusWidget(), Form2->Button1);
        Form2->move(400, 300);
        const QPoint moved = Form2->pos();
        Form2->Button1->click();
        QVERIFY(Form2->isHidden());
        QVERIFY(Form1->isVisible());
        TForm2 *before = Form2;
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowActive(Form2));
        QCOMPARE(Form2, before);
        QCOMPARE(Form2->pos(), moved);
        // Choosing it again while shown keeps it shown and active.
        Form1->activateWindow();
        Form1->ZarvikMediaPlayer101->trigger();
        QTRY_COMPARE(QApplication::activeWindow(), Form2);
    }

    void keysThatClose_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
        QTest::newRow("O") << int(Qt::Key_O) << int(Qt::NoModifier) << true;
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
        QTest::newRow("X") << int(Qt::Key_X) << int(Qt::NoModifier) << false;
    }
    void keysThatClose()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, closes);
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowActive(Form2));
        QTest::keyClick(Form2->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (closes)
            QTRY_VERIFY(Form2->isHidden());
        else {
            QTest::qWait(300); // an animated click would take 100 ms
            QVERIFY(Form2->isVisible());
        }
        QVERIFY(Form1->isVisible());
    }

private:
    std::unique_ptr<PlayerFixture> m_player;
};

TK_APP_TEST_MAIN(TestAboutWindow)
#include "test_aboutwindow.moc"
