// The media layer on real files, built twice: over the GStreamer layer in this process,
// and (TK_OVER_ENGINE) over the engine process that the player uses, so that every check
// here also holds across the socket.

#ifdef TK_OVER_ENGINE
#include "media/client/enginemedialayer.h"
#include "support/engineprocesses.h"
#include "support/refusedcalls.h"
#else
#include "support/gst/decodedbuffers.h"
#include "support/localsoundlayer.h"
#endif
#include "support/loopbacklistener.h"
#include "support/mediafixtures.h"
#include "support/soundserver.h"

#include <QtTest>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace media;

namespace {

struct Notice {
    DeviceId id = 0;
    NotifyResult result = NotifyResult::Failure;
};

// Texts of the layer's own refusals, as far as the tests rely on them.
const QString kNotLocal = QStringLiteral("only local files are played");
const QString kNoMedia = QStringLiteral("neither sound nor moving pictures");
const QString kNoSound = QStringLiteral("moving pictures but no sound");
const QString kNoOutput = QStringLiteral("No sound output could be opened");

std::unique_ptr<MediaLayer> makeLayer()
{
#ifdef TK_OVER_ENGINE
    return createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM));
#else
    return createLocalSoundLayer();
#endif
}

constexpr std::int64_t kToneMs = 2000;
constexpr std::int64_t kLengthTolerance = 150; // encoder padding of MP3 and Vorbis

} // namespace

class TestGstMediaLayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensEachFormat_data();
    void opensEachFormat();
    void opensAnyFileName_data();
    void opensAnyFileName();
    void refusesWithEngineText_data();
    void refusesWithEngineText();
    void refusesWhatIsNotAFile_data();
    void refusesWhatIsNotAFile();
    void refusesPlaylistWithoutConnecting();
    void refusesWhenNoSoundOutput();
    void unknownCodeHasNoText();
    void manyDevicesAtOnce();

    void playsToTheEnd_data();
    void playsToTheEnd();
    void chainedOggPlaysThrough_data();
    void chainedOggPlaysThrough();
    void chainedOggPausedInALaterChainGoesOn();
    void soundReachesTheServerInTheDecodersKind_data();
    void soundReachesTheServerInTheDecodersKind();
    void lengthWithoutFrameIndex_data();
    void lengthWithoutFrameIndex();
    void playAtTheEndEndsAtOnce();
    void soundIsHeardAndStopSilencesIt();
    void stopKeepsPositionAndPlayGoesOn();
    void pauseAndResume();
    void seeks();
    void newPlaySupersedesOld();
    void playFromPosition();
    void stepsOnlyWithVideo();
    void filmPicturesAreNotDecoded_data();
    void filmPicturesAreNotDecoded();
    void closeWhilePlaying();
    void destroyingLayerStopsEverything();
    void fileCutShortWhilePlayingEndsWhereItsDataEnds();
    void titleComesFromTheTags();
    void restOfTheTagsComesThroughToo();
#ifdef TK_OVER_ENGINE
    void coverIsDecodedInTheEngine_data();
    void coverIsDecodedInTheEngine();
#endif

    void soundStartsAtTheCommand_data();
    void soundStartsAtTheCommand();
    void stopAndPauseSilenceAtOnce_data();
    void stopAndPauseSilenceAtOnce();
    void resumeNearTheEndReachesTheEnd_data();
    void resumeNearTheEndReachesTheEnd();
    void commandAfterAnEndNotYetRead_data();
    void commandAfterAnEndNotYetRead();
    void streamIsThePlayersInTheMixer();
    void mp3WithoutItsEncoderSilenceIsTheMusicsLength();
    void demuxedFileBetweenBurstsAnswersEveryCommand_data();
    void demuxedFileBetweenBurstsAnswersEveryCommand();
    void noGapWhilePlaying();
    void noGapWhileBothCoresAreBusy();

private:
    DeviceId openOk(const QByteArray &path);
    std::int64_t status(DeviceId id, StatusItem item);
    Notify notify();
    bool waitForNotice(int timeoutMs = 10000);
    QByteArray tonePath(const char *name) const { return m_media.path(QByteArray(name)); }
    QString recordingPath(const char *name) const { return QString::fromLocal8Bit(m_media.path(QByteArray(name))); }

    MediaFixtures m_media;
    SoundServer m_sound;
    std::unique_ptr<MediaLayer> m_layer;
    std::unique_ptr<QObject> m_receiver;
    QList<Notice> m_notices;
};

void TestGstMediaLayer::initTestCase()
{
#ifdef TK_OVER_ENGINE
    watchEngineRefusals();
#endif
    QVERIFY(m_media.isValid());
    const auto make = [this](bool ok) { QVERIFY2(ok, qPrintable(m_media.lastError())); };
    make(m_media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 2));
    make(m_media.makeTone(QStringLiteral("tone.flac"), QStringLiteral("flacenc"), 2));
    make(m_media.makeTone(QStringLiteral("tone.ogg"), QStringLiteral("vorbisenc ! oggmux"), 2));
    make(m_media.makeTone(QStringLiteral("tone.mp3"), QStringLiteral("lamemp3enc ! xingmux"), 2));
    // MP3s without a frame index (no xingmux): one at a constant bit rate, one at lame's
    // default variable rate.
    make(m_media.makeTone(QStringLiteral("cbr.mp3"), QStringLiteral("lamemp3enc target=bitrate cbr=true bitrate=128"), 2));
    make(m_media.makeTone(QStringLiteral("bare.mp3"), QStringLiteral("lamemp3enc"), 2));
    make(m_media.makeTone(QStringLiteral("long.wav"), QStringLiteral("wavenc"), 4));
    make(m_media.makeTone(QStringLiteral("long.mp3"), QStringLiteral("lamemp3enc ! xingmux"), 4));
    // One that tells its encoder's delay and padding, as lame's own program writes them.
    make(m_media.makeTone(QStringLiteral("gapless.mp3"), QStringLiteral("lamemp3enc ! xingmux"), 2));
    make(m_media.declareEncoderDelay("gapless.mp3", kToneMs * 441 / 10));
    make(m_media.makeTone(QStringLiteral("eight.wav"), QStringLiteral("wavenc"), 8));
    make(m_media.makeTone(QStringLiteral("twenty.wav"), QStringLiteral("wavenc"), 20));
    make(m_media.makeTone(QStringLiteral("eight.ogg"), QStringLiteral("vorbisenc ! oggmux"), 8));
    make(m_media.makeTone(QStringLiteral("eight.flac"), QStringLiteral("flacenc"), 8));
    make(m_media.launch(QStringLiteral("videotestsrc num-buffers=80 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
                                       "x264enc speed-preset=ultrafast ! mux. audiotestsrc freq=440 volume=0.5 "
                                       "samplesperbuffer=4410 num-buffers=80 ! audio/x-raw,rate=44100,channels=2 ! "
                                       "audioconvert ! avenc_aac ! mp4mux name=mux ! filesink location=eight.mp4")));
    make(m_media.launch(QStringLiteral("audiotestsrc num-buffers=200 ! audio/x-raw,rate=44100,channels=1 ! "
                                       "taginject tags=\"title=Zomeravond\" ! lamemp3enc ! id3v2mux ! "
                                       "filesink location=titled.mp3")));
    make(m_media.launch(QStringLiteral("audiotestsrc num-buffers=200 ! audio/x-raw,rate=44100,channels=1 ! "
                                       "vorbisenc ! oggmux ! filesink location=untitled.ogg")));
    make(m_media.launch(QStringLiteral("audiotestsrc num-buffers=200 ! audio/x-raw,rate=44100,channels=1 ! "
                                       "taginject tags=\"title=%1\" ! lamemp3enc ! id3v2mux ! "
                                       "filesink location=long-title.mp3")
                            .arg(QString(600, u'x'))));
    make(m_media.copyAs(QStringLiteral("untitled.ogg"), "zo\x1b[31mmer\navond.ogg"));
    make(m_media.launch(QStringLiteral("audiotestsrc num-buffers=200 ! audio/x-raw,rate=44100,channels=1 ! "
                                       "taginject tags=\"title=Zomeravond,artist=Duo,album-artist=Orkest,album=Zomer,track-number=(uint)3\" ! "
                                       "vorbisenc ! oggmux ! filesink location=credited.ogg")));
    make(m_media.makeFilm(QStringLiteral("film.webm"), 2, true));
    make(m_media.makeFilm(QStringLiteral("silent.webm"), 2, false));
    make(m_media.makePicture(QStringLiteral("picture.png")));
    make(m_media.writeFile("empty.wav", QByteArray()));
    make(m_media.writeFile("notes.txt", "Boodschappen: brood, kaas, melk.\n"));
    make(m_media.writeFile("lyrics.srt", "1\n00:00:00,000 --> 00:00:01,000\nLa la la\n"));
    make(m_media.launch(QStringLiteral("videotestsrc num-buffers=20 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
                                       "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=film.mp4")));
    // The index of an MP4 is written at its end: the first few kilobytes are pictures only.
    make(m_media.truncatedCopy(QStringLiteral("film.mp4"), "cut.mp4", 3000));
    // Joined Ogg files (as `cat` joins them, or a radio recording is cut): a chain of 3 s at
    // 440 Hz, then one at 880 Hz in the same format or another.
    const auto vorbis = [&](const QString &name, int rate, int channels, int frequency) {
        make(m_media.launch(QStringLiteral("audiotestsrc wave=sine freq=%1 volume=0.5 samplesperbuffer=%2 "
                                           "num-buffers=30 ! audio/x-raw,rate=%3,channels=%4 ! vorbisenc ! oggmux ! "
                                           "filesink location=%5")
                                .arg(frequency)
                                .arg(rate / 10)
                                .arg(rate)
                                .arg(channels)
                                .arg(name)));
    };
    vorbis(QStringLiteral("chain-first.ogg"), 44100, 2, 440);
    vorbis(QStringLiteral("chain-same.ogg"), 44100, 2, 880);
    vorbis(QStringLiteral("chain-mono.ogg"), 44100, 1, 880);
    vorbis(QStringLiteral("chain-rate.ogg"), 22050, 2, 880);
    vorbis(QStringLiteral("chain-both.ogg"), 22050, 1, 880);
    for (const char *second : { "same", "mono", "rate", "both" })
        make(m_media.join({ QStringLiteral("chain-first.ogg"), QStringLiteral("chain-%1.ogg").arg(QLatin1String(second)) },
            QByteArray("chained-") + second + ".ogg"));
    QVERIFY(QDir(QString::fromLocal8Bit(m_media.dir())).mkdir(QStringLiteral("folder")));

    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
