// The player's border with its engine: an engine that greets as it should and then says
// what no working engine says (numbers out of their range, texts that are no text, messages
// of no kind, descriptors nobody asked for, more than anything could need) or stops reading
// what it is sent is lost and replaced, the log says which rule it broke, the window is never
// held past the call's deadline, and the next engine serves. So is one that misuses what the
// messages do not carry: its sound ring's wake-ups (made to wait, or sent without end), its
// standard error (written without end), its own process (ended while a child it forked
// holds its socket). The engines are the fake engine program (tests/support/fakeengine.cpp)
// in its hostile modes, against the real client and a private sound server.

#include "media/client/enginemedialayer.h"
#include "support/engineprocesses.h"
#include "support/refusedcalls.h"
#include "support/soundserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

using namespace media;

namespace {

// Where the engine breaks the rules: in its answer to the open, to the play (the player
// waits for it), after it has answered the play (the player is idle), or by reading nothing.
enum class When { Open, Play, AfterPlay, Unread };

// The deadlines of the player, shortened: a row that waits for one costs the whole of it.
constexpr std::chrono::milliseconds kCall { 1000 };
// Wide: the fault is a wait without end.
constexpr qint64 kSlackMs = 1500;

// The CPU time this process has used so far, every thread's (the sound output's too).
qint64 cpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// A process that has ended: gone, or a zombie nobody has collected yet (dead all the same).
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

} // namespace

Q_DECLARE_METATYPE(When)

class TestEngineBorder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void brokenEngineIsLostAndReplaced_data();
    void brokenEngineIsLostAndReplaced();

    void blockedWakesHoldUpNothing();
    void unansweredClosesHoldUpTheEnd();
    void forkingEngineIsLostAtItsEnd();
    void floodCostsLittle_data();
    void floodCostsLittle();

private:
    // The engines started so far, by their process numbers.
    QList<qint64> starts() const;
    // What follows `word` in the fake engines' log lines that start with it.
    QList<QByteArray> logged(const QByteArray &word) const;
    // Opens the test's file and plays it: the device, or 0.
    DeviceId openAndPlay();

    SoundServer m_server;
    QTemporaryDir m_dir;
    QByteArray m_file;
    QByteArray m_starts;
    std::unique_ptr<MediaLayer> m_layer;
    std::unique_ptr<QObject> m_receiver;
};

void TestEngineBorder::initTestCase()
{
    watchEngineRefusals();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(m_dir.isValid());
    m_file = QFile::encodeName(m_dir.filePath(QStringLiteral("film.avi")));
    QFile file(QString::fromLocal8Bit(m_file));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\0'));
    file.close();
    m_starts = QFile::encodeName(m_dir.filePath(QStringLiteral("starts")));
    keepEngineLog();
}

void TestEngineBorder::init()
{
    QFile::remove(QString::fromLocal8Bit(m_starts));
    qputenv("TK_FAKE_ENGINE_LOG", m_starts);
    EngineDeadlines deadlines;
    deadlines.open = kCall;
    deadlines.command = kCall;
    m_layer = createEngineMediaLayer(QStringLiteral(TK_FAKE_ENGINE_PROGRAM), deadlines);
    m_receiver = std::make_unique<QObject>();
    engineLog().clear();
}

void TestEngineBorder::cleanup()
{
    m_layer.reset();
    m_receiver.reset();
    qunsetenv("TK_FAKE_ENGINE");
    qunsetenv("TK_FAKE_ENGINE_LOG");
    // No engine outlives its layer, nor anything an engine started. (One that the layer
    // killed but could not collect within its last moments, as on a busy machine, is left a
    // zombie: dead all the same.)
    for (qint64 pid : starts())
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 3000);
    for (const QByteArray &pid : logged("forked "))
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid.toLongLong()), 3000);
}

QList<QByteArray> TestEngineBorder::logged(const QByteArray &word) const
{
    QList<QByteArray> found;
    QFile log(QString::fromLocal8Bit(m_starts));
    if (!log.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.startsWith(word))
            found.append(line.mid(word.size()));
    }
    return found;
}

QList<qint64> TestEngineBorder::starts() const
{
    QList<qint64> pids;
    for (const QByteArray &pid : logged("started "))
        pids.append(pid.toLongLong());
    return pids;
}

