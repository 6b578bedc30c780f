// How the player watches over its media engine: a decoder that spins while a file plays,
// an engine stopped outright, an engine that never gets ready or belongs to another build,
// and what the log says when one dies. The faults are real: the tests' plug-in spins inside
// the engine process, the engine is stopped and killed with signals, and the fake engines
// are programs of their own.

#include "media/client/enginemedialayer.h"
#include "support/engineprocesses.h"
#include "support/mediafixtures.h"
#include "support/refusedcalls.h"
#include "support/soundserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace media;

namespace {

struct Notice {
    DeviceId id = 0;
    NotifyResult result = NotifyResult::Failure;
};

char stateOf(pid_t pid)
{
    for (const EngineProcess &engine : engineProcesses()) {
        if (engine.pid == pid)
            return engine.state;
    }
    return 0;
}

} // namespace

class TestEngineSupervision : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void decoderSpinningWhilePlayingEndsThePlay();
    void stoppedEngineLeavesTheWindowAnswering();
    void startThatFailsIsRefusedOnceWithinTheBudget_data();
    void startThatFailsIsRefusedOnceWithinTheBudget();
    void engineKilledBySignalIsLoggedOnce();

private:
    QString recording(const char *name) const { return QString::fromLocal8Bit(m_media.path(QByteArray(name))); }
    Notify notify()
    {
        return { m_receiver.get(), [this](DeviceId id, NotifyResult result) { m_notices.append({ id, result }); } };
    }
    std::int64_t status(DeviceId id, StatusItem item)
    {
        const Answer a = m_layer->status(id, item);
        return a.error == errors::None ? a.value : -1000000;
    }
    // Plays on from where the device stood: it starts there (read at once, before playing on
    // could hide a start from 0) and the tone reaches the sound server.
    void playOnAndHear(DeviceId id, std::int64_t stoodAt, const char *recordingName);

    MediaFixtures m_media;
    SoundServer m_sound;
    EngineDeadlines m_deadlines;
    std::unique_ptr<MediaLayer> m_layer;
    std::unique_ptr<QObject> m_receiver;
    QList<Notice> m_notices;
};

void TestEngineSupervision::initTestCase()
{
    watchEngineRefusals();
    QVERIFY(m_media.isValid());
    qputenv("GST_PLUGIN_PATH", TK_FAULT_PLUGINS);
    qputenv("GST_REGISTRY", m_media.dir() + "/registry.bin");
    QVERIFY2(m_media.makeTone(QStringLiteral("long.wav"), QStringLiteral("wavenc"), 8), qPrintable(m_media.lastError()));
    QVERIFY(m_media.writeFile("marked-spinlater.wav", QByteArray("TKFAULT:spinlater\n") + QByteArray(4096, '\0')));
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    keepEngineLog();
}

void TestEngineSupervision::init()
{
    m_layer = createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM), m_deadlines);
    m_receiver = std::make_unique<QObject>();
    m_notices.clear();
    engineLog().clear();
}

void TestEngineSupervision::cleanup()
{
    m_layer.reset();
    m_receiver.reset();
    QTRY_COMPARE_WITH_TIMEOUT(engines().size(), 0, 3000);
}

void TestEngineSupervision::playOnAndHear(DeviceId id, std::int64_t stoodAt, const char *recordingName)
{
    QVERIFY(m_sound.startRecording(recording(recordingName)));
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    const std::int64_t startedAt = status(id, StatusItem::Position);
    QVERIFY2(qAbs(startedAt - stoodAt) <= 600, qPrintable(QStringLiteral("started at %1, stood at %2").arg(startedAt).arg(stoodAt)));
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QTest::qWait(1500);
    QVERIFY(m_sound.stopRecording());
    const std::vector<float> samples = SoundServer::recordedSamples(recording(recordingName));
    const std::optional<double> onset = SoundServer::onset(samples, 0);
    QVERIFY2(onset, "nothing was heard");
    const auto heard = SoundServer::measure(recording(recordingName), *onset + 0.05, 0.3);
    QVERIFY(heard);
    QVERIFY2(qAbs(heard->frequency - 440) <= 10, qPrintable(QString::number(heard->frequency)));
}

void TestEngineSupervision::decoderSpinningWhilePlayingEndsThePlay()
{
    // The decoder plays a second of tone, then spins on its streaming thread for good: the
    // engine still answers, but the position stands still.
    const OpenResult opened = m_layer->open(m_media.path(QByteArray("marked-spinlater.wav")));
    QCOMPARE(opened.error, errors::None);
    const DeviceId id = opened.id;
    const QList<pid_t> running = engines();
    QCOMPARE(running.size(), 1);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);

    // The play ends in failure once the position has stood still for the watchdog's time.
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, int(1000 + m_deadlines.stall.count() + 3000));
    QCOMPARE(m_notices.first().result, NotifyResult::Failure);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    const QString words = m_layer->errorText(errors::EngineHung, id).value_or(QString());
    QVERIFY2(words.contains(QStringLiteral("stopped responding")), qPrintable(words));
    // The spinning engine is gone, not left burning a core.
    QTRY_VERIFY_WITH_TIMEOUT(!engines().contains(running.first()), 3000);
    const std::int64_t stoodAt = status(id, StatusItem::Position);
    QVERIFY2(stoodAt >= 500 && stoodAt <= 2000, qPrintable(QString::number(stoodAt)));

    // Play brings the file back in a new engine, from where it stood, and it sounds.
    m_notices.clear();
    playOnAndHear(id, stoodAt, "after-spin.wav");
    QCOMPARE(engines().size(), 1);
}

