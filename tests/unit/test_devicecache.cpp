// Where a device stands between the engine's words: reckoned on while it plays, but only
// once two words have found it moving, never further than a short way past the last word
// nor past its length, and never back without a jump; and what each word tells the watcher.
// (The engine itself is in tests/integration/test_enginemedialayer.cpp.)

#include "media/client/devicecache.h"

#include <QtTest>

#include <thread>

using namespace media;
using std::chrono::milliseconds;

class TestDeviceCache : public QObject {
    Q_OBJECT
private slots:
    void wordsTellTheWatcherWhatChanged_data();
    void wordsTellTheWatcherWhatChanged();
    void playingIsReckonedOnWithinBounds();
    void theHeardSoundNeverGoesBack();
    void aLostEngineLeavesDevicesWhereTheyStood();
};

namespace {

constexpr DeviceId kId = 7;

engine::Standing at(Mode mode, std::int64_t position, std::int64_t length = 0)
{
    return { mode, position, length };
}

// A cache with one device open in the engine, and what its watcher was told.
struct Fixture {
    std::optional<std::int64_t> heard;
    DeviceCache cache { [this](DeviceId) { return heard; } };
    QObject context;
    std::vector<unsigned> told;

    Fixture()
    {
        Device device;
        device.engineId = 1;
        device.path = "/music/a.ogg";
        cache.add(kId, device);
        cache.watch({ &context, [this](DeviceId id, unsigned changed) {
                         QCOMPARE(id, kId);
                         told.push_back(changed);
                     } });
    }

    Device &device() { return *cache.find(kId); }
    std::int64_t position() { return cache.positionOf(kId, device()); }
    DeviceCache::Noted note(const engine::Standing &word, bool jumped = false) { return cache.noteWhereItStands(device(), word, jumped); }
    std::vector<unsigned> heardSince()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(told, {});
    }
};

void sleepFor(milliseconds time)
{
    std::this_thread::sleep_for(time);
}

} // namespace

void TestDeviceCache::wordsTellTheWatcherWhatChanged_data()
{
    QTest::addColumn<engine::Standing>("before");
    QTest::addColumn<engine::Standing>("word");
    QTest::addColumn<bool>("jumped");
    QTest::addColumn<unsigned>("changes");
    QTest::addColumn<bool>("stoppedPlaying");

    QTest::newRow("starts playing") << at(Mode::Stopped, 0, 5000) << at(Mode::Playing, 0, 5000) << false << changes::Mode << false;
    QTest::newRow("plays on") << at(Mode::Playing, 1000, 5000) << at(Mode::Playing, 1100, 5000) << false << 0u << false;
    QTest::newRow("a command moved it") << at(Mode::Playing, 1000, 5000) << at(Mode::Playing, 1100, 5000) << true << changes::Jump << false;
    QTest::newRow("far from the reckoning") << at(Mode::Playing, 1000, 5000) << at(Mode::Playing, 2500, 5000) << false << changes::Jump << false;
    QTest::newRow("a second off is no jump") << at(Mode::Paused, 1000, 5000) << at(Mode::Stopped, 0, 5000) << false << changes::Mode << false;
    QTest::newRow("ended by itself") << at(Mode::Playing, 4900, 5000) << at(Mode::Stopped, 5000, 5000) << false << changes::Mode << true;
    QTest::newRow("length learnt") << at(Mode::Stopped, 0, 0) << at(Mode::Stopped, 0, 5000) << false << changes::Length << false;
    QTest::newRow("unknown length keeps the known") << at(Mode::Stopped, 0, 5000) << at(Mode::Stopped, 0, 0) << false << 0u << false;
}