DeviceId TestEngineBorder::openAndPlay()
{
    const OpenResult opened = m_layer->open(m_file);
    if (opened.error != errors::None)
        return 0;
    return m_layer->play(opened.id, std::nullopt, {}) == errors::None ? opened.id : 0;
}

void TestEngineBorder::brokenEngineIsLostAndReplaced_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<When>("when");
    QTest::addColumn<QString>("rule");

    QTest::newRow("device id beyond 16 bits") << QByteArray("device65537") << When::Open
                                              << QStringLiteral("an answer: an open gave device 65537, outside 1 to 65535");
    QTest::newRow("negative length") << QByteArray("negativelength") << When::Open << QStringLiteral("a length of -5 ms");
    QTest::newRow("capability flag not 0 or 1") << QByteArray("badcapability") << When::Open << QStringLiteral("capability 0 of 2");
    QTest::newRow("device type out of its enum") << QByteArray("baddevicetype") << When::Open << QStringLiteral("capability 4 of 99");
    QTest::newRow("sound the ring cannot carry") << QByteArray("badrate") << When::Open
                                                 << QStringLiteral("sound of 1000000 Hz in 2 channels");

    QTest::newRow("state for a device never given") << QByteArray("unknowndevice") << When::Play
                                                    << QStringLiteral("a state: for device 7, which it was never given");
    QTest::newRow("position INT64_MIN") << QByteArray("positionmin") << When::Play
                                        << QStringLiteral("a position of -9223372036854775808 ms");
    QTest::newRow("position past the length") << QByteArray("pastlength") << When::Play
                                              << QStringLiteral("a position of 20000 ms past the length of 10000 ms");
    QTest::newRow("mode out of its enum") << QByteArray("badmode") << When::Play << QStringLiteral("a state: mode 9, which is none");
    QTest::newRow("title not UTF-8") << QByteArray("badutf8") << When::Play << QStringLiteral("a title that is not UTF-8");
    QTest::newRow("title with a control character") << QByteArray("controltitle") << When::Play
                                                    << QStringLiteral("a title with the control character U+0007");
    QTest::newRow("title overlong") << QByteArray("longtitle") << When::Play << QStringLiteral("a title of 5000 bytes, more than 1024");
    QTest::newRow("packet longer than any message") << QByteArray("oversized") << When::Play
                                                    << QStringLiteral("a packet longer than the longest message");
    QTest::newRow("message of unknown kind") << QByteArray("unknownkind") << When::Play << QStringLiteral("a message of unknown kind 9");
    QTest::newRow("error code out of its enum") << QByteArray("baderror") << When::Play << QStringLiteral("error code 999, which is none");
    QTest::newRow("cause out of its enum") << QByteArray("badcause") << When::Play << QStringLiteral("cause 99, which is none");
    QTest::newRow("descriptors nobody asked for") << QByteArray("descriptors") << When::Play
                                                  << QStringLiteral("a descriptor sent with a message");
    QTest::newRow("flood while a call waits") << QByteArray("floodcall") << When::Play << QStringLiteral("a flood: more than 500");

    QTest::newRow("flood while idle") << QByteArray("floodidle") << When::AfterPlay << QStringLiteral("a flood: more than 500");
    QTest::newRow("notice result out of its enum") << QByteArray("badresult") << When::AfterPlay
                                                   << QStringLiteral("a notice: result 9, which is none");
    QTest::newRow("notice for a token never given") << QByteArray("strangetoken") << When::AfterPlay
                                                    << QStringLiteral("a notice: for token 1001, which it was never given");

    QTest::newRow("engine that stops reading") << QByteArray("deaf") << When::Unread
                                               << QStringLiteral("could not be sent stop within");
}

