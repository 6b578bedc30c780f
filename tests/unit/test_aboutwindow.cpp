// The about window: its logo, name and version. How it is shown, closed and shown again
// is shared with the options window (test_dialogwindows).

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

private:
    std::unique_ptr<PlayerFixture> m_player;
};

TK_APP_TEST_MAIN(TestAboutWindow)
#include "test_aboutwindow.moc"
