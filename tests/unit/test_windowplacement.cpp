// The windows on any screen: the designed place whenever the whole window fits in the
// screen's available area, otherwise moved just enough to lie inside it. Run on a screen of
// 1280 x 1024 at scale factor 2 (640 x 512 for the program), too small for every window's
// designed place.

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "support/playerfixture.h"
#include "widgets/windowframe.h"

#include <QScreen>
#include <QTest>

#include <memory>

class TestWindowPlacement : public QObject {
    Q_OBJECT
private slots:
    void placeInside_data()
    {
        QTest::addColumn<QRect>("outer");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1024, 768);
        const QRect panel(0, 24, 1024, 744); // a panel takes the top 24 rows
        QTest::newRow("fits") << QRect(587, 135, 390, 260) << screen << QPoint(587, 135);
        QTest::newRow("fits exactly at the corner") << QRect(634, 508, 390, 260) << screen << QPoint(634, 508);
        QTest::newRow("one pixel over on the right") << QRect(635, 135, 390, 260) << screen << QPoint(634, 135);
        QTest::newRow("over the bottom") << QRect(100, 600, 390, 260) << screen << QPoint(100, 508);
        QTest::newRow("over both far edges") << QRect(900, 700, 390, 260) << screen << QPoint(634, 508);
        QTest::newRow("left of the area") << QRect(-50, 135, 390, 260) << screen << QPoint(0, 135);
        QTest::newRow("under a panel") << QRect(587, 10, 390, 260) << panel << QPoint(587, 24);
        QTest::newRow("taller than the area") << QRect(10, 10, 300, 900) << panel << QPoint(10, 24);
        QTest::newRow("wider than the area") << QRect(200, 10, 1100, 200) << screen << QPoint(0, 10);
        QTest::newRow("second screen") << QRect(1500, 700, 390, 260) << QRect(1024, 0, 800, 600)
                                       << QPoint(1434, 340);
    }
    void placeInside()
    {
        QFETCH(QRect, outer);
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        QCOMPARE(::placeInside(outer, available), expected);
    }

    // The program's own windows on the small screen: each lies wholly inside it, pushed in
    // from its designed place only as far as needed.
    void windowsLieInsideTheSmallScreen()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(available.size(), QSize(640, 512));
        PlayerFixture player;
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        Form1->Opties1->trigger();
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(Form3));
        QVERIFY(QTest::qWaitForWindowExposed(Form2));

        struct Case {
            QWidget *window;
            QPoint designed;
        };
        for (const Case &c : { Case { Form1, { 587, 135 } }, Case { Form2, { 373, 445 } }, Case { Form3, { 714, 407 } } }) {
            const QRect outer = c.window->frameGeometry();
            QVERIFY2(available.contains(outer), qPrintable(c.window->objectName()));
            // Moved just enough: the edge it went past now touches the screen's edge, and
            // the direction it did not need to move in is the designed one.
            const QPoint expected(qMin(c.designed.x(), available.right() + 1 - outer.width()),
                qMin(c.designed.y(), available.bottom() + 1 - outer.height()));
            QCOMPARE(outer.topLeft(), expected);
        }
        // The player's designed row fits, so only its column moved.
        QCOMPARE(Form1->frameGeometry().topLeft(), QPoint(640 - 390, 135));
    }

    // A window moved by the user and shown again stays where the user left it: only the first
    // show takes the designed place.
    void onlyTheFirstShowPlaces()
    {
        PlayerFixture player;
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        Form2->move(20, 30);
        Form2->close();
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        QCOMPARE(Form2->frameGeometry().topLeft(), QPoint(20, 30));
    }
};

TK_APP_TEST_MAIN(TestWindowPlacement)
#include "test_windowplacement.moc"
