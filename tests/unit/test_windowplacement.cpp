// The windows on any screen: the designed place whenever the whole window fits in the
// screen's available area, otherwise moved just enough to lie inside it, and the about and
// options windows apart from the others. Run on several screens (tests/CMakeLists.txt).

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "support/playerfixture.h"
#include "widgets/windowframe.h"
#include "widgets/windowsapart.h"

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

    void placeApart_data()
    {
        QTest::addColumn<QRect>("outer");
        QTest::addColumn<QList<QRect>>("keepClear");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected"); // (-1, -1): no place
        const QRect screen(0, 0, 640, 512);
        const QRect playerAt(250, 135, 390, 260);
        QTest::newRow("covers nothing: stays") << QRect(10, 10, 100, 100) << QList<QRect> { playerAt } << screen
                                               << QPoint(10, 10);
        QTest::newRow("touching is not covering") << QRect(150, 135, 100, 100) << QList<QRect> { playerAt } << screen
                                                  << QPoint(150, 135);
        QTest::newRow("over the player: the nearest side") << QRect(300, 300, 200, 100) << QList<QRect> { playerAt }
                                                           << screen << QPoint(300, 395);
        QTest::newRow("no room below: beside") << QRect(300, 300, 200, 150) << QList<QRect> { playerAt } << screen
                                               << QPoint(50, 300);
        QTest::newRow("beside two others") << QRect(300, 300, 200, 100)
                                           << QList<QRect> { playerAt, QRect(0, 400, 640, 112) } << screen
                                           << QPoint(50, 300);
        QTest::newRow("no room anywhere") << QRect(100, 100, 500, 300) << QList<QRect> { playerAt } << screen
                                          << QPoint(-1, -1);
    }
    void placeApart()
    {
        QFETCH(QRect, outer);
        QFETCH(QList<QRect>, keepClear);
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        const std::optional<QPoint> at = ::placeApart(outer, keepClear, available);
        QCOMPARE(at.value_or(QPoint(-1, -1)), expected);
        if (at) {
            const QRect placed(*at, outer.size());
            QVERIFY(available.contains(placed));
            for (const QRect &k : keepClear)
                QVERIFY(!placed.intersects(k));
        }
    }

    // The program's own windows on the screen this run has (see tests/CMakeLists.txt: the
    // designed 1024 x 768, 800 x 600, and 1280 x 1024 or 1024 x 768 at scale 2 and 1.5): each
    // lies wholly inside it; the player is pushed in from its designed place only as far as
    // needed; the about and options windows cover neither each other nor the player, where
    // there is room for that; and on the designed screen all three keep their designed places.
    void windowsLieInsideTheScreenAndApart()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        PlayerFixture player;
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        Form1->Opties1->trigger();
        Form1->ZarvikMediaPlayer101->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(Form3));
        QVERIFY(QTest::qWaitForWindowExposed(Form2));

        const QRect playerOuter = Form1->frameGeometry();
        QVERIFY(available.contains(playerOuter));
        QCOMPARE(playerOuter.topLeft(),
            QPoint(qMin(587, available.right() + 1 - playerOuter.width()), qMin(135, available.bottom() + 1 - playerOuter.height())));
        const QRect options = Form3->frameGeometry();
        const QRect about = Form2->frameGeometry();
        for (const QRect &outer : { options, about })
            QVERIFY(available.contains(outer));
        qInfo() << "screen" << available.size() << "player" << playerOuter << "options" << options << "about" << about;
        if (available.size() == QSize(1024, 768)) {
            QCOMPARE(playerOuter.topLeft(), QPoint(587, 135));
            QCOMPARE(options.topLeft(), QPoint(714, 407));
            QCOMPARE(about.topLeft(), QPoint(373, 445));
            return; // side by side as designed (the test platform's frames touch by two pixels)
        }
        QVERIFY(!options.intersects(about));
        // The painted play and stop buttons stay in sight.
        for (QWidget *area : { static_cast<QWidget *>(Form1->playomleidingnormaal), static_cast<QWidget *>(Form1->stopomleidingnormaal) }) {
            const QRect button(area->mapToGlobal(QPoint(0, 0)), area->size());
            QVERIFY(!options.intersects(button));
            QVERIFY(!about.intersects(button));
        }
        // From 800 x 600 up there is room for the three side by side.
        if (available.width() >= 800) {
            QVERIFY(!options.intersects(playerOuter));
            QVERIFY(!about.intersects(playerOuter));
        }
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