void TestEngineBorder::brokenEngineIsLostAndReplaced()
{
    QFETCH(QByteArray, mode);
    QFETCH(When, when);
    QFETCH(QString, rule);
    qputenv("TK_FAKE_ENGINE", mode);

    // The longest the event loop went without a turn while the player was idle.
    QElapsedTimer sinceTurn;
    qint64 longestHeld = 0;
    QTimer turns;
    turns.setInterval(10);
    connect(&turns, &QTimer::timeout, this, [&] {
        longestHeld = std::max(longestHeld, sinceTurn.restart());
    });

    QElapsedTimer took;
    ErrorCode lost = errors::None;
    DeviceId id = 0;
    if (when == When::Open) {
        took.start();
        const OpenResult opened = m_layer->open(m_file);
        QCOMPARE(opened.id, DeviceId(0));
        lost = opened.error;
    } else {
        const OpenResult opened = m_layer->open(m_file);
        QCOMPARE(opened.error, errors::None);
        id = opened.id;
        Notify notify { m_receiver.get(), [](DeviceId, NotifyResult) {} };
        took.start();
        if (when == When::Play) {
            lost = m_layer->play(id, std::nullopt, notify);
        } else if (when == When::AfterPlay) {
            QCOMPARE(m_layer->play(id, std::nullopt, notify), errors::None);
            sinceTurn.start();
            turns.start();
            QTRY_VERIFY_WITH_TIMEOUT(!engineLog().filter(QStringLiteral("was dropped")).isEmpty(), 5000);
            turns.stop();
            lost = errors::EngineCrashed;
        } else {
            // Each stop is answered at once; the requests pile up in the engine's socket until
            // it is full, and the stop that finds it so waits no longer than its deadline.
            for (int call = 0; call < 100000 && lost == errors::None; ++call) {
                took.start();
                lost = m_layer->stop(id);
            }
        }
    }
    const qint64 held = took.elapsed();

    QCOMPARE(lost, when == When::Unread ? errors::EngineHung : errors::EngineCrashed);
    QVERIFY2(held <= kCall.count() + kSlackMs, qPrintable(QString::number(held)));
    QVERIFY2(longestHeld <= kSlackMs, qPrintable(QString::number(longestHeld)));
    const QStringList dropped = engineLog().filter(rule);
    QVERIFY2(dropped.size() == 1, qPrintable(engineLog().join(QLatin1Char('\n'))));
    if (when != When::Unread)
        QVERIFY2(dropped.first().contains(QStringLiteral("was dropped: ")), qPrintable(dropped.first()));
    if (id != 0)
        QCOMPARE(m_layer->status(id, StatusItem::Mode).value, std::int64_t(Mode::Stopped));

    // Gone, and nothing but the rule is told of its end.
    const QList<qint64> first = starts();
    QCOMPARE(first.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(first.first())), 3000);
    QVERIFY2(engineLog().filter(QStringLiteral("ended")).isEmpty(), qPrintable(engineLog().join(QLatin1Char('\n'))));

    // The next open starts a new engine, a good one, which serves.
    qputenv("TK_FAKE_ENGINE", "good");
    const OpenResult next = m_layer->open(m_file);
    QCOMPARE(next.error, errors::None);
    QCOMPARE(m_layer->status(next.id, StatusItem::Length).value, std::int64_t(10000));
    QCOMPARE(m_layer->capability(next.id, CapabilityItem::DeviceType).value, std::int64_t(DeviceType::WaveAudio));
    QCOMPARE(m_layer->close(next.id), errors::None);
    QCOMPARE(starts().size(), 2);
}

void TestEngineBorder::blockedWakesHoldUpNothing()
{
    // The engine makes its ends of the ring's wake-ups wait and asks for space without end:
    // whatever that does to its ends, the player's sound output goes on, the next play has a
    // stream at the server at once, and the layer goes at once.
    qputenv("TK_FAKE_ENGINE", "blockwakes");
    const DeviceId id = openAndPlay();
    QVERIFY(id != 0);
    QTRY_VERIFY_WITH_TIMEOUT(!logged("attacked").isEmpty(), 5000);
    QCOMPARE(m_layer->stop(id), errors::None);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.playbackStreams(), 0, 2000);

    QElapsedTimer took;
    took.start();
    QCOMPARE(m_layer->play(id, std::nullopt, {}), errors::None);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.playbackStreams(), 1, 2000);
    const qint64 sounding = took.elapsed();
    QVERIFY2(sounding < 2000, qPrintable(QString::number(sounding)));

    took.start();
    m_layer.reset();
    const qint64 gone = took.elapsed();
    qInfo("the next play's stream after %lld ms; the layer gone in %lld ms", sounding, gone);
    QVERIFY2(gone < 1000, qPrintable(QString::number(gone)));
    QCOMPARE(starts().size(), 1);
}

