// An engine that a film has made large is replaced once the film is closed and nothing
// plays: the devices move to a fresh engine where they stood, and the user sees nothing of
// it. Real engines, a real film (H.264 + AAC in MP4, as a camera or a download gives it)
// and a private sound server.

#include "media/client/enginemedialayer.h"
#include "support/engineprocesses.h"
#include "support/mediafixtures.h"
#include "support/refusedcalls.h"
#include "support/soundserver.h"

#include <QtTest>

#include <sys/types.h>

using namespace media;

namespace {

// Long enough for a spare engine to start, greet and take the devices over on a loaded
// machine, sanitizers included; the replacement is waited for up to this, and a fresh engine
// is watched this long for one that must not come.
constexpr int kReplacedWithinMs = 8000;

// What the log said of an engine lost, killed or dropped: a replacement says none of it.
QStringList faultsTold()
{
    QStringList faults;
    for (const QString &line : engineLog()) {
        if (line.contains(QStringLiteral("killed")) || line.contains(QStringLiteral("ended")) || line.contains(QStringLiteral("dropped")))
            faults.append(line);
    }
    return faults;
}

} // namespace

class TestEngineRenewal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stopAfterAFilmMovesToAFreshEngineAtItsPlace();
    void playBeforeTheSpareIsReadyStaysWithTheGrownEngine();
    void filmOpenedFirstIsReplacedAtItsClose();
    void engineIsKept_data();
    void engineIsKept();

private:
    QString recording(const char *name) const { return QString::fromLocal8Bit(m_media.path(QByteArray(name))); }
    std::int64_t status(DeviceId id, StatusItem item)
    {
        const Answer a = m_layer->status(id, item);
        return a.error == errors::None ? a.value : -1000000;
    }
    enum class Files { Tone, ToneAndFilm, Film };
    struct Opened {
        DeviceId tone = 0;
        DeviceId film = 0;
        pid_t engine = 0; // the one engine that holds them
    };
    // The tone opened first (the engine is weighed as a fresh one), unless only the film is
    // wanted; then the film opened beside it, played into its third second and stopped (the
    // engine has grown), or without a film the tone played as far and stopped. False where a
    // step failed.
    bool openAndPlay(Files files, Opened *opened);
    // Plays on: it starts where it stood and the tone reaches the sound server.
    void playOnAndHear(DeviceId id, std::int64_t stoodAt, const char *recordingName);

    MediaFixtures m_media;
    SoundServer m_sound;
    std::unique_ptr<MediaLayer> m_layer;
};

void TestEngineRenewal::initTestCase()
{
    watchEngineRefusals();
    QVERIFY(m_media.isValid());
    qputenv("GST_REGISTRY", m_media.dir() + "/registry.bin");
    QVERIFY2(m_media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 8), qPrintable(m_media.lastError()));
    QVERIFY2(m_media.launch(QStringLiteral("videotestsrc num-buffers=200 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
                                           "x264enc speed-preset=ultrafast ! mux. audiotestsrc freq=440 volume=0.5 "
                                           "samplesperbuffer=4410 num-buffers=80 ! audio/x-raw,rate=44100,channels=2 ! "
                                           "audioconvert ! avenc_aac ! mp4mux name=mux ! filesink location=film.mp4")),
        qPrintable(m_media.lastError()));
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    keepEngineLog();
}

void TestEngineRenewal::init()
{
    m_layer = createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM));
    engineLog().clear();
}

void TestEngineRenewal::cleanup()
{
    m_layer.reset();
    QTRY_COMPARE_WITH_TIMEOUT(engines().size(), 0, 3000);
}

bool TestEngineRenewal::openAndPlay(Files files, Opened *opened)
{
    DeviceId played = 0;
    if (files != Files::Film) {
        const OpenResult tone = m_layer->open(m_media.path(QByteArray("tone.wav")));
        if (tone.error != errors::None)
            return false;
        opened->tone = played = tone.id;
    }
    if (files != Files::Tone) {
        const OpenResult opening = m_layer->open(m_media.path(QByteArray("film.mp4")));
        if (opening.error != errors::None || m_layer->capability(opening.id, CapabilityItem::HasVideo).value != 1)
            return false;
        opened->film = played = opening.id;
    }
    const QList<pid_t> running = engines();
    if (running.size() != 1)
        return false;
    opened->engine = running.first();
    return m_layer->play(played, std::nullopt, {}) == errors::None
        && QTest::qWaitFor([&] { return status(played, StatusItem::Position) >= 2500; }, 8500)
        && m_layer->stop(played) == errors::None;
}

void TestEngineRenewal::playOnAndHear(DeviceId id, std::int64_t stoodAt, const char *recordingName)
{
    // Played before anything else runs: nothing of the layer's own comes in between.
    QCOMPARE(m_layer->play(id, std::nullopt, {}), errors::None);
    const std::int64_t startedAt = status(id, StatusItem::Position);
    QVERIFY2(qAbs(startedAt - stoodAt) <= 300, qPrintable(QStringLiteral("started at %1, stood at %2").arg(startedAt).arg(stoodAt)));
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QVERIFY(m_sound.startRecording(recording(recordingName)));
    QTest::qWait(1000);
    QVERIFY(status(id, StatusItem::Position) > stoodAt + 500);
    QVERIFY(m_sound.stopRecording());
    const std::optional<SoundServer::Tone> heard = SoundServer::tone(SoundServer::recordedSamples(recording(recordingName)));
    QVERIFY2(heard, "nothing was heard");
    QVERIFY2(qAbs(heard->frequency - 440) <= 10, qPrintable(QString::number(heard->frequency)));
}