#ifdef TK_OVER_ENGINE
    keepEngineLog();
#endif
}

void TestGstMediaLayer::init()
{
    m_layer = makeLayer();
    QVERIFY(m_layer);
    m_receiver = std::make_unique<QObject>();
    m_notices.clear();
}

void TestGstMediaLayer::cleanup()
{
    m_sound.stopRecording(); // one that a failed check left running would refuse the next
    m_layer.reset();
    m_receiver.reset();
}

DeviceId TestGstMediaLayer::openOk(const QByteArray &path)
{
    const OpenResult result = m_layer->open(path);
    if (result.error != errors::None) {
        qWarning() << "open" << path << "refused:" << m_layer->errorText(result.error).value_or(QStringLiteral("?"));
        return 0;
    }
    return result.id;
}

std::int64_t TestGstMediaLayer::status(DeviceId id, StatusItem item)
{
    const Answer answer = m_layer->status(id, item);
    return answer.error == errors::None ? answer.value : -1000000;
}

Notify TestGstMediaLayer::notify()
{
    return { m_receiver.get(), [this](DeviceId id, NotifyResult result) { m_notices.append({ id, result }); } };
}

bool TestGstMediaLayer::waitForNotice(int timeoutMs)
{
    return QTest::qWaitFor([this] { return !m_notices.isEmpty(); }, timeoutMs);
}

void TestGstMediaLayer::opensEachFormat_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("hasVideo");
    QTest::newRow("wav") << QByteArray("tone.wav") << false;
    QTest::newRow("flac") << QByteArray("tone.flac") << false;
    QTest::newRow("ogg vorbis") << QByteArray("tone.ogg") << false;
    QTest::newRow("mp3") << QByteArray("tone.mp3") << false;
    QTest::newRow("film") << QByteArray("film.webm") << true;
}

void TestGstMediaLayer::opensEachFormat()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, hasVideo);
    const DeviceId id = openOk(m_media.path(name));
    QVERIFY(id != 0);

    QVERIFY(qAbs(status(id, StatusItem::Length) - kToneMs) <= kLengthTolerance);
    QCOMPARE(status(id, StatusItem::Position), 0);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    QCOMPARE(status(id, StatusItem::TimeFormat), std::int64_t(TimeFormat::Milliseconds));
    QCOMPARE(status(id, StatusItem::NumberOfTracks), 1);

    const auto cap = [&](CapabilityItem item) { return m_layer->capability(id, item); };
    QCOMPARE(cap(CapabilityItem::CanPlay).value, 1);
    QCOMPARE(cap(CapabilityItem::CanRecord).value, 0);
    QCOMPARE(cap(CapabilityItem::CanEject).value, 0);
    QCOMPARE(cap(CapabilityItem::HasVideo).value, hasVideo ? 1 : 0);
    QCOMPARE(cap(CapabilityItem::DeviceType).value,
        std::int64_t(hasVideo ? DeviceType::DigitalVideo : DeviceType::WaveAudio));
    QCOMPARE(m_layer->record(id, notify()), errors::Unsupported);
    QCOMPARE(m_layer->openDoor(id), errors::Unsupported);

    // Opening never starts playback.
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    QCOMPARE(m_layer->close(id), errors::None);
    QCOMPARE(m_layer->close(id), errors::InvalidDevice);
    QCOMPARE(m_layer->status(id, StatusItem::Length).error, errors::InvalidDevice);
}

void TestGstMediaLayer::opensAnyFileName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("space") << QByteArray("a tone.wav");
    QTest::newRow("colon") << QByteArray("http:tone.wav");
    QTest::newRow("hash") << QByteArray("tone#1.wav");
    QTest::newRow("question mark") << QByteArray("tone?x=1.wav");
    QTest::newRow("percent escape") << QByteArray("tone%20%41.wav");
    QTest::newRow("not utf-8") << QByteArray("t\xf6n\xe9\xff.wav");
    QTest::newRow("long") << QByteArray(250, 'l');
}

void TestGstMediaLayer::opensAnyFileName()
{
    QFETCH(QByteArray, name);
    QVERIFY(m_media.copyAs(QStringLiteral("tone.wav"), name));
    const DeviceId id = openOk(m_media.path(name));
    QVERIFY(id != 0);
    QVERIFY(qAbs(status(id, StatusItem::Length) - kToneMs) <= kLengthTolerance);

    // Under a deep folder of long names, too: a path of well over a thousand bytes.
    QByteArray deepFile = m_media.dir();
    for (char c = 'a'; c < 'f'; ++c)
        deepFile += '/' + QByteArray(200, c) + name.left(20);
    deepFile += '/' + name;
    QVERIFY(m_media.copyToPath(QStringLiteral("tone.wav"), deepFile));
    QVERIFY(openOk(deepFile) != 0);
}

void TestGstMediaLayer::refusesWithEngineText_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("missing") << QByteArray("nothing-here.wav") << QStringLiteral("Resource not found");
    QTest::newRow("empty") << QByteArray("empty.wav") << QStringLiteral("Stream contains no data");
    QTest::newRow("text") << QByteArray("notes.txt") << QStringLiteral("Could not determine type of stream");
    QTest::newRow("cut film") << QByteArray("cut.mp4") << QStringLiteral("This file contains no playable streams");
    QTest::newRow("picture") << QByteArray("picture.png") << kNoMedia;
    QTest::newRow("film without sound") << QByteArray("silent.webm") << kNoSound;
    QTest::newRow("H.264 film without sound") << QByteArray("film.mp4") << kNoSound;
    QTest::newRow("subtitles") << QByteArray("lyrics.srt") << QStringLiteral("Could not determine type of stream");
}

void TestGstMediaLayer::refusesWithEngineText()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, fragment);
    const OpenResult result = m_layer->open(m_media.path(name));
    QCOMPARE(result.id, DeviceId(0));
    QVERIFY(result.error != errors::None);
    const std::optional<QString> text = m_layer->errorText(result.error);
    QVERIFY(text.has_value());
    QVERIFY(!text->isEmpty());
    QVERIFY2(text->contains(fragment), qPrintable(*text));

    // The same failure gets the same code; the code keeps its text.
    QCOMPARE(m_layer->open(m_media.path(name)).error, result.error);
    QCOMPARE(m_layer->errorText(result.error), text);
}