void TestEngineSupervision::stoppedEngineLeavesTheWindowAnswering()
{
    const OpenResult opened = m_layer->open(m_media.path(QByteArray("long.wav")));
    QCOMPARE(opened.error, errors::None);
    const DeviceId id = opened.id;
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 1000, 8000);
    const QList<pid_t> running = engines();
    QCOMPARE(running.size(), 1);
    QCOMPARE(::kill(running.first(), SIGSTOP), 0);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(running.first()), 'T', 2000);

    // Reads are answered from what the engine last told: none of them waits on the stopped
    // engine (one that did would miss its deadline and have the engine killed).
    for (int read = 0; read < 20; ++read) {
        QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
        QVERIFY(status(id, StatusItem::Position) >= 1000);
        QVERIFY(qAbs(status(id, StatusItem::Length) - 8000) <= 150);
    }
    QCOMPARE(stateOf(running.first()), 'T');
    QVERIFY(m_notices.isEmpty());
    // The position runs on only while the sound the engine had handed over plays (at most the
    // second and a half it keeps ahead of the listener), then stands.
    const std::int64_t shown = status(id, StatusItem::Position);
    QElapsedTimer looking;
    looking.start();
    std::int64_t stood = shown;
    for (;;) {
        QTest::qWait(300);
        const std::int64_t now = status(id, StatusItem::Position);
        if (now == stood)
            break;
        stood = now;
        QVERIFY2(looking.elapsed() < 5000, "the position runs on without the engine");
    }
    QVERIFY2(stood - shown <= 2000, qPrintable(QString::number(stood - shown)));

    // The play ends in failure at the watchdog's time, the engine is replaced, and Play sounds again.
    // (The watchdog looks once a second, and this loop saw the position stand up to two looks
    // late: a healthy end comes within about the stall and a second and a half, a busy
    // machine adds to it, and the fault is that it never comes.)
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, int(2 * m_deadlines.stall.count() + 2000));
    QCOMPARE(m_notices.first().result, NotifyResult::Failure);
    QTRY_VERIFY_WITH_TIMEOUT(!engines().contains(running.first()), 3000);
    const std::int64_t stoodAt = status(id, StatusItem::Position);
    m_notices.clear();
    playOnAndHear(id, stoodAt, "after-stop.wav");
}

void TestEngineSupervision::startThatFailsIsRefusedOnceWithinTheBudget_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<ErrorCode>("code");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("never gets ready") << QByteArray("silent") << errors::EngineNotStarted << QStringLiteral("could not be started");
    QTest::newRow("another build") << QByteArray("otherbuild") << errors::EngineMismatch << QStringLiteral("start it again");
}

void TestEngineSupervision::startThatFailsIsRefusedOnceWithinTheBudget()
{
    QFETCH(QByteArray, mode);
    QFETCH(ErrorCode, code);
    QFETCH(QString, fragment);
    const QByteArray starts = m_media.path(QByteArray("starts-") + mode);
    QFile::remove(QString::fromLocal8Bit(starts));
    qputenv("TK_FAKE_ENGINE", mode);
    qputenv("TK_FAKE_ENGINE_LOG", starts);
    m_layer = createEngineMediaLayer(QStringLiteral(TK_FAKE_ENGINE_PROGRAM), m_deadlines);
    constexpr std::chrono::milliseconds budget { 1500 };
    for (int attempt = 0; attempt < 2; ++attempt) {
        QElapsedTimer took;
        took.start();
        OpenResult result;
        {
            ActionBudget action(budget);
            result = m_layer->open(m_media.path(QByteArray("long.wav")));
        }
        QCOMPARE(result.id, DeviceId(0));
        QCOMPARE(result.error, code);
        QVERIFY2(took.elapsed() < budget.count() + 1000, qPrintable(QString::number(took.elapsed())));
        const QString words = m_layer->errorText(result.error).value_or(QString());
        QVERIFY2(words.contains(fragment), qPrintable(words));
    }
    // Started once for both opens: neither a hung start nor another build is started again and again.
    QFile log(QString::fromLocal8Bit(starts));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count('\n'), 1);
    m_layer.reset();
    qunsetenv("TK_FAKE_ENGINE");
    qunsetenv("TK_FAKE_ENGINE_LOG");
}

void TestEngineSupervision::engineKilledBySignalIsLoggedOnce()
{
    // Under AddressSanitizer the engine would catch the signal and exit with a report of its own.
    const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "handle_segv=0");
    const auto restore = qScopeGuard([&] { qputenv("ASAN_OPTIONS", sanitizerOptions); });
    const OpenResult opened = m_layer->open(m_media.path(QByteArray("long.wav")));
    QCOMPARE(opened.error, errors::None);
    QCOMPARE(m_layer->play(opened.id, std::nullopt, notify()), errors::None);
    const QList<pid_t> running = engines();
    QCOMPARE(running.size(), 1);
    QCOMPARE(::kill(running.first(), SIGSEGV), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!engineLog().filter(QStringLiteral("SIGSEGV")).isEmpty(), 3000);
    QTest::qWait(200);
    const QStringList aboutIt = engineLog().filter(QString::number(running.first()));
    QVERIFY2(aboutIt.size() == 1 && aboutIt.first().contains(QStringLiteral("SIGSEGV")), qPrintable(engineLog().join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestEngineSupervision)
#include "test_engine_supervision.moc"