void TestEngineBorder::unansweredClosesHoldUpTheEnd()
{
    // An engine that answers no close keeps the layer's end waiting no longer than a
    // second, at the player's own deadlines, however many devices it holds.
    qputenv("TK_FAKE_ENGINE", "noclose");
    m_layer = createEngineMediaLayer(QStringLiteral(TK_FAKE_ENGINE_PROGRAM));
    for (int device = 0; device < 3; ++device)
        QCOMPARE(m_layer->open(m_file).error, errors::None);
    QElapsedTimer took;
    took.start();
    m_layer.reset();
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    QVERIFY2(!engineLog().filter(QStringLiteral("did not answer close within 500 ms")).isEmpty(),
        qPrintable(engineLog().join(QLatin1Char('\n'))));
}

void TestEngineBorder::forkingEngineIsLostAtItsEnd()
{
    // The engine answers the open, forks and ends; its child holds its socket and would
    // serve on. The engine's end is its loss, logged at once, and its child goes with it.
    qputenv("TK_FAKE_ENGINE", "forkaway");
    QElapsedTimer took;
    took.start();
    const OpenResult opened = m_layer->open(m_file);
    QCOMPARE(opened.error, errors::None);
    const QString end = QStringLiteral("the engine (pid %1) ended with exit code 0").arg(starts().value(0));
    QTRY_VERIFY_WITH_TIMEOUT(!engineLog().filter(end).isEmpty(), 1000);
    qInfo("the end logged %lld ms after the open began", took.elapsed());
    QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
    const QList<QByteArray> forked = logged("forked ");
    QCOMPARE(forked.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(ended(forked.first().toLongLong()), 1000);

    // The next command starts a new engine, which serves.
    qputenv("TK_FAKE_ENGINE", "good");
    QCOMPARE(m_layer->play(opened.id, std::nullopt, {}), errors::None);
    QCOMPARE(starts().size(), 2);
    QCOMPARE(m_layer->status(opened.id, StatusItem::Mode).value, std::int64_t(Mode::Playing));
}

void TestEngineBorder::floodCostsLittle_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("rule");
    QTest::newRow("data wake-ups without data")
        << QByteArray("wakeflood") << QStringLiteral("wake-ups of the sound ring that brought no sound: more than 50 within 1000 ms");
    QTest::newRow("standard error in short lines")
        << QByteArray("stderrlines") << QStringLiteral("standard error: more than 65536 bytes within 1000 ms");
    QTest::newRow("standard error in one endless line")
        << QByteArray("stderrline") << QStringLiteral("standard error: more than 65536 bytes within 1000 ms");
}

void TestEngineBorder::floodCostsLittle()
{
    // An engine that floods what the border does not count costs the player little before
    // it is dropped, with the rule named, and the next engine serves.
    QFETCH(QByteArray, mode);
    QFETCH(QString, rule);
    qputenv("TK_FAKE_ENGINE", mode);
    const DeviceId id = openAndPlay();
    QVERIFY(id != 0);
    QElapsedTimer since;
    since.start();
    const qint64 before = cpuMs();
    const QString dropped = QStringLiteral("was dropped: ") + rule;
    QTRY_VERIFY_WITH_TIMEOUT(!engineLog().filter(dropped).isEmpty(), 5000);
    const qint64 droppedAfter = since.elapsed();
    QTest::qWait(int(std::max<qint64>(0, 5000 - since.elapsed())));
    const qint64 used = cpuMs() - before;
    qInfo("dropped after %lld ms; %lld ms of CPU in 5 s", droppedAfter, used);
    QVERIFY2(used < 500, qPrintable(QStringLiteral("%1 ms of CPU in 5 s").arg(used)));
    QCOMPARE(engineLog().filter(dropped).size(), 1);
    QCOMPARE(m_layer->status(id, StatusItem::Mode).value, std::int64_t(Mode::Stopped));
    // What came past the budget was not logged.
    QVERIFY2(engineLog().size() < 1000, qPrintable(QString::number(engineLog().size())));

    qputenv("TK_FAKE_ENGINE", "good");
    QCOMPARE(m_layer->play(id, std::nullopt, {}), errors::None);
    QCOMPARE(starts().size(), 2);
}

QTEST_GUILESS_MAIN(TestEngineBorder)
#include "test_engine_border.moc"