void TestGstMediaLayer::refusesWhatIsNotAFile_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("folder") << QByteArray("folder") << QStringLiteral("is a folder, not a file");
    QTest::newRow("named pipe without a writer") << QByteArray("pipe.wav") << QStringLiteral("is a named pipe");
    QTest::newRow("endless device") << QByteArray("/dev/zero") << QStringLiteral("is a device");
    QTest::newRow("random device") << QByteArray("/dev/urandom") << QStringLiteral("is a device");
}

void TestGstMediaLayer::refusesWhatIsNotAFile()
{
    // Reading any of these would block the reader or never end; a refusal must come
    // before anything opens them (a test that hangs here has found the fault).
    QFETCH(QByteArray, path);
    QFETCH(QString, fragment);
    const QByteArray pipe = m_media.path(QByteArray("pipe.wav"));
    if (!QFile::exists(QString::fromLocal8Bit(pipe)))
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    const OpenResult result = m_layer->open(path.startsWith('/') ? path : m_media.path(path));
    QCOMPARE(result.id, DeviceId(0));
    QCOMPARE(result.error, errors::NotRegularFile);
    const QString text = m_layer->errorText(result.error).value_or(QString());
    QVERIFY2(text.contains(fragment), qPrintable(text));
}

void TestGstMediaLayer::refusesPlaylistWithoutConnecting()
{
    LoopbackListener server;
    QVERIFY(server.port() != 0);
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.port());
    QVERIFY(m_media.writeFile("radio.m3u8",
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\n" + base + "/variant.m3u8\n"));
    QVERIFY(m_media.writeFile("media.m3u8",
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + base
            + "/segment.ts\n#EXT-X-ENDLIST\n"));
    QVERIFY(m_media.writeFile("show.mpd",
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT10S\" minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">"
        "<BaseURL>"
            + base
            + "/</BaseURL><Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"64000\" "
              "codecs=\"mp4a.40.2\"><BaseURL>a.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>\n"));

    for (const char *name : { "radio.m3u8", "media.m3u8", "show.mpd" }) {
        const OpenResult result = m_layer->open(m_media.path(QByteArray(name)));
        QCOMPARE(result.id, DeviceId(0));
        const QString text = m_layer->errorText(result.error).value_or(QString());
        QVERIFY2(text.contains(kNotLocal), qPrintable(QString::fromLatin1(name) + ": " + text));
        // The open has returned and its pipeline is gone: any request would be queued by now.
        QVERIFY2(!server.wasContacted(), name);
    }
}

void TestGstMediaLayer::refusesWhenNoSoundOutput()
{
    // A sound server that is not there: the automatic sink would settle on a silent one.
    const QByteArray working = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + m_media.dir() + "/no-such-server");
    const OpenResult sound = m_layer->open(tonePath("tone.wav"));
    const OpenResult silentFilm = m_layer->open(tonePath("silent.webm"));
    qputenv("PULSE_SERVER", working);

    QCOMPARE(sound.id, DeviceId(0));
    QVERIFY2(m_layer->errorText(sound.error).value_or(QString()).contains(kNoOutput),
        qPrintable(m_layer->errorText(sound.error).value_or(QString())));
    // A film without a sound track is refused for that, whether there is sound output or not.
    QCOMPARE(silentFilm.id, DeviceId(0));
    QCOMPARE(silentFilm.error, errors::NoMedia);
    QCOMPARE(m_layer->cause(silentFilm.error).cause, Cause::NoSound);
}

void TestGstMediaLayer::unknownCodeHasNoText()
{
    for (ErrorCode code : { errors::None, ErrorCode(errors::Last + 1), ErrorCode(256), ErrorCode(99999) })
        QVERIFY2(!m_layer->errorText(code).has_value(), qPrintable(QString::number(code)));
    // Every code of the set has words, also where nothing has failed yet.
    for (ErrorCode code = errors::InvalidDevice; code <= errors::Last; ++code)
        QVERIFY2(!m_layer->errorText(code, 7).value_or(QString()).isEmpty(), qPrintable(QString::number(code)));
}

void TestGstMediaLayer::manyDevicesAtOnce()
{
    QSet<DeviceId> ids;
    for (int i = 0; i < 6; ++i) {
        const DeviceId id = openOk(tonePath(i % 2 ? "tone.ogg" : "tone.wav"));
        QVERIFY(id != 0);
        ids.insert(id);
    }
    QCOMPARE(ids.size(), 6);
    const DeviceId first = *ids.begin();
    QCOMPARE(m_layer->close(first), errors::None);
    // The others carry on, each with its own state.
    for (DeviceId id : ids) {
        if (id != first)
            QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    }
    QCOMPARE(m_layer->play(first, std::nullopt, notify()), errors::InvalidDevice);
    QCOMPARE(m_layer->play(0, std::nullopt, notify()), errors::InvalidDevice);
    const DeviceId again = openOk(tonePath("tone.wav"));
    QVERIFY(again != 0);
    for (DeviceId id : ids)
        QVERIFY(id == first || id != again);
}

void TestGstMediaLayer::playsToTheEnd_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("wav") << QByteArray("tone.wav");
    QTest::newRow("flac") << QByteArray("tone.flac");
    QTest::newRow("ogg vorbis") << QByteArray("tone.ogg");
    QTest::newRow("mp3") << QByteArray("tone.mp3");
    QTest::newRow("film") << QByteArray("film.webm");
}

void TestGstMediaLayer::playsToTheEnd()
{
    QFETCH(QByteArray, name);
    const DeviceId id = openOk(m_media.path(name));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) > 0, 5000);

    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.size(), 1);
    QCOMPARE(m_notices.first().id, id);
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    const std::int64_t length = status(id, StatusItem::Length);
    QVERIFY(qAbs(length - kToneMs) <= kLengthTolerance);
    QCOMPARE(status(id, StatusItem::Position), length);

    // Seek to the start and play again: the whole file once more.
    QCOMPARE(m_layer->seek(id, SeekTarget::Start), errors::None);
    QCOMPARE(status(id, StatusItem::Position), 0);
    m_notices.clear();
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(id, StatusItem::Position), length);
}

void TestGstMediaLayer::chainedOggPlaysThrough_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("the same format twice") << QByteArray("chained-same.ogg");
    QTest::newRow("stereo, then mono") << QByteArray("chained-mono.ogg");
    QTest::newRow("44.1 kHz, then 22.05 kHz") << QByteArray("chained-rate.ogg");
    QTest::newRow("both changed") << QByteArray("chained-both.ogg");
}

void TestGstMediaLayer::chainedOggPlaysThrough()
{
    // At the boundary the demuxer ends one chain's stream and starts the next one's: the second
    // chain is heard after the first, at its own pitch (converted to the format the first set),
    // and the play ends at the end of the file, which is as long as both.
    QFETCH(QByteArray, name);
    constexpr std::int64_t kChainMs = 3000;
    const DeviceId id = openOk(m_media.path(name));
    QVERIFY(id != 0);
    QVERIFY2(qAbs(status(id, StatusItem::Length) - 2 * kChainMs) <= kLengthTolerance,
        qPrintable(QString::number(status(id, StatusItem::Length))));

    const QString recording = recordingPath(QByteArray("heard-" + name).constData());
    QVERIFY(m_sound.startRecording(recording));
    const double commanded = SoundServer::recordedSeconds(recording);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    const std::int64_t length = status(id, StatusItem::Length);
    QVERIFY2(qAbs(length - 2 * kChainMs) <= kLengthTolerance, qPrintable(QString::number(length)));
    QCOMPARE(status(id, StatusItem::Position), length);
    QTest::qWait(300); // what the server still held at the end
    QVERIFY(m_sound.stopRecording());

    const std::vector<float> samples = SoundServer::recordedSamples(recording);
    const std::optional<double> onset = SoundServer::onset(samples, commanded);
    QVERIFY(onset);
    const auto stretch = [&](double from, double to) {
        const auto at = [&](double s) {
            return samples.begin() + std::ptrdiff_t(std::min(samples.size(), std::size_t(s * SoundServer::kRecordRate)));
        };
        return SoundServer::tone(std::vector<float>(at(*onset + from), at(*onset + to)));
    };
    const auto first = stretch(0.5, 2.5);
    const auto second = stretch(3.5, 5.5);
    QVERIFY2(first && qAbs(first->frequency - 440) < 10, first ? qPrintable(QString::number(first->frequency)) : "silent");
    QVERIFY2(second && qAbs(second->frequency - 880) < 20, second ? qPrintable(QString::number(second->frequency)) : "silent");
    const double gap = SoundServer::longestSilence(samples, *onset, *onset + 5.8);
    qInfo("%s: a gap of %d ms at the boundary", name.constData(), qRound(gap * 1000));
}

