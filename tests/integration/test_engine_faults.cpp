// What the player survives when its media engine cannot go on: a decoder that crashes or
// spins on a file, an engine killed while it plays, the sound server gone and back. The
// faults are real: a plug-in built for these tests (tests/gstfaults) crashes or spins on
// files marked for it, inside the engine process, as broken plug-ins do.

#include "media/client/enginemedialayer.h"
#include "support/engineprocesses.h"
#include "support/mediafixtures.h"
#include "support/refusedcalls.h"
#include "support/soundserver.h"

#include <QDir>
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

} // namespace

class TestEngineFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileThatBreaksTheEngineIsRefusedAndTheNextPlays_data();
    void fileThatBreaksTheEngineIsRefusedAndTheNextPlays();
    void engineKilledWhilePlayingGoesOnWhereItWas();
    void engineCrashWhilePlayingEndsThePlayInFailure();
    void soundServerBackMeansSoundBack();
    void withoutItsEngineTheOpenIsRefused_data();
    void withoutItsEngineTheOpenIsRefused();

private:
    QByteArray path(const char *name) const { return m_media.path(QByteArray(name)); }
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
    // Plays from where the device stands and checks that the tone reaches the sound server.
    // *startedAt: the position read right after Play, before playback could have moved it far.
    void playAndHear(DeviceId id, const char *recordingName, std::int64_t *startedAt = nullptr);
    // Checks that playback went on near `stoppedAt` rather than from the start.
    static void checkResumedNear(std::int64_t resumedAt, std::int64_t stoppedAt);

    MediaFixtures m_media;
    SoundServer m_sound;
    std::unique_ptr<MediaLayer> m_layer;
    std::unique_ptr<QObject> m_receiver;
    QList<Notice> m_notices;
};

void TestEngineFaults::initTestCase()
{
    watchEngineRefusals();
    QVERIFY(m_media.isValid());
    // The fault plug-in lives only in this test's engines, with a registry of their own.
    qputenv("GST_PLUGIN_PATH", TK_FAULT_PLUGINS);
    qputenv("GST_REGISTRY", m_media.dir() + "/registry.bin");
    QVERIFY2(m_media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 2), qPrintable(m_media.lastError()));
    QVERIFY2(m_media.makeTone(QStringLiteral("long.wav"), QStringLiteral("wavenc"), 8), qPrintable(m_media.lastError()));
    QVERIFY2(m_media.makeTone(QStringLiteral("long.mp3"), QStringLiteral("lamemp3enc ! xingmux"), 8),
        qPrintable(m_media.lastError()));
    for (const char *mode : { "crash", "spin", "crashlater" })
        QVERIFY(m_media.writeFile(QByteArray("marked-") + mode + ".wav", QByteArray("TKFAULT:") + mode + '\n' + QByteArray(4096, '\0')));
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
}

void TestEngineFaults::init()
{
    // The deadlines the player uses, but for a shorter open: a hang costs the whole of it.
    EngineDeadlines deadlines;
    deadlines.open = std::chrono::milliseconds(2500);
    m_layer = createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM), deadlines);
    m_receiver = std::make_unique<QObject>();
    m_notices.clear();
}

void TestEngineFaults::cleanup()
{
    m_layer.reset();
    m_receiver.reset();
    // No engine outlives its layer, a stuck one least of all.
    QTRY_COMPARE_WITH_TIMEOUT(engines().size(), 0, 3000);
}

void TestEngineFaults::playAndHear(DeviceId id, const char *recordingName, std::int64_t *startedAt)
{
    QVERIFY(m_sound.startRecording(recording(recordingName)));
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    if (startedAt)
        *startedAt = status(id, StatusItem::Position);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    // Heard once the recording holds a second of the tone (a stream that sat idle can take a
    // few seconds to be heard on the null sink).
    const QString path = recording(recordingName);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&path] {
            const auto samples = SoundServer::recordedSamples(path);
            const auto onset = SoundServer::onset(samples, 0);
            return onset && double(samples.size()) / SoundServer::kRecordRate >= *onset + 1.0;
        }(),
        10000);
    QVERIFY(m_sound.stopRecording());
    const auto heard = SoundServer::tone(SoundServer::recordedSamples(recording(recordingName)));
    QVERIFY(heard);
    QVERIFY2(heard->rms > 0.05, qPrintable(QString::number(heard->rms)));
    QVERIFY2(qAbs(heard->frequency - 440) <= 5, qPrintable(QString::number(heard->frequency)));
}

void TestEngineFaults::checkResumedNear(std::int64_t resumedAt, std::int64_t stoppedAt)
{
    // Read at once: a start over from the beginning would still read far below where it
    // stopped, while a few seconds later it would have caught up. A little before is where
    // an MP3's frame begins.
    QVERIFY2(resumedAt >= stoppedAt - 100 && resumedAt < stoppedAt + 300,
        qPrintable(QStringLiteral("%1 after stopping at %2").arg(resumedAt).arg(stoppedAt)));
}

void TestEngineFaults::fileThatBreaksTheEngineIsRefusedAndTheNextPlays_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<ErrorCode>("code");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("decoder crashes") << QByteArray("marked-crash.wav") << errors::EngineCrashed
                                     << QStringLiteral("stopped unexpectedly while handling this file");
    QTest::newRow("decoder spins") << QByteArray("marked-spin.wav") << errors::EngineHung
                                   << QStringLiteral("stopped responding while handling this file");
}