void TestDeviceCache::wordsTellTheWatcherWhatChanged()
{
    QFETCH(engine::Standing, before);
    QFETCH(engine::Standing, word);
    QFETCH(bool, jumped);
    QFETCH(unsigned, changes);
    QFETCH(bool, stoppedPlaying);

    Fixture f;
    f.note(before, true);
    f.heardSince();
    const DeviceCache::Noted noted = f.note(word, jumped);
    QVERIFY(noted.told);
    QCOMPARE(noted.stoppedPlaying, stoppedPlaying);
    const std::vector<unsigned> told = f.heardSince();
    QCOMPARE(told, changes ? std::vector<unsigned> { changes } : std::vector<unsigned> {});
    QCOMPARE(f.device().length, word.length > 0 ? word.length : before.length);

    // A word that says nothing of where it stands is not taken in.
    QVERIFY(!f.note({}).told);
    QVERIFY(f.heardSince().empty());
}

void TestDeviceCache::playingIsReckonedOnWithinBounds()
{
    Fixture f;
    // The first word of a play: the stream may not have started, so nothing is reckoned.
    f.note(at(Mode::Playing, 1000, 10000));
    sleepFor(milliseconds(100));
    QCOMPARE(f.position(), 1000);

    // A second word finds it further on: from then on it runs with the clock, but no more
    // than two state intervals past the last word.
    f.note(at(Mode::Playing, 1250, 10000));
    sleepFor(milliseconds(100));
    const std::int64_t reckoned = f.position();
    QVERIFY2(reckoned >= 1350 && reckoned <= 1750, qPrintable(QString::number(reckoned)));
    sleepFor(milliseconds(2 * ipc::kStateIntervalMs + 100));
    QCOMPARE(f.position(), 1250 + 2 * ipc::kStateIntervalMs);

    // A word short of the reckoning (the sound started late) holds it where it was shown.
    const std::int64_t shown = f.position();
    f.heardSince();
    f.note(at(Mode::Playing, 1300, 10000));
    QCOMPARE(f.position(), shown);
    QVERIFY(f.heardSince().empty());

    // Nor does it run past the end.
    f.note(at(Mode::Playing, 9900, 10000), true);
    f.note(at(Mode::Playing, 9950, 10000));
    sleepFor(milliseconds(200));
    QCOMPARE(f.position(), 10000);

    // Paused, it stands where the word says, even behind what was shown.
    f.note(at(Mode::Paused, 9960, 10000));
    QCOMPARE(f.position(), 9960);
}

void TestDeviceCache::theHeardSoundNeverGoesBack()
{
    Fixture f;
    f.note(at(Mode::Playing, 1000, 3000));
    f.device().soundFrom = 1000;
    f.heard = 500;
    QCOMPARE(f.position(), 1500);
    // The server's count may be told a little behind its reckoning.
    f.heard = 300;
    QCOMPARE(f.position(), 1500);
    f.heard = 5000;
    QCOMPARE(f.position(), 3000);
    // A device the engine lost plays no sound: its last word counts.
    f.device().engineId = 0;
    f.heard = 100;
    QCOMPARE(f.position(), 3000);
}

void TestDeviceCache::aLostEngineLeavesDevicesWhereTheyStood()
{
    Fixture f;
    Device stopped;
    stopped.engineId = 2;
    f.cache.add(kId + 1, stopped);
    f.note(at(Mode::Playing, 1000, 10000));
    f.note(at(Mode::Playing, 1250, 10000));
    f.heardSince();
    sleepFor(milliseconds(100));
    const std::int64_t reckoned = f.position();

    f.cache.markAllLost();
    QCOMPARE(f.device().engineId, DeviceId(0));
    QCOMPARE(f.device().mode, Mode::Stopped);
    QVERIFY(f.device().position >= reckoned);
    sleepFor(milliseconds(100));
    QCOMPARE(f.position(), f.device().position);
    // Only the one that was playing changed its mode (the other's watcher is told of kId only).
    QCOMPARE(f.heardSince(), std::vector<unsigned> { changes::Mode });
    QCOMPARE(f.cache.find(kId + 1)->engineId, DeviceId(0));
}

QTEST_GUILESS_MAIN(TestDeviceCache)
#include "test_devicecache.moc"