void TestGstMediaLayer::chainedOggPausedInALaterChainGoesOn()
{
    // Paused in the second chain and resumed: the play goes on from there. (A resume starts
    // with a seek to the place, and the demuxer gives the segment of a chain after the first
    // on the whole file's time, which would end the chain at once.)
    const DeviceId id = openOk(tonePath("chained-both.ogg"));
    QVERIFY(id != 0);
    const std::int64_t length = status(id, StatusItem::Length);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 3500 || !m_notices.isEmpty(), 8000);
    QVERIFY(m_notices.isEmpty());
    QCOMPARE(m_layer->pause(id), errors::None);
    const std::int64_t paused = status(id, StatusItem::Position);
    QVERIFY2(paused >= 3500 && paused < length, qPrintable(QString::number(paused)));
    QVERIFY(waitForNotice(2000)); // the play's, ended by the pause
    m_notices.clear();
    QCOMPARE(m_layer->resume(id, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= paused + 500 || !m_notices.isEmpty(), 5000);
    QVERIFY2(m_notices.isEmpty(), "the play ended at once");
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(id, StatusItem::Length), length);
    QCOMPARE(status(id, StatusItem::Position), length);
}

// The sound goes to the server in the kind of sample its decoder gives: floats from Vorbis
// and AAC, untouched on the way (no conversion to 16 bits and back, no dither); 16 bits from
// a WAV or a FLAC of 16 bits. Either way what is heard is the file's tone at its loudness,
// which it would not be were the ring, the stream and the engine not of one kind.
void TestGstMediaLayer::soundReachesTheServerInTheDecodersKind_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("samples"); // the stream's kind, channels and rate, as the server lists them
    QTest::newRow("Ogg Vorbis") << QByteArray("eight.ogg") << QStringLiteral("float32le 2ch 44100Hz");
    QTest::newRow("film's AAC") << QByteArray("eight.mp4") << QStringLiteral("float32le 2ch 44100Hz");
    QTest::newRow("16-bit WAV") << QByteArray("eight.wav") << QStringLiteral("s16le 2ch 44100Hz");
    QTest::newRow("16-bit FLAC") << QByteArray("eight.flac") << QStringLiteral("s16le 2ch 44100Hz");
}

void TestGstMediaLayer::soundReachesTheServerInTheDecodersKind()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, samples);
    const QString recording = recordingPath("kind.wav");
    const DeviceId id = openOk(tonePath(file.constData()));
    QVERIFY(id != 0);
    QVERIFY(m_sound.startRecording(recording));
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QString details;
    // (The server lists a stream's rate, in Hz, on the line of its samples alone.)
    QTRY_VERIFY_WITH_TIMEOUT((details = m_sound.playbackStreamDetails()).contains(QLatin1String("Hz\n")), 5000);
    QVERIFY2(details.contains(QStringLiteral(": %1\n").arg(samples)), qPrintable(details));
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 3000, 10000);
    QCOMPARE(m_layer->stop(id), errors::None);
    QVERIFY(m_sound.stopRecording());

    // From 1.5 s on: well clear of the server's slow first connection and a stream's start.
    const auto heard = SoundServer::tone(SoundServer::recordedSamples(recording), 1.5);
    QVERIFY(heard);
    QVERIFY2(qAbs(heard->frequency - 440) <= 5, qPrintable(QString::number(heard->frequency)));
    // A sine at half of full scale.
    QVERIFY2(heard->rms > 0.3 && heard->rms < 0.41, qPrintable(QString::number(heard->rms)));
    QVERIFY2(heard->end - heard->start >= 1.0, qPrintable(QStringLiteral("%1 to %2 s").arg(heard->start).arg(heard->end)));
}

void TestGstMediaLayer::lengthWithoutFrameIndex_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("knownAtOpen");
    // At a constant bit rate the size tells the length; at a variable one the first frames
    // can be far from the average, and the length is right once played through.
    QTest::newRow("constant bit rate") << QByteArray("cbr.mp3") << true;
    QTest::newRow("variable bit rate") << QByteArray("bare.mp3") << false;
}

void TestGstMediaLayer::lengthWithoutFrameIndex()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, knownAtOpen);
    constexpr std::int64_t kFrameMs = 26; // 1152 samples at 44.1 kHz

    // Played through: the length as the whole file tells it.
    DeviceId id = openOk(m_media.path(name));
    QVERIFY(id != 0);
    const std::int64_t atOpen = status(id, StatusItem::Length);
    QVERIFY(atOpen >= 0);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    const std::int64_t length = status(id, StatusItem::Length);
    QVERIFY2(qAbs(length - kToneMs) <= kLengthTolerance, qPrintable(QString::number(length)));
    QCOMPARE(status(id, StatusItem::Position), length);
    QCOMPARE(m_layer->close(id), errors::None);
    qInfo("%s: %lld at open, %lld played through", name.constData(), qlonglong(atOpen), qlonglong(length));
    if (!knownAtOpen)
        return;
    QVERIFY2(qAbs(atOpen - length) <= kFrameMs, qPrintable(QStringLiteral("%1 at open, %2 played").arg(atOpen).arg(length)));

    // Opened afresh, a seek to half goes there before anything has played.
    id = openOk(m_media.path(name));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->seek(id, SeekTarget::Position, length / 2), errors::None);
    const std::int64_t landed = status(id, StatusItem::Position);
    QVERIFY2(qAbs(landed - length / 2) <= kFrameMs, qPrintable(QStringLiteral("%1 for %2").arg(landed).arg(length / 2)));
    m_notices.clear();
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    const std::int64_t startedAt = status(id, StatusItem::Position);
    QVERIFY2(startedAt >= landed - kFrameMs, qPrintable(QStringLiteral("%1 after seeking to %2").arg(startedAt).arg(landed)));
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
}

void TestGstMediaLayer::playAtTheEndEndsAtOnce()
{
    const DeviceId id = openOk(tonePath("tone.wav"));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->seek(id, SeekTarget::End), errors::None);
    const std::int64_t length = status(id, StatusItem::Length);
    QCOMPARE(status(id, StatusItem::Position), length);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QVERIFY(waitForNotice(2000));
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    QCOMPARE(status(id, StatusItem::Position), length);
}

void TestGstMediaLayer::soundIsHeardAndStopSilencesIt()
{
    const QString playing = QString::fromLocal8Bit(m_media.dir()) + QStringLiteral("/heard.wav");
    const QString afterStop = QString::fromLocal8Bit(m_media.dir()) + QStringLiteral("/after-stop.wav");
    const DeviceId id = openOk(tonePath("long.wav"));
    QVERIFY(id != 0);

    QVERIFY(m_sound.startRecording(playing));
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 2500, 10000);
    QCOMPARE(m_sound.playbackStreams(), 1);
    QCOMPARE(m_layer->stop(id), errors::None);
    QVERIFY(m_sound.stopRecording());
    // Stopped, the device holds no stream at the server, not even a corked one: a stream
    // keeps the server working to its latency.
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 0, 2000);

    QVERIFY(m_sound.startRecording(afterStop));
    // Whatever the sink gets after the stop, at least half a second of it. With no stream
    // left at all, the null sink hands its monitor what it renders in blocks of up to two
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(afterStop).size() > 44 + 44100 * 2 * 2 / 2, 8000);
    QVERIFY(m_sound.stopRecording());

    // From 1.5 s on: well clear of the server's slow first connection.
    const auto heard = SoundServer::tone(SoundServer::recordedSamples(playing), 1.5);
    QVERIFY(heard);
    QVERIFY2(qAbs(heard->frequency - 440) <= 5, qPrintable(QString::number(heard->frequency)));
    QVERIFY2(heard->rms > 0.1, qPrintable(QString::number(heard->rms)));
    const auto silence = SoundServer::measure(afterStop);
    QVERIFY(silence);
    QVERIFY2(silence->rms < 0.001, qPrintable(QString::number(silence->rms)));
}