void TestEngineRenewal::stopAfterAFilmMovesToAFreshEngineAtItsPlace()
{
    Opened opened;
    QVERIFY(openAndPlay(Files::ToneAndFilm, &opened));
    const auto [tone, film, first] = opened;
    // The film is closed while the tone plays: nothing is replaced while it plays.
    m_layer->setVolume(0.5);
    QCOMPARE(m_layer->play(tone, std::nullopt, {}), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(tone, StatusItem::Position) >= 2000, 8000);
    QCOMPARE(m_layer->close(film), errors::None);
    QCOMPARE(engines(), QList<pid_t> { first });
    QCOMPARE(m_layer->stop(tone), errors::None);
    const std::int64_t stoodAt = status(tone, StatusItem::Position);
    const std::int64_t length = status(tone, StatusItem::Length);
    QVERIFY2(stoodAt >= 2000 && qAbs(length - 8000) <= 150, qPrintable(QStringLiteral("%1 of %2").arg(stoodAt).arg(length)));

    // A new engine holds the tone, and the grown one is gone (collected, not left a zombie).
    QTRY_VERIFY_WITH_TIMEOUT(engines().size() == 1 && engines().first() != first, kReplacedWithinMs);
    QTest::qWait(200);
    QCOMPARE(engines().size(), 1);
    // Nothing the user sees has changed, and nothing was said of it.
    QCOMPARE(status(tone, StatusItem::Position), stoodAt);
    QCOMPARE(status(tone, StatusItem::Length), length);
    QCOMPARE(status(tone, StatusItem::Mode), std::int64_t(Mode::Stopped));
    QCOMPARE(m_layer->volume().value_or(-1), 0.5);
    QVERIFY2(faultsTold().isEmpty(), qPrintable(faultsTold().join(QLatin1Char('\n'))));

    // It plays on from there in the new engine.
    const pid_t second = engines().first();
    playOnAndHear(tone, stoodAt, "tone-after-move.wav");
    QCOMPARE(engines(), QList<pid_t> { second });
}

void TestEngineRenewal::playBeforeTheSpareIsReadyStaysWithTheGrownEngine()
{
    Opened opened;
    QVERIFY(openAndPlay(Files::ToneAndFilm, &opened));
    const auto [tone, film, first] = opened;
    // The close starts a spare once it is over; a play then, before the spare can have
    // greeted, plays in the grown engine, and the spare, once ready, finds the tone playing
    // and is given up.
    QCOMPARE(m_layer->close(film), errors::None);
    QCoreApplication::processEvents();
    QCOMPARE(engines().size(), 2);
    playOnAndHear(tone, 0, "tone-played-at-once.wav");
    QTRY_COMPARE_WITH_TIMEOUT(engines(), QList<pid_t> { first }, kReplacedWithinMs);
    QTest::qWait(500);
    QCOMPARE(engines(), QList<pid_t> { first });
    QCOMPARE(status(tone, StatusItem::Mode), std::int64_t(Mode::Playing));
    QVERIFY(status(tone, StatusItem::Position) >= 1000);

    // The next stop replaces it.
    QCOMPARE(m_layer->stop(tone), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(engines().size() == 1 && engines().first() != first, kReplacedWithinMs);
    QVERIFY2(faultsTold().isEmpty(), qPrintable(faultsTold().join(QLatin1Char('\n'))));
}

void TestEngineRenewal::filmOpenedFirstIsReplacedAtItsClose()
{
    // No sound file has shown what a fresh engine weighs: the film's engine is still far
    // past it, and its close leaves nothing open to move.
    Opened opened;
    QVERIFY(openAndPlay(Files::Film, &opened));
    QCOMPARE(m_layer->close(opened.film), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(engines().size() == 1 && engines().first() != opened.engine, kReplacedWithinMs);
    const pid_t second = engines().first();
    const OpenResult tone = m_layer->open(m_media.path(QByteArray("tone.wav")));
    QCOMPARE(tone.error, errors::None);
    playOnAndHear(tone.id, 0, "tone-after-the-first-film.wav");
    QCOMPARE(engines(), QList<pid_t> { second });
}

void TestEngineRenewal::engineIsKept_data()
{
    QTest::addColumn<bool>("film");
    // A fresh engine that played a sound file has not grown.
    QTest::newRow("after a sound file") << false;
    // A spare would open the film too, and weigh as much.
    QTest::newRow("film stopped, still open") << true;
}

void TestEngineRenewal::engineIsKept()
{
    QFETCH(bool, film);
    Opened opened;
    QVERIFY(openAndPlay(film ? Files::ToneAndFilm : Files::Tone, &opened));
    const pid_t first = opened.engine;
    QElapsedTimer watching;
    watching.start();
    while (watching.elapsed() < kReplacedWithinMs / 2) {
        QCOMPARE(engines(), QList<pid_t> { first });
        QTest::qWait(100);
    }
}

QTEST_GUILESS_MAIN(TestEngineRenewal)
#include "test_engine_renewal.moc"