void TestEngineFaults::fileThatBreaksTheEngineIsRefusedAndTheNextPlays()
{
    QFETCH(QByteArray, name);
    QFETCH(ErrorCode, code);
    QFETCH(QString, fragment);

    // A good file first, so the engine that breaks holds a device that it takes with it.
    const OpenResult good = m_layer->open(path("long.wav"));
    QCOMPARE(good.error, errors::None);
    const QList<pid_t> before = engines();
    QCOMPARE(before.size(), 1);

    const OpenResult bad = m_layer->open(m_media.path(name));
    QCOMPARE(bad.id, DeviceId(0));
    QCOMPARE(bad.error, code);
    const QString text = m_layer->errorText(bad.error).value_or(QString());
    QVERIFY2(text.contains(fragment), qPrintable(text));
    // The broken engine is gone, not left spinning.
    QTRY_VERIFY_WITH_TIMEOUT(!engines().contains(before.first()), 3000);

    // The device the broken engine held comes back at its next command, and sounds.
    playAndHear(good.id, "after-fault.wav");
    QCOMPARE(engines().size(), 1);
}

void TestEngineFaults::engineKilledWhilePlayingGoesOnWhereItWas()
{
    const OpenResult opened = m_layer->open(path("long.mp3"));
    QCOMPARE(opened.error, errors::None);
    const DeviceId id = opened.id;
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 1500, 8000);
    const QList<pid_t> running = engines();
    QCOMPARE(running.size(), 1);
    QCOMPARE(::kill(running.first(), SIGKILL), 0);

    // The owed notice reports the failure; the device reads stopped, near where it was.
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 3000);
    QCOMPARE(m_notices.first().result, NotifyResult::Failure);
    QCOMPARE(m_notices.first().id, id);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    const std::int64_t stoppedAt = status(id, StatusItem::Position);
    QVERIFY2(stoppedAt >= 1500 && stoppedAt < 8000, qPrintable(QString::number(stoppedAt)));
    QVERIFY(qAbs(status(id, StatusItem::Length) - 8000) <= 150);

    // Play brings it back without choosing the file again, from where it was.
    m_notices.clear();
    std::int64_t resumedAt = -1;
    playAndHear(id, "after-kill.wav", &resumedAt);
    checkResumedNear(resumedAt, stoppedAt);
    QVERIFY(m_notices.isEmpty());
    QCOMPARE(m_layer->close(id), errors::None);
}

void TestEngineFaults::engineCrashWhilePlayingEndsThePlayInFailure()
{
    // A decoder that crashes a second into playback: no call is under way when the engine
    // dies, so the player learns it from the socket alone.
    const OpenResult opened = m_layer->open(path("marked-crashlater.wav"));
    QCOMPARE(opened.error, errors::None);
    QCOMPARE(m_layer->play(opened.id, std::nullopt, notify()), errors::None);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 8000);
    QCOMPARE(m_notices.first().result, NotifyResult::Failure);
    QCOMPARE(status(opened.id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    QTRY_COMPARE_WITH_TIMEOUT(engines().size(), 0, 3000);

    // Nothing else is lost: another file opens and plays in a new engine.
    const OpenResult next = m_layer->open(path("tone.wav"));
    QCOMPARE(next.error, errors::None);
    playAndHear(next.id, "after-crash.wav");
}

void TestEngineFaults::soundServerBackMeansSoundBack()
{
    const OpenResult opened = m_layer->open(path("long.wav"));
    QCOMPARE(opened.error, errors::None);
    const DeviceId id = opened.id;
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 1000, 8000);

    // The server dies: playback ends in a failure, the device stays open and stopped.
    m_sound.kill();
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 5000);
    QCOMPARE(m_notices.first().result, NotifyResult::Failure);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    const std::int64_t stoppedAt = status(id, StatusItem::Position);

    // While it is away, Play cannot sound and says so.
    m_notices.clear();
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::NoSoundOutput);

    // Back again: Play sounds again, on the same device, from where it stopped.
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    std::int64_t resumedAt = -1;
    playAndHear(id, "server-back.wav", &resumedAt);
    checkResumedNear(resumedAt, stoppedAt);
}

void TestEngineFaults::withoutItsEngineTheOpenIsRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("no such program") << QString::fromLocal8Bit(m_media.dir() + "/no-engine-here");
    QTest::newRow("not an engine") << QStringLiteral("/bin/true");
    QTest::newRow("nothing found") << QString();
}

void TestEngineFaults::withoutItsEngineTheOpenIsRefused()
{
    QFETCH(QString, program);
    m_layer = createEngineMediaLayer(program);
    for (int attempt = 0; attempt < 2; ++attempt) { // each open tries to start it anew
        const OpenResult result = m_layer->open(path("tone.wav"));
        QCOMPARE(result.id, DeviceId(0));
        QCOMPARE(result.error, errors::EngineMissing);
        QVERIFY(m_layer->errorText(result.error).value_or(QString()).contains(QStringLiteral("could not be started")));
    }
    QCOMPARE(m_layer->status(1, StatusItem::Mode).error, errors::InvalidDevice);
}

QTEST_GUILESS_MAIN(TestEngineFaults)
#include "test_engine_faults.moc"