void TestGstMediaLayer::stopKeepsPositionAndPlayGoesOn()
{
    const DeviceId id = openOk(tonePath("tone.wav"));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->stop(id), errors::None); // stop while stopped: nothing happens
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 500, 5000);
    QCOMPARE(m_layer->stop(id), errors::None);
    QVERIFY(waitForNotice(2000));
    QCOMPARE(m_notices.first().result, NotifyResult::Aborted);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));

    const std::int64_t stoppedAt = status(id, StatusItem::Position);
    QVERIFY(stoppedAt >= 500 && stoppedAt < kToneMs);
    QCOMPARE(status(id, StatusItem::Position), stoppedAt); // stays put while stopped

    m_notices.clear();
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    // Goes on from there rather than from the start: read at once, before a start over
    // from the beginning could have caught up.
    const std::int64_t resumedAt = status(id, StatusItem::Position);
    QVERIFY2(resumedAt >= stoppedAt && resumedAt < stoppedAt + 300,
        qPrintable(QStringLiteral("%1 after stopping at %2").arg(resumedAt).arg(stoppedAt)));
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) > stoppedAt, 5000);
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
}

void TestGstMediaLayer::pauseAndResume()
{
    const DeviceId id = openOk(tonePath("tone.ogg"));
    QVERIFY(id != 0);
    QVERIFY(m_layer->resume(id, notify()) != errors::None); // not paused: refused, so the caller plays
    QVERIFY(m_layer->pause(id) != errors::None); // not playing

    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 300, 5000);
    QCOMPARE(m_layer->pause(id), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Paused));
    const std::int64_t pausedAt = status(id, StatusItem::Position);
    QVERIFY(waitForNotice(2000));
    QCOMPARE(m_notices.first().result, NotifyResult::Aborted);
    QCOMPARE(status(id, StatusItem::Position), pausedAt);

    m_notices.clear();
    QCOMPARE(m_layer->resume(id, notify()), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(id, StatusItem::Position), status(id, StatusItem::Length));
}

void TestGstMediaLayer::seeks()
{
    const DeviceId id = openOk(tonePath("tone.flac"));
    QVERIFY(id != 0);
    const std::int64_t length = status(id, StatusItem::Length);
    const struct {
        SeekTarget target;
        std::int64_t to;
        std::int64_t expected;
    } cases[] = {
        { SeekTarget::Position, 1234, 1234 },
        { SeekTarget::End, 0, length },
        { SeekTarget::Start, 0, 0 },
        { SeekTarget::Position, length + 5000, length },
        { SeekTarget::Position, -50, 0 },
    };
    for (const auto &c : cases) {
        QCOMPARE(m_layer->seek(id, c.target, c.to), errors::None);
        QVERIFY2(qAbs(status(id, StatusItem::Position) - c.expected) <= 5, qPrintable(QString::number(c.to)));
        QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    }

    // A seek while playing stops playback there.
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QCOMPARE(m_layer->seek(id, SeekTarget::Position, 700), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    QVERIFY(qAbs(status(id, StatusItem::Position) - 700) <= 5);
    QVERIFY(waitForNotice(2000));
    QCOMPARE(m_notices.first().result, NotifyResult::Aborted);
}

void TestGstMediaLayer::newPlaySupersedesOld()
{
    const DeviceId id = openOk(tonePath("tone.mp3"));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 300, 5000);
    const std::int64_t before = status(id, StatusItem::Position);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QVERIFY(waitForNotice(2000));
    QCOMPARE(m_notices.first().result, NotifyResult::Superseded);
    // Playback went on: no restart from the start.
    QVERIFY(status(id, StatusItem::Position) >= before);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 2, 10000);
    QCOMPARE(m_notices.at(1).result, NotifyResult::Successful);
}

void TestGstMediaLayer::playFromPosition()
{
    const DeviceId id = openOk(tonePath("tone.wav"));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->play(id, 1500, notify()), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QVERIFY(status(id, StatusItem::Position) >= 1500);
    QVERIFY(waitForNotice(3000));
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
}

void TestGstMediaLayer::stepsOnlyWithVideo()
{
    const DeviceId sound = openOk(tonePath("tone.wav"));
    QVERIFY(sound != 0);
    QCOMPARE(m_layer->step(sound, 200, false), errors::Unsupported);

    const DeviceId film = openOk(tonePath("film.webm"));
    QVERIFY(film != 0);
    const std::int64_t length = status(film, StatusItem::Length);
    const struct {
        std::int64_t ms;
        bool reverse;
        std::int64_t expected;
    } steps[] = {
        { 200, false, 200 },
        { 200, false, 400 },
        { 100, true, 300 },
        { 1000, true, 0 },
        { length + 1, false, length },
    };
    for (const auto &s : steps) {
        QCOMPARE(m_layer->step(film, s.ms, s.reverse), errors::None);
        QVERIFY2(qAbs(status(film, StatusItem::Position) - s.expected) <= 5,
            qPrintable(QString::number(status(film, StatusItem::Position))));
        QCOMPARE(status(film, StatusItem::Mode), std::int64_t(Mode::Paused));
    }
}

void TestGstMediaLayer::filmPicturesAreNotDecoded_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("hasSound");
    QTest::newRow("VP8 with sound") << QByteArray("film.webm") << true;
}

void TestGstMediaLayer::filmPicturesAreNotDecoded()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, hasSound);
#ifdef TK_OVER_ENGINE
    Q_UNUSED(name)
    Q_UNUSED(hasSound)
    QSKIP("the decoded buffers are counted in the process that decodes them");
#else
    media::gst::startCountingDecodedBuffers();

    // The count sees decoded pictures: a picture file's one frame is decoded to tell it
    // is a still (and is refused for that).
    const std::int64_t beforeStill = media::gst::decodedPictureBuffers();
    QCOMPARE(m_layer->open(tonePath("picture.png")).id, DeviceId(0));
    QVERIFY(media::gst::decodedPictureBuffers() > beforeStill);

    // A film opened, played from the start, stepped and played on to its end: its
    // pictures are never shown, so not one of them is decoded, while its sound is.
    const std::int64_t pictures = media::gst::decodedPictureBuffers();
    const std::int64_t sound = media::gst::decodedSoundBuffers();
    const DeviceId id = openOk(tonePath(name.constData()));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->capability(id, CapabilityItem::HasVideo).value, 1);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 500, 5000);
    QCOMPARE(m_layer->step(id, 300, false), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Paused));
    QVERIFY(waitForNotice(2000)); // the play's, ended by the step
    m_notices.clear();
    QCOMPARE(m_layer->resume(id, notify()), errors::None);
    QVERIFY(waitForNotice());
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(id, StatusItem::Position), status(id, StatusItem::Length));

    QCOMPARE(media::gst::decodedPictureBuffers() - pictures, 0);
    if (hasSound)
        QVERIFY(media::gst::decodedSoundBuffers() > sound);
#endif
}

void TestGstMediaLayer::closeWhilePlaying()
{
    const DeviceId id = openOk(tonePath("long.wav"));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) > 100, 5000);
    QCOMPARE(m_layer->close(id), errors::None);
    QVERIFY(waitForNotice(2000));
    QCOMPARE(m_notices.size(), 1);
    QCOMPARE(m_notices.first().result, NotifyResult::Aborted);
    QCOMPARE(m_layer->status(id, StatusItem::Mode).error, errors::InvalidDevice);
}

void TestGstMediaLayer::destroyingLayerStopsEverything()
{
    const DeviceId a = openOk(tonePath("long.wav"));
    const DeviceId b = openOk(tonePath("film.webm"));
    QVERIFY(a != 0 && b != 0);
    QCOMPARE(m_layer->play(a, std::nullopt, notify()), errors::None);
    QCOMPARE(m_layer->play(b, std::nullopt, notify()), errors::None);
    m_layer.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 2, 2000);
    for (const Notice &n : m_notices)
        QCOMPARE(n.result, NotifyResult::Aborted);

    // A notice whose receiver is gone is dropped, not delivered to a dead object.
    m_layer = makeLayer();
    const DeviceId c = openOk(tonePath("tone.wav"));
    QVERIFY(c != 0);
    m_notices.clear();
    QCOMPARE(m_layer->play(c, std::nullopt, notify()), errors::None);
    m_receiver.reset();
    QCOMPARE(m_layer->stop(c), errors::None);
    QCoreApplication::processEvents();
    QVERIFY(m_notices.isEmpty());
}

void TestGstMediaLayer::fileCutShortWhilePlayingEndsWhereItsDataEnds()
{
    // Eight seconds of sound, cut to six while it plays (beyond the four seconds or so that
    // the engine and the sound output read ahead): the end comes where the data ends, and the
    // length and position say what was really played.
    QVERIFY(m_media.copyAs(QStringLiteral("eight.wav"), "shrinking.wav"));
    const QByteArray path = m_media.path(QByteArray("shrinking.wav"));
    const DeviceId id = openOk(path);
    QVERIFY(id != 0);
    QVERIFY(qAbs(status(id, StatusItem::Length) - 8000) <= kLengthTolerance);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 300, 5000);
    const qint64 bytesPerSecond = 44100 * 2 * 2; // the fixtures' tone: stereo, 16 bits
    QCOMPARE(::truncate(path.constData(), 44 + bytesPerSecond * 6), 0);

    QVERIFY(waitForNotice(12000));
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    const std::int64_t length = status(id, StatusItem::Length);
    QVERIFY2(length >= 5800 && length <= 6200, qPrintable(QString::number(length)));
    QCOMPARE(status(id, StatusItem::Position), length);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
}

void TestGstMediaLayer::restOfTheTagsComesThroughToo()
{
    const DeviceId credited = openOk(tonePath("credited.ogg"));
    const DeviceId untitled = openOk(tonePath("untitled.ogg"));
    QVERIFY(credited != 0 && untitled != 0);
    const TrackTags tags = m_layer->tags(credited);
    QCOMPARE(m_layer->title(credited), QStringLiteral("Zomeravond"));
    QCOMPARE(tags.artists, QStringList { "Duo" });
    QCOMPARE(tags.album, QStringLiteral("Zomer"));
    QCOMPARE(tags.albumArtists, QStringList { "Orkest" });
    QCOMPARE(tags.trackNumber, 3);
    QCOMPARE(m_layer->tags(untitled), TrackTags());
    QCOMPARE(m_layer->tags(DeviceId(999)), TrackTags());
}

void TestGstMediaLayer::titleComesFromTheTags()
{
    const DeviceId titled = openOk(tonePath("titled.mp3"));
    const DeviceId untitled = openOk(tonePath("untitled.ogg"));
    QVERIFY(titled != 0 && untitled != 0);
    QCOMPARE(m_layer->title(titled), QStringLiteral("Zomeravond"));
    QCOMPARE(m_layer->title(untitled), QString());
    QCOMPARE(m_layer->title(DeviceId(999)), QString());
}

#ifdef TK_OVER_ENGINE
// The cover comes from the file's own picture, else from a picture file beside it, decoded
// by the engine into pixels that fit within 512 x 512 and keep the picture's shape; a
// picture that is damaged, too large to decode or reached through a link costs the cover
// alone, and the file plays as any other.
void TestGstMediaLayer::coverIsDecodedInTheEngine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size"); // empty: no cover
    QTest::addColumn<unsigned>("rgb");
    QTest::newRow("the file's own, wider than the most") << QByteArray("own/tagged.mp3") << QSize(512, 256) << 0xc82828u;
    QTest::newRow("cover.jpg beside it, in capitals") << QByteArray("beside/tone.flac") << QSize(200, 120) << 0x2850c8u;
    QTest::newRow("the file's own before the one beside") << QByteArray("both/tagged.mp3") << QSize(512, 256) << 0xc82828u;
    QTest::newRow("front.png, taller than the most") << QByteArray("front/tone.ogg") << QSize(128, 512) << 0x28c828u;
    QTest::newRow("a damaged picture") << QByteArray("damaged/tone.ogg") << QSize() << 0u;
    QTest::newRow("too large to decode") << QByteArray("huge/tone.ogg") << QSize() << 0u;
    QTest::newRow("a link to a picture elsewhere") << QByteArray("linked/tone.ogg") << QSize() << 0u;
    QTest::newRow("no picture at all") << QByteArray("tone.ogg") << QSize() << 0u;
}

void TestGstMediaLayer::coverIsDecodedInTheEngine()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(unsigned, rgb);
    const QDir dir(QString::fromLocal8Bit(m_media.dir()));
    const auto make = [this](bool ok) { QVERIFY2(ok, qPrintable(m_media.lastError())); };
    if (!dir.exists(QStringLiteral("own"))) {
        for (const char *folder : { "own", "beside", "both", "front", "damaged", "huge", "linked" })
            QVERIFY(dir.mkdir(QLatin1String(folder)));
        make(m_media.makeCoverPicture(QStringLiteral("red.jpg"), 600, 300, 0xc82828));
        make(m_media.withCoverTag(QStringLiteral("tone.mp3"), "own/tagged.mp3", QStringLiteral("red.jpg"), QStringLiteral("Lied"),
            QStringLiteral("Zangeres")));
        make(m_media.copyToPath(QStringLiteral("tone.flac"), m_media.path(QByteArray("beside/tone.flac"))));
        make(m_media.makeCoverPicture(QStringLiteral("beside/Cover.JPG"), 200, 120, 0x2850c8));
        make(m_media.copyToPath(QStringLiteral("own/tagged.mp3"), m_media.path(QByteArray("both/tagged.mp3"))));
        make(m_media.makeCoverPicture(QStringLiteral("both/cover.jpg"), 200, 120, 0x2850c8));
        for (const char *folder : { "front", "damaged", "huge", "linked" })
            make(m_media.copyToPath(QStringLiteral("tone.ogg"), m_media.path(QByteArray(folder) + "/tone.ogg")));
        make(m_media.makeCoverPicture(QStringLiteral("front/front.png"), 150, 600, 0x28c828, QStringLiteral("pngenc")));
        make(m_media.truncatedCopy(QStringLiteral("red.jpg"), "damaged/folder.jpg", 300));
        make(m_media.makeCoverPicture(QStringLiteral("huge/cover.png"), 9000, 16, 0xc82828, QStringLiteral("pngenc")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("red.jpg")), dir.filePath(QStringLiteral("linked/cover.jpg"))));
    }

    engineLog().clear();
    const DeviceId id = openOk(tonePath(file.constData()));
    QVERIFY(id != 0);
    QVERIFY(!m_layer->cover(id) || size.isValid());
    // It plays whatever became of its cover, at once: the sound never waits for the picture.
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    if (size.isValid()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_layer->cover(id).has_value(), 5000);
        const Picture cover = *m_layer->cover(id);
        QCOMPARE(QSize(cover.width, cover.height), size);
        QCOMPARE(cover.rgba.size(), qsizetype(cover.width) * cover.height * 4);
        // A JPEG's one colour comes back within a few steps; every pixel is opaque.
        for (const QPoint at : { QPoint(1, 1), QPoint(cover.width / 2, cover.height / 2), QPoint(cover.width - 2, cover.height - 2) }) {
            const auto *pixel = reinterpret_cast<const unsigned char *>(cover.rgba.constData()) + (qsizetype(at.y()) * cover.width + at.x()) * 4;
            const int want[] = { int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff), 255 };
            for (int c = 0; c < 4; ++c)
                QVERIFY2(std::abs(pixel[c] - want[c]) <= 12, qPrintable(QStringLiteral("pixel %1,%2 channel %3: %4, not %5")
                                                                        .arg(at.x()).arg(at.y()).arg(c).arg(pixel[c]).arg(want[c])));
        }
    } else if (file.contains('/') && !file.startsWith("linked")) {
        // The engine says why, in the player's log, and nothing more happens.
        QTRY_VERIFY_WITH_TIMEOUT(!engineLog().filter(QStringLiteral("was not decoded")).isEmpty(), 5000);
        QVERIFY(!m_layer->cover(id));
    } else {
        // Nothing was handed over to decode (a link is not followed): well past the time a
        // cover takes, there is none, and nothing is said of it.
        QTest::qWait(1500);
        QVERIFY(!m_layer->cover(id));
        QVERIFY2(engineLog().filter(QStringLiteral("was not decoded")).isEmpty(), qPrintable(engineLog().join(QLatin1Char('\n'))));
    }
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QCOMPARE(m_layer->close(id), errors::None);
}
#endif

namespace {

// How late the sound may stop after a command: the engine's answer and the sound output's
// own step at the server, 0-10 ms on both servers when measured here with both cores busy.
// The fault this guards against plays out what the server holds ahead of the stream: about
// 400 ms on PulseAudio, and on PipeWire, which caps a stream's latency, about 170 ms. Under
// the sanitizers the engine answers several times slower, and the bound catches the fault
// on PulseAudio only; the release build catches it on both.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSilencedWithin = 0.25;
#else
constexpr double kSilencedWithin = 0.1;
#endif

} // namespace

void TestGstMediaLayer::soundStartsAtTheCommand_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("afterPause");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("play 1 s after the open") << QByteArray("long.wav") << false << 1000;
    QTest::newRow("play 3 s after the open") << QByteArray("long.wav") << false << 3000;
    QTest::newRow("play 10 s after the open") << QByteArray("long.wav") << false << 10000;
    QTest::newRow("resume after 4 s paused") << QByteArray("long.mp3") << true << 4000;
}

void TestGstMediaLayer::soundStartsAtTheCommand()
{
    // However long the file sat open or paused, its sound reaches the server as the command
    // is given, not after as long a silence. How soon a healthy server starts a stream
    // differs from machine to machine (from 20 to well over 100 ms on PipeWire), so the
    // onset after the wait is set beside the onset of the same command given again at once
    // on the same device, in the same run: the fault adds the whole wait, a healthy output
    // adds nothing, and half the wait lies far from both.
    QFETCH(QByteArray, file);
    QFETCH(bool, afterPause);
    QFETCH(int, waitMs);
    const QString recording = recordingPath("at-the-command.wav");
    QVERIFY(m_sound.startRecording(recording));
    const DeviceId id = openOk(tonePath(file.constData()));
    QVERIFY(id != 0);
    const auto halt = [&] { return afterPause ? m_layer->pause(id) : m_layer->stop(id); };
    const auto command = [&] {
        return afterPause ? m_layer->resume(id, notify()) : m_layer->play(id, std::nullopt, notify());
    };
    if (afterPause) {
        QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
        QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 500, 5000);
        QCOMPARE(halt(), errors::None);
    }
    QTest::qWait(waitMs); // the user reads the window

    // The command after the wait, then, once it sounds, a halt and the same command at once.
    double delay[2] = {};
    for (double &after : delay) {
        const double commanded = SoundServer::recordedSeconds(recording);
        QCOMPARE(command(), errors::None);
        QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(recording) > commanded + 1.0, 20000);
        const auto samples = SoundServer::recordedSamples(recording);
        if (afterPause && &after == &delay[0]) // paused means silent
            QVERIFY(SoundServer::longestSilence(samples, commanded - 2.0, commanded) >= 1.99);
        const auto onset = SoundServer::onset(samples, commanded);
        QVERIFY2(onset, "no sound after the command");
        after = *onset - commanded;
        QCOMPARE(halt(), errors::None);
        // Silent again before the next command, so that its onset is its own.
        QTRY_VERIFY_WITH_TIMEOUT(SoundServer::silenceFrom(SoundServer::recordedSamples(recording),
                                     SoundServer::recordedSeconds(recording) - 0.3, 0.2)
                .has_value(),
            5000);
    }
    QVERIFY(m_sound.stopRecording());

    const double late = delay[0] - delay[1];
    qInfo("sound %d ms after the command given after the wait, %d ms after it given at once (%s)",
        qRound(delay[0] * 1000), qRound(delay[1] * 1000), qPrintable(SoundServer::kindName(m_sound.kind())));
    QVERIFY2(late <= waitMs / 2000.0,
        qPrintable(QStringLiteral("sound %1 ms after the command after the wait, %2 ms after it given at once")
                       .arg(qRound(delay[0] * 1000))
                       .arg(qRound(delay[1] * 1000))));
}

void TestGstMediaLayer::stopAndPauseSilenceAtOnce_data()
{
    QTest::addColumn<bool>("pause");
    QTest::newRow("stop") << false;
    QTest::newRow("pause") << true;
}

void TestGstMediaLayer::stopAndPauseSilenceAtOnce()
{
    // What the sound output holds ahead is dropped, not played out.
    QFETCH(bool, pause);
    const QString recording = recordingPath("silenced.wav");
    QVERIFY(m_sound.startRecording(recording));
    const DeviceId id = openOk(tonePath("long.wav"));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 1500, 5000);

    const double commanded = SoundServer::recordedSeconds(recording);
    QCOMPARE(pause ? m_layer->pause(id) : m_layer->stop(id), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(recording) > commanded + 1.0, 10000);
    QVERIFY(m_sound.stopRecording());

    const auto samples = SoundServer::recordedSamples(recording);
    const auto gap = SoundServer::silenceFrom(samples, commanded - 0.5, 0.02);
    QVERIFY2(!gap || *gap + 0.02 > commanded,
        qPrintable(QStringLiteral("it did not play up to the command: sound from %1 s, a gap at %2 s, the command at %3 s")
                       .arg(SoundServer::onset(samples, 0).value_or(-1))
                       .arg(gap.value_or(-1))
                       .arg(commanded)));
    const auto silent = SoundServer::silenceFrom(samples, commanded);
    QVERIFY2(silent, "still sounding a second after the command");
    qInfo("silent %d ms after the command", qRound((*silent - commanded) * 1000));
    QVERIFY2(*silent - commanded <= kSilencedWithin,
        qPrintable(QStringLiteral("silent %1 ms after the command").arg(qRound((*silent - commanded) * 1000))));
    QVERIFY(SoundServer::longestSilence(samples, *silent, commanded + 1.0) >= commanded + 1.0 - *silent - 0.01);
}

void TestGstMediaLayer::resumeNearTheEndReachesTheEnd_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("pauseAtMs");
    // Within the last second: what remains may already sit in the sound output, and the
    // end of the stream with it.
    for (const char *file : { "tone.wav", "tone.mp3" })
        for (int at : { 1100, 1500, 1800, 1950 })
            QTest::addRow("%s paused at %d ms", file, at) << QByteArray(file) << at;
}

void TestGstMediaLayer::resumeNearTheEndReachesTheEnd()
{
    QFETCH(QByteArray, file);
    QFETCH(int, pauseAtMs);
    const DeviceId id = openOk(tonePath(file.constData()));
    QVERIFY(id != 0);
    for (int round = 0; round < 3; ++round) {
        m_notices.clear();
        QCOMPARE(m_layer->play(id, std::int64_t(0), notify()), errors::None);
        QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= pauseAtMs, 5000);
        if (m_layer->pause(id) != errors::None) {
            // It reached its end before the pause came (the notice may still be on its
            // way from the engine): nothing to resume, and the end was told all the same.
            QVERIFY(waitForNotice(2000));
            QCOMPARE(m_notices.first().result, NotifyResult::Successful);
            continue;
        }
        QTest::qWait(300);
        m_notices.clear();
        QCOMPARE(m_layer->resume(id, notify()), errors::None);
        // The window and the desktop's media controls read the place as play resumes; a
        // sound output whose clock is read in its first moments must not lose its time.
        QElapsedTimer reading;
        reading.start();
        while (reading.elapsed() < 100)
            status(id, StatusItem::Position);
        QVERIFY2(waitForNotice(5000), qPrintable(QStringLiteral("round %1: no end after the resume").arg(round)));
        QCOMPARE(m_notices.first().result, NotifyResult::Successful);
        QCOMPARE(status(id, StatusItem::Position), status(id, StatusItem::Length));
    }
}

void TestGstMediaLayer::commandAfterAnEndNotYetRead_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("pause") << QByteArray("pause");
    QTest::newRow("stop") << QByteArray("stop");
    QTest::newRow("play from the start") << QByteArray("play from the start");
}

void TestGstMediaLayer::commandAfterAnEndNotYetRead()
{
    // The end is heard while this thread is busy: the pipeline has told it, but nobody has
    // read it yet when the next command comes. The command must find the play ended (it
    // was heard to its end before the command), and the end must not be taken later for
    // the end of what the command started.
    QFETCH(QByteArray, command);
    const DeviceId id = openOk(tonePath("tone.wav"));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->play(id, std::int64_t(kToneMs - 500), notify()), errors::None);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // no events taken meanwhile
    const std::int64_t length = status(id, StatusItem::Length);

    if (command == "pause") {
        QCOMPARE(m_layer->pause(id), errors::NotReady); // as for any pause after the end
    } else if (command == "stop") {
        QCOMPARE(m_layer->stop(id), errors::None);
    } else {
        QCOMPARE(m_layer->play(id, std::int64_t(0), notify()), errors::None);
    }
    QVERIFY(waitForNotice(2000));
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    if (command != "play from the start") {
        QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
        QCOMPARE(status(id, StatusItem::Position), length);
        return;
    }
    // The new play goes on from the start, whatever the end of the old one left behind.
    QTest::qWait(300);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Playing));
    QVERIFY(status(id, StatusItem::Position) < length - 500);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 2, 10000);
    QCOMPARE(m_notices.at(1).result, NotifyResult::Successful);
}

void TestGstMediaLayer::streamIsThePlayersInTheMixer()
{
    // A desktop's mixer shows the stream as the player's, with its icon and the file's
    // artist and title, or its title, else its name, and keeps its volume for the player, not for every music
    // program (no role). The title or name is one bounded line of text.
    struct Case {
        const char *file;
        QString name;
    };
    for (const Case &c : { Case { "titled.mp3", QStringLiteral("Zomeravond") }, Case { "credited.ogg", QStringLiteral("Duo - Zomeravond") },
             Case { "untitled.ogg", QStringLiteral("untitled.ogg") },
             Case { "long-title.mp3", QString(511, u'x') + QChar(0x2026) },
             Case { "zo\x1b[31mmer\navond.ogg", QStringLiteral("zo\uFFFD[31mmer\uFFFDavond.ogg") } }) {
        const DeviceId id = openOk(tonePath(c.file));
        QVERIFY(id != 0);
        for (int play = 0; play < 2; ++play) { // the second time on a stream made anew
            QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
            QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 200, 5000);
            QString details;
            QTRY_VERIFY_WITH_TIMEOUT(
                (details = m_sound.playbackStreamDetails()).contains(QStringLiteral("media.name = \"%1\"").arg(c.name)), 3000);
            QVERIFY2(details.contains(QLatin1String("application.name = \"ToNeKaStEeL\"")), qPrintable(details));
            QVERIFY2(details.contains(QLatin1String("application.icon_name = \"tonekasteel\"")), qPrintable(details));
            QVERIFY2(details.contains(QLatin1String("application.id = \"nl.zarvik.tonekasteel\"")), qPrintable(details));
            QVERIFY2(!details.contains(QLatin1String("media.role")), qPrintable(details));
            QCOMPARE(m_layer->stop(id), errors::None);
        }
        QCOMPARE(m_layer->close(id), errors::None);
    }
}

void TestGstMediaLayer::mp3WithoutItsEncoderSilenceIsTheMusicsLength()
{
    // An MP3 that declares the silence its encoder put before and after the music is as
    // long as the music, to the millisecond; counted with that silence (and the index's own
    // frame) it would be 2063 ms.
    // (test_mp3decoder holds the decoded sound itself to the source, sample by sample.)
    const DeviceId id = openOk(tonePath("gapless.mp3"));
    QVERIFY(id != 0);
    const std::int64_t length = status(id, StatusItem::Length);
    QVERIFY2(qAbs(length - kToneMs) <= 1, qPrintable(QString::number(length)));
    QCOMPARE(m_layer->close(id), errors::None);
}

void TestGstMediaLayer::demuxedFileBetweenBurstsAnswersEveryCommand_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("ogg vorbis") << QByteArray("eight.ogg");
    QTest::newRow("film with sound") << QByteArray("eight.mp4");
}

void TestGstMediaLayer::demuxedFileBetweenBurstsAnswersEveryCommand()
{
    // Between its bursts the demuxer's thread waits for the decoder to run its queue down.
    // Two seconds into the play it waits there: a pause, a resume, a seek, a stop and a
    // close each take effect at once, and the sound goes on after each as it should (a
    // thread left waiting would hang the command or leave the sound standing still).
    QFETCH(QByteArray, file);
    const DeviceId id = openOk(tonePath(file.constData()));
    QVERIFY(id != 0);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 2000, 8000);

    QCOMPARE(m_layer->pause(id), errors::None);
    const std::int64_t pausedAt = status(id, StatusItem::Position);
    QTest::qWait(300);
    QCOMPARE(status(id, StatusItem::Position), pausedAt);
    QCOMPARE(m_layer->resume(id, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= pausedAt + 1000, 5000);

    QCOMPARE(m_layer->seek(id, SeekTarget::Position, 1000), errors::None);
    QCOMPARE(status(id, StatusItem::Mode), std::int64_t(Mode::Stopped));
    QVERIFY(qAbs(status(id, StatusItem::Position) - 1000) <= 50);
    m_notices.clear();
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 3500, 8000);

    QCOMPARE(m_layer->stop(id), errors::None);
    const std::int64_t stoppedAt = status(id, StatusItem::Position);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= stoppedAt + 1500, 5000);
    QCOMPARE(m_layer->close(id), errors::None);
}

void TestGstMediaLayer::noGapWhilePlaying()
{
    // The engine keeps its lead by what the player says the server has played. PipeWire's
    // pulse server takes a new stream's whole lead at once and asks for more than there is,
    // so the output's every write ends with the ring dry: it must tell what was heard then
    // too, or the engine waits for word until the server has played it all.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("ran dry")));
    const QString recording = recordingPath("steady.wav");
    QVERIFY(m_sound.startRecording(recording));
    const DeviceId id = openOk(tonePath("eight.wav"));
    QVERIFY(id != 0);
    const double commanded = SoundServer::recordedSeconds(recording);
    QCOMPARE(m_layer->play(id, std::nullopt, notify()), errors::None);
    QTRY_VERIFY_WITH_TIMEOUT(status(id, StatusItem::Position) >= 4000, 10000);
    const double stopped = SoundServer::recordedSeconds(recording);
    QCOMPARE(m_layer->stop(id), errors::None);
    QVERIFY(m_sound.stopRecording());

    const auto samples = SoundServer::recordedSamples(recording);
    const auto onset = SoundServer::onset(samples, commanded);
    QVERIFY(onset);
    QVERIFY2(stopped - *onset >= 3.0, qPrintable(QStringLiteral("sounded %1 s").arg(stopped - *onset)));
    const double gap = SoundServer::longestSilence(samples, *onset, stopped - 0.2);
    QVERIFY2(gap < 0.01, qPrintable(QStringLiteral("a gap of %1 ms").arg(qRound(gap * 1000))));
}

void TestGstMediaLayer::noGapWhileBothCoresAreBusy()
{
    // Programs at the same priority keep every core busy: the sound output's buffer carries
    // the engine through the turns it waits for.
    if (m_sound.kind() == SoundServer::Kind::PipeWire)
        QSKIP("PipeWire's pulse server reads its clients on a thread of ordinary priority: with every "
              "core busy it loses sound of any client (gst-launch's pulsesink too, with GStreamer's "
              "own buffer more than with this one)");
    const QString recording = recordingPath("busy.wav");
    QVERIFY(m_sound.startRecording(recording));
    const DeviceId id = openOk(tonePath("twenty.wav"));
    QVERIFY(id != 0);
    std::atomic<bool> busy { true };
    std::vector<std::thread> hogs;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        hogs.emplace_back([&busy] {
            volatile std::uint64_t spin = 0;
            while (busy.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    const double commanded = SoundServer::recordedSeconds(recording);
    const auto played = m_layer->play(id, std::nullopt, notify());
    const bool ended = played == errors::None && waitForNotice(40000);
    busy = false;
    for (auto &hog : hogs)
        hog.join();
    QCOMPARE(played, errors::None);
    QVERIFY(ended);
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(recording) > commanded + 21.0, 10000);
    QVERIFY(m_sound.stopRecording());

    const auto samples = SoundServer::recordedSamples(recording);
    const auto onset = SoundServer::onset(samples, commanded);
    QVERIFY(onset);
    const auto end = SoundServer::silenceFrom(samples, *onset);
    QVERIFY(end);
    QVERIFY2(*end - *onset >= 19.9, qPrintable(QStringLiteral("sounded %1 s of 20").arg(*end - *onset)));
    const double gap = SoundServer::longestSilence(samples, *onset, *end);
    QVERIFY2(gap < 0.01, qPrintable(QStringLiteral("a gap of %1 ms").arg(qRound(gap * 1000))));
}

QTEST_GUILESS_MAIN(TestGstMediaLayer)
#include "test_gstmedialayer.moc"
