// The player's own sound output against a real sound server (PulseAudio, or PipeWire's
// pulse server with TK_SOUND_SERVER=pipewire), heard through the server's recording of its
// sink: a tone written into the ring by another thread, as the engine will write it, comes
// out at its pitch soon after the start, stops at a drop, plays to its last sample, and
// shows in the mixer as the player's, at the volume the player sets and the mixer
// changes, which the player's sound streams carry from one stream to the next.

#include "media/client/soundstreams.h"
#include "media/output/pulseoutput.h"
#include "media/ring/soundring.h"
#include "support/soundserver.h"

#include <QtTest>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

using namespace media::output;
using media::Mapping;
using media::SoundFormat;
using media::UniqueFd;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr SoundFormat kStereo { kRate, 2 };
// Far above a healthy start or stop (tens of milliseconds), well below a fault's.
constexpr double kSoundWithin = 0.3;
constexpr double kSilentWithin = 0.2;

// How long the player's sound streams may wait for the test's server to connect.
media::SoundStreams::Clock::time_point soundServerDeadline()
{
    return media::SoundStreams::Clock::now() + std::chrono::seconds(5);
}

StreamProperties playerProperties(const std::string &title)
{
    return { "ToNeKaStEeL", "nl.zarvik.tonekasteel", "tonekasteel", title };
}

std::unique_ptr<SoundRingReader> makeRing(const SoundFormat &format = kStereo)
{
    const RequestSizes sizes = requestSizesFor(format);
    std::string error;
    auto ring = SoundRingReader::create(sizes.ringCapacity, format.frameBytes(), sizes.ringSpaceThreshold, &error);
    if (!ring)
        qWarning("ring: %s", error.c_str());
    return ring;
}

// The engine's part: writes a sine tone into the ring on a thread of its own, waiting for
// space as the engine will, until `seconds` are in (then it says so) or, when endless,
// until stopped. `stallAfter` seconds in, it stops writing without an end, as a stuck
// decoder would, for good or, with `stallFor`, for that many seconds.
class ToneWriter {
public:
    ToneWriter(const SoundRingReader &ring, double frequency, double seconds, double stallAfter = -1, double stallFor = -1)
        : m_frequency(frequency)
        , m_seconds(seconds)
        , m_stallAfter(stallAfter)
        , m_stallFor(stallFor)
        , m_stop(::eventfd(0, EFD_CLOEXEC))
    {
        std::string error;
        m_writer = SoundRingWriter::attach(UniqueFd(::dup(ring.memoryFd())), UniqueFd(::dup(ring.dataFd())),
            UniqueFd(::dup(ring.spaceFd())), kStereo.frameBytes(), &error);
        if (!m_writer)
            qWarning("attach: %s", error.c_str());
        else
            m_thread = std::thread([this] { run(); });
    }
    ~ToneWriter()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stop.get(), &one, sizeof one);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool isValid() const { return m_writer != nullptr; }
    // The ring index where the tone ends.
    std::uint64_t endIndex() const { return std::uint64_t(std::llround(m_seconds * kRate)) * kStereo.frameBytes(); }
    std::uint64_t written() const { return m_written; }
    pid_t threadId() const { return m_tid; }

private:
    void run()
    {
        m_tid = pid_t(::gettid());
        const std::uint64_t total = m_seconds < 0 ? std::numeric_limits<std::uint64_t>::max() / 2 : endIndex();
        const std::uint64_t stall = m_stallAfter < 0
            ? total
            : std::uint64_t(std::llround(m_stallAfter * kRate)) * kStereo.frameBytes();
        std::vector<std::int16_t> piece(2 * 4096);
        std::uint64_t frame = 0;
        std::uint64_t pending = 0; // frames of `piece` not yet written
        std::size_t offset = 0;
        std::uint64_t limit = std::min(total, stall);
        while (m_written < limit || (limit < total && m_stallFor >= 0)) {
            if (m_written >= limit) { // stalled: on again after the stall
                pollfd p { m_stop.get(), POLLIN, 0 };
                if (::poll(&p, 1, int(m_stallFor * 1000)) != 0)
                    return;
                limit = total;
                continue;
            }
            if (pending == 0) {
                const std::uint64_t left = (limit - m_written) / kStereo.frameBytes();
                pending = std::min<std::uint64_t>(4096, left);
                for (std::uint64_t i = 0; i < pending; ++i) {
                    const double t = double(frame + i) / kRate;
                    const auto v = std::int16_t(std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * m_frequency * t)));
                    piece[2 * i] = piece[2 * i + 1] = v;
                }
                frame += pending;
                offset = 0;
            }
            const std::size_t bytes = pending * kStereo.frameBytes();
            const std::size_t n = m_writer->write(reinterpret_cast<const char *>(piece.data()) + offset, bytes);
            m_written += n;
            offset += n;
            pending -= n / kStereo.frameBytes();
            if (n < bytes && m_writer->askForSpace() < m_writer->capacity() / 4) {
                pollfd p[2] = { { m_writer->spaceFd(), POLLIN, 0 }, { m_stop.get(), POLLIN, 0 } };
                ::poll(p, 2, -1);
                if (p[1].revents)
                    return;
                m_writer->takeSpaceWake();
            }
        }
        if (m_written >= total)
            m_writer->signalData(); // the end is in
        pollfd p { m_stop.get(), POLLIN, 0 };
        ::poll(&p, 1, -1);
    }

    double m_frequency;
    double m_seconds;
    double m_stallAfter;
    double m_stallFor;
    UniqueFd m_stop;
    std::unique_ptr<SoundRingWriter> m_writer;
    std::atomic<std::uint64_t> m_written = 0;
    std::atomic<pid_t> m_tid = 0;
    std::thread m_thread;
};

// What the output told, kept for the test's thread to wait on.
struct Event {
    enum Kind { Started, Failed, Underrun, Volume } kind = Started;
    StreamId id = 0;
    OutputFailure failure = OutputFailure::Refused;
    std::string text;
    double value = 0;
    std::uint64_t sets = 0; // a volume's
    BufferFigures granted;
    double at = 0; // seconds into the recording, when one runs
};

class Recorder : public PulseOutputListener {
public:
    std::function<double()> clock;
    void started(StreamId id, const BufferFigures &granted) override
    {
        Event e = make(Event::Started, id);
        e.granted = granted;
        add(e);
    }
    void failed(StreamId id, OutputFailure failure, const std::string &text) override
    {
        Event e = make(Event::Failed, id);
        e.failure = failure;
        e.text = text;
        add(e);
    }
    void underrun(StreamId id) override { add(make(Event::Underrun, id)); }
    void volume(StreamId id, double volume, std::uint64_t sets) override
    {
        Event e = make(Event::Volume, id, volume);
        e.sets = sets;
        add(e);
    }

    std::optional<Event> take(Event::Kind kind, StreamId id)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_events.begin(); it != m_events.end(); ++it)
            if (it->kind == kind && it->id == id) {
                Event e = *it;
                m_events.erase(it);
                return e;
            }
        return std::nullopt;
    }
    std::optional<Event> waitFor(Event::Kind kind, StreamId id, int timeoutMs = 5000)
    {
        std::optional<Event> e;
        [[maybe_unused]] const bool found = QTest::qWaitFor([&] { return (e = take(kind, id)).has_value(); }, timeoutMs);
        return e;
    }
    // Takes the stream's events of that kind until one is as wanted.
    std::optional<Event> waitFor(Event::Kind kind, StreamId id, const std::function<bool(const Event &)> &wanted, int timeoutMs = 5000)
    {
        std::optional<Event> e;
        [[maybe_unused]] const bool found = QTest::qWaitFor([&] {
            while ((e = take(kind, id)))
                if (wanted(*e))
                    return true;
            return false;
        }, timeoutMs);
        return found ? e : std::nullopt;
    }
    bool any(StreamId id)
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_events.begin(), m_events.end(), [id](const Event &e) { return e.id == id; });
    }

private:
    static Event make(Event::Kind kind, StreamId id, double value = 0)
    {
        Event e;
        e.kind = kind;
        e.id = id;
        e.value = value;
        return e;
    }
    void add(Event e)
    {
        if (clock)
            e.at = clock();
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// The sound output's thread, by the name it gives itself: 0 if there is none.
pid_t outputThread()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sound output")
            return pid_t(task.toInt());
    }
    return 0;
}

long voluntarySwitches(pid_t tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLong();
    return -1;
}

} // namespace

class TestPulseOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playsTheToneToItsLastSample();
    void dropSilencesAtOnce();
    void volumeIsTheMixers();
    void closingWithAnswersToCome();
    void streamsCarryTheVolume();
    void theServersVolumeIsKnownBeforeTheFirstStream();
    void twoStreamsAtOnce();
    void dryRingIsAnUnderrun();
    void positionSkipsWhatRanDry();
    void brokenWriterIsReported();
    void noServerFailsAndALostServerIsToldAndFoundAgain();

private:
    QString recordingPath(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    void startRecording(const char *name);

    QTemporaryDir m_dir;
    SoundServer m_sound;
    QString m_recording;
    std::unique_ptr<Recorder> m_events;
    std::unique_ptr<PulseOutput> m_output;
};

void TestPulseOutput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
}

void TestPulseOutput::init()
{
    m_events = std::make_unique<Recorder>();
    m_output = std::make_unique<PulseOutput>(*m_events);
}

void TestPulseOutput::cleanup()
{
    m_output.reset();
    m_events.reset();
    if (!m_recording.isEmpty())
        m_sound.stopRecording();
    m_recording.clear();
}

void TestPulseOutput::startRecording(const char *name)
{
    m_recording = recordingPath(name);
    QVERIFY(m_sound.startRecording(m_recording));
    // The recorder's stream is up once the file grows.
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > 0.2, 10000);
    m_events->clock = [path = m_recording] { return SoundServer::recordedSeconds(path); };
}

void TestPulseOutput::playsTheToneToItsLastSample()
{
    // Longer than the ring holds: the writer waits for room while it plays, as the engine does.
    constexpr double kSeconds = 13.0;
    startRecording("tone.wav");
    // The player's part: it keeps the ring to read the position from.
    std::shared_ptr<SoundRingReader> ring = makeRing();
    QVERIFY(ring);
    ToneWriter writer(*ring, 440, kSeconds);
    QVERIFY(writer.isValid());
    // The engine decodes ahead of the play: the ring is full when it starts.
    QTRY_VERIFY(writer.written() >= ring->capacity() - kStereo.frameBytes());

    const double commanded = SoundServer::recordedSeconds(m_recording);
    m_output->start(1, kStereo, playerProperties("Zomeravond"), ring);
    const auto started = m_events->waitFor(Event::Started, 1);
    QVERIFY(started);
    qInfo("%s granted: target %u, request %u, prebuffer %u, max %u bytes (asked %u, %u, %u)",
        qPrintable(SoundServer::kindName(m_sound.kind())), started->granted.targetLength,
        started->granted.minimumRequest, started->granted.prebuffer, started->granted.maxLength,
        requestSizesFor(kStereo).targetLength, requestSizesFor(kStereo).minimumRequest,
        requestSizesFor(kStereo).prebuffer);
    // PulseAudio gives the sink its share of the target and grants the rest: the sink runs
    // at half a second, as every other program's sound then does, not at its lowest latency.
    if (m_sound.kind() == SoundServer::Kind::PulseAudio) {
        const double sinkSeconds
            = (double(requestSizesFor(kStereo).targetLength) - double(started->granted.targetLength))
            / double(kRate * kStereo.frameBytes());
        QVERIFY2(std::abs(sinkSeconds - 0.5) < 0.01, qPrintable(QString::number(sinkSeconds)));
    }

    // The mixer's view: the player's, with its icon and the title, and no role.
    QString details;
    QTRY_VERIFY_WITH_TIMEOUT(
        (details = m_sound.playbackStreamDetails()).contains(QLatin1String("media.name = \"Zomeravond\"")), 3000);
    QVERIFY2(details.contains(QLatin1String("application.name = \"ToNeKaStEeL\"")), qPrintable(details));
    QVERIFY2(details.contains(QLatin1String("application.icon_name = \"tonekasteel\"")), qPrintable(details));
    QVERIFY2(details.contains(QLatin1String("application.id = \"nl.zarvik.tonekasteel\"")), qPrintable(details));
    QVERIFY2(!details.contains(QLatin1String("media.role")), qPrintable(details));

    // The position the player reads from the ring follows the sound heard: once a second
    // and a half has sounded, near that.
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > commanded + 1.5, 10000);
    const std::uint64_t bytesPerSecond = std::uint64_t(kRate) * kStereo.frameBytes();
    const double positionSeconds = double(ring->heardNow(bytesPerSecond)) / double(bytesPerSecond);
    const double heardSeconds = SoundServer::recordedSeconds(m_recording) - commanded;
    qInfo("position %.3f s at %.3f s after the start", positionSeconds, heardSeconds);
    QVERIFY2(std::abs(positionSeconds - heardSeconds) < 0.3,
        qPrintable(QStringLiteral("position %1 s after %2 s").arg(positionSeconds).arg(heardSeconds)));

    // Wake-ups while it plays, once the first fill is done.
    const pid_t output = outputThread();
    QVERIFY(output != 0);
    const long outputBefore = voluntarySwitches(output);
    const long writerBefore = voluntarySwitches(writer.threadId());
    const double from = SoundServer::recordedSeconds(m_recording);
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > from + 2.0, 10000);
    const double span = SoundServer::recordedSeconds(m_recording) - from;
    qInfo("wake-ups a second while playing: output thread %.1f, ring writer %.1f (%s)",
        (voluntarySwitches(output) - outputBefore) / span,
        (voluntarySwitches(writer.threadId()) - writerBefore) / span, qPrintable(SoundServer::kindName(m_sound.kind())));

    // The server plays all it was given, and then runs dry.
    const auto dry = m_events->waitFor(Event::Underrun, 1, 10000);
    QVERIFY2(dry, "the server never ran out of the tone");
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > dry->at + 0.5, 10000);
    QVERIFY(m_sound.stopRecording());
    m_output->drop(1);
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 0, 3000); // nothing held at the server after the drop

    const auto samples = SoundServer::recordedSamples(m_recording);
    const auto tone = SoundServer::tone(samples, commanded);
    QVERIFY2(tone, "nothing heard");
    qInfo("sound %d ms after the start, %.3f s long, %.1f Hz; ran dry %d ms after it ended",
        qRound((tone->start - commanded) * 1000), tone->end - tone->start, tone->frequency,
        qRound((dry->at - tone->end) * 1000));
    QVERIFY2(tone->start - commanded <= kSoundWithin,
        qPrintable(QStringLiteral("sound %1 ms after the start").arg(qRound((tone->start - commanded) * 1000))));
    QVERIFY2(std::abs(tone->frequency - 440) < 5, qPrintable(QString::number(tone->frequency)));
    // Played to its very end, with no gap, and dry only once the end had sounded.
    QVERIFY2(std::abs((tone->end - tone->start) - kSeconds) < 0.05, qPrintable(QString::number(tone->end - tone->start)));
    QVERIFY(SoundServer::longestSilence(samples, tone->start, tone->end) < 0.02);
    QVERIFY2(dry->at >= tone->end - 0.05, "ran dry before the end was heard");
}

void TestPulseOutput::dropSilencesAtOnce()
{
    startRecording("drop.wav");
    auto ring = makeRing();
    QVERIFY(ring);
    ToneWriter writer(*ring, 440, -1);
    QVERIFY(writer.isValid());
    const double commanded = SoundServer::recordedSeconds(m_recording);
    m_output->start(7, kStereo, playerProperties("Dropped"), std::move(ring));
    QVERIFY(m_events->waitFor(Event::Started, 7));
    QVERIFY(m_events->waitFor(Event::Volume, 7)); // told as it starts
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > commanded + 1.5, 10000);

    const double dropped = SoundServer::recordedSeconds(m_recording);
    m_output->drop(7);
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 0, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > dropped + 1.0, 10000);
    QVERIFY(m_sound.stopRecording());

    const auto samples = SoundServer::recordedSamples(m_recording);
    QVERIFY2(SoundServer::longestSilence(samples, dropped - 0.5, dropped) < 0.02, "it played up to the drop");
    const auto silent = SoundServer::silenceFrom(samples, dropped);
    QVERIFY2(silent, "still sounding a second after the drop");
    qInfo("silent %d ms after the drop", qRound((*silent - dropped) * 1000));
    QVERIFY2(*silent - dropped <= kSilentWithin,
        qPrintable(QStringLiteral("silent %1 ms after the drop").arg(qRound((*silent - dropped) * 1000))));
    QVERIFY(SoundServer::longestSilence(samples, *silent, dropped + 1.0) >= dropped + 1.0 - *silent - 0.01);
    // (The volume reports read while it played may come in after the drop.)
    while (m_events->take(Event::Volume, 7)) { }
    QVERIFY2(!m_events->any(7), "a dropped stream told more");
}

void TestPulseOutput::volumeIsTheMixers()
{
    auto ring = makeRing();
    QVERIFY(ring);
    ToneWriter writer(*ring, 440, -1);
    m_output->start(3, kStereo, playerProperties("Loudness"), std::move(ring));
    QVERIFY(m_events->waitFor(Event::Started, 3));
    // Told once the stream exists: the volume the server gave it.
    const auto first = m_events->waitFor(Event::Volume, 3);
    QVERIFY2(first, "no volume told at the start");
    QCOMPARE(first->sets, std::uint64_t(0));

    std::uint64_t sets = 0;
    for (double volume : { 0.5, 0.25, 1.0 }) {
        m_output->setVolume(3, volume);
        ++sets;
        // Reports read before the change count fewer changes.
        const auto told = m_events->waitFor(Event::Volume, 3, [sets](const Event &e) { return e.sets == sets; });
        QVERIFY(told);
        QVERIFY2(std::abs(told->value - volume) < 0.01, qPrintable(QString::number(told->value)));
        // The mixer shows the same.
        QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Loudness")), qRound(volume * 100), 3000);
    }
    m_output->queryVolume(3);
    const auto told = m_events->waitFor(Event::Volume, 3);
    QVERIFY(told);
    QVERIFY(std::abs(told->value - 1.0) < 0.01);

    // A change made in the mixer is told without asking, counting the player's changes so far.
    QVERIFY(m_sound.setPlaybackStreamVolume(QStringLiteral("Loudness"), 30));
    const auto mixed = m_events->waitFor(Event::Volume, 3, [](const Event &e) { return std::abs(e.value - 0.3) < 0.01; });
    QVERIFY2(mixed, "the mixer's change went untold");
    QCOMPARE(mixed->sets, sets);

    // A volume asked for before the stream exists at the server is the one it plays at.
    auto early = makeRing();
    QVERIFY(early);
    ToneWriter earlyWriter(*early, 440, -1);
    m_output->start(4, kStereo, playerProperties("Early"), std::move(early));
    m_output->setVolume(4, 0.4);
    QVERIFY(m_events->waitFor(Event::Started, 4));
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Early")), 40, 3000);
    const auto toldEarly = m_events->waitFor(Event::Volume, 4, [](const Event &e) { return e.sets == 1; });
    QVERIFY(toldEarly);
    QVERIFY2(std::abs(toldEarly->value - 0.4) < 0.01, qPrintable(QString::number(toldEarly->value)));
    // Back at 100 % for the tests after this one (a server may keep the player's volume).
    m_output->setVolume(4, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Early")), 100, 3000);
}

void TestPulseOutput::closingWithAnswersToCome()
{
    // The output goes while the server has yet to answer its volume changes: none of the
    // answers is told after it has gone, and what each request carried goes with it (which
    // the sanitizers' build holds to).
    auto ring = makeRing();
    QVERIFY(ring);
    ToneWriter writer(*ring, 440, -1);
    m_output->start(8, kStereo, playerProperties("Closing"), std::move(ring));
    QVERIFY(m_events->waitFor(Event::Started, 8));
    QVERIFY(m_events->waitFor(Event::Volume, 8));
    for (double volume : { 0.9, 0.95, 1.0 }) { // (ending where the tests after this one play)
        m_output->setVolume(8, volume);
        m_output->queryVolume(8);
    }
    m_output.reset();
    while (m_events->take(Event::Volume, 8)) { }
    QTest::qWait(300);
    QVERIFY2(!m_events->any(8), "told after the output had gone");
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 0, 3000);
}

void TestPulseOutput::streamsCarryTheVolume()
{
    // The player's side: a stream made at each play and dropped at each stop, the volume
    // carried from one to the next, whoever changed it.
    media::SoundStreams streams([](media::DeviceId, bool, const QString &why) { qWarning("lost: %s", qPrintable(why)); });
    QVERIFY(!streams.connect(soundServerDeadline()));
    int told = 0;
    QObject context;
    streams.watchVolume({ &context, [&told] { ++told; } });
    const auto play = [&streams](const QString &name) {
        QString why;
        const auto ring = streams.start(1, { int(kRate), 2 }, name, soundServerDeadline(), &why);
        if (ring) // nothing is written: the stream waits for its sound at the server
            for (int fd : { ring->memory, ring->data, ring->space })
                ::close(fd);
        return ring.has_value();
    };
    const auto heard = [&streams] { return qRound(streams.volume().value_or(-1) * 100); };

    // The first stream of the run gets the server's volume for the player, and tells it.
    QVERIFY(!streams.volume());
    QVERIFY(play(QStringLiteral("First")));
    QTRY_VERIFY_WITH_TIMEOUT(streams.volume(), 5000);
    QCOMPARE(heard(), *m_sound.playbackStreamVolume(QStringLiteral("First")));

    // Set while playing: the stream changes, and the next one is made at it.
    streams.setVolume(0.4);
    QCOMPARE(heard(), 40);
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("First")), 40, 3000);
    streams.drop(1);
    QVERIFY(play(QStringLiteral("Second")));
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Second")), 40, 3000);

    // Changed in the mixer while playing: that is the volume now, told, and the next
    // stream's.
    told = 0;
    QVERIFY(m_sound.setPlaybackStreamVolume(QStringLiteral("Second"), 70));
    QTRY_COMPARE_WITH_TIMEOUT(heard(), 70, 5000);
    QTRY_VERIFY(told > 0);
    streams.drop(1);
    QVERIFY(play(QStringLiteral("Third")));
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Third")), 70, 3000);

    // Set while nothing plays: the next stream plays at it, and the server holds it as
    // the stream's own change.
    streams.drop(1);
    told = 0;
    streams.setVolume(0.2);
    QCOMPARE(heard(), 20);
    QTRY_VERIFY(told > 0);
    QVERIFY(play(QStringLiteral("Fourth")));
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Fourth")), 20, 3000);

    // Changes faster than the server answers, as a held key makes them: the volume never
    // goes back to one passed on the way, and ends at the last.
    QList<int> seen;
    for (int percent = 25; percent <= 60; percent += 5) {
        streams.setVolume(percent / 100.0);
        // The server's answers to the change before come in now, after this one.
        QCoreApplication::processEvents();
        seen << heard();
        QThread::msleep(30);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Fourth")), 60, 3000);
    // Every report of the changes has come in once the server has been asked once more.
    streams.drop(1);
    QVERIFY(play(QStringLiteral("Fifth")));
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Fifth")), 60, 3000);
    QCOMPARE(seen, (QList<int> { 25, 30, 35, 40, 45, 50, 55, 60 }));
    QCOMPARE(heard(), 60);

    // Out of range is brought in; NaN changes nothing. (Left at 100 %: a server that keeps
    // the player's volume gives the next test's streams the last one.)
    streams.setVolume(-0.5);
    QCOMPARE(heard(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Fifth")), 0, 3000);
    streams.setVolume(std::nan(""));
    QCOMPARE(heard(), 0);
    streams.setVolume(1.7);
    QCOMPARE(heard(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Fifth")), 100, 3000);
    streams.dropAll();
}

void TestPulseOutput::theServersVolumeIsKnownBeforeTheFirstStream()
{
    // A run that changed the volume in the mixer, and the next run: before anything plays,
    // the player reads the volume the server keeps for it, so that a key pressed then
    // steps from there, not from 100 %.
    QVERIFY(m_sound.rememberStreamVolumes());
    const auto lost = [](media::DeviceId, bool, const QString &why) { qWarning("lost: %s", qPrintable(why)); };
    const auto play = [](media::SoundStreams &streams, const QString &name) {
        QString why;
        const auto ring = streams.start(1, { int(kRate), 2 }, name, soundServerDeadline(), &why);
        if (ring)
            for (int fd : { ring->memory, ring->data, ring->space })
                ::close(fd);
        return ring.has_value();
    };
    const auto kept = [this](int percent) {
        media::SoundStreams run([](media::DeviceId, bool, const QString &) { });
        if (run.connect(soundServerDeadline()))
            return false;
        QString why;
        const auto ring = run.start(1, { int(kRate), 2 }, QStringLiteral("Kept"), soundServerDeadline(), &why);
        if (!ring)
            return false;
        for (int fd : { ring->memory, ring->data, ring->space })
            ::close(fd);
        // Changed in the mixer, which the server keeps for the program.
        return QTest::qWaitFor([&] { return m_sound.playbackStreamVolume(QStringLiteral("Kept")).has_value(); }, 3000)
            && m_sound.setPlaybackStreamVolume(QStringLiteral("Kept"), percent)
            && QTest::qWaitFor([&] { return qRound(run.volume().value_or(-1) * 100) == percent; }, 5000);
    };
    // Back at 100 % afterwards, whatever fails: the tests after this one play at the volume
    // the server keeps.
    const auto reset = qScopeGuard([&kept] { kept(100); });
    QVERIFY(kept(35));

    {
        media::SoundStreams next(lost);
        QVERIFY(!next.connect(soundServerDeadline()));
        // PipeWire's pulse server keeps the volume too but lists nothing of what it keeps:
        // there the first stream tells it.
        if (m_sound.kind() == SoundServer::Kind::PulseAudio)
            QTRY_COMPARE_WITH_TIMEOUT(qRound(next.volume().value_or(-1) * 100), 35, 5000);
        QVERIFY(play(next, QStringLiteral("Next")));
        QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Next")), 35, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(qRound(next.volume().value_or(-1) * 100), 35, 5000);
    }

    // Set while nothing plays, then played: the server keeps that one too.
    {
        media::SoundStreams set(lost);
        QVERIFY(!set.connect(soundServerDeadline()));
        set.setVolume(0.45);
        QVERIFY(play(set, QStringLiteral("Set")));
        QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("Set")), 45, 3000);
        set.dropAll();
    }
    {
        media::SoundStreams after(lost);
        QVERIFY(!after.connect(soundServerDeadline()));
        QVERIFY(play(after, QStringLiteral("After")));
        QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreamVolume(QStringLiteral("After")), 45, 3000);
    }
}

void TestPulseOutput::twoStreamsAtOnce()
{
    // Two sounds at once, each its own stream: dropping one leaves the other playing.
    startRecording("two.wav");
    auto first = makeRing();
    auto second = makeRing();
    QVERIFY(first && second);
    ToneWriter low(*first, 440, -1);
    ToneWriter high(*second, 660, 4.0);
    m_output->start(1, kStereo, playerProperties("Low"), std::move(first));
    m_output->start(2, kStereo, playerProperties("High"), std::move(second));
    QVERIFY(m_events->waitFor(Event::Started, 1));
    QVERIFY(m_events->waitFor(Event::Started, 2));
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 2, 3000);

    const double dropped = SoundServer::recordedSeconds(m_recording) + 0.5;
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > dropped, 5000);
    m_output->drop(1);
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > dropped + 1.0, 5000);
    QVERIFY(m_sound.stopRecording());

    const auto samples = SoundServer::recordedSamples(m_recording);
    const auto after = SoundServer::tone(samples, dropped + 0.3);
    QVERIFY2(after, "the second stream fell silent with the first");
    QVERIFY2(std::abs(after->frequency - 660) < 8, qPrintable(QString::number(after->frequency)));
    QVERIFY2(m_events->waitFor(Event::Underrun, 2, 10000), "the second stream did not play to its end");
}

void TestPulseOutput::dryRingIsAnUnderrun()
{
    // A decoder that stops writing without an end: the server runs dry, and a watchdog
    // hears of it.
    auto ring = makeRing();
    QVERIFY(ring);
    ToneWriter writer(*ring, 440, -1, 0.5);
    m_output->start(4, kStereo, playerProperties("Stuck"), std::move(ring));
    QVERIFY(m_events->waitFor(Event::Started, 4));
    QVERIFY2(m_events->waitFor(Event::Underrun, 4, 5000), "no underrun told");
    QVERIFY(!m_events->take(Event::Failed, 4));
    QCOMPARE(m_sound.playbackStreams(), 1); // the stream waits for more
}

void TestPulseOutput::positionSkipsWhatRanDry()
{
    // A decoder that falls behind for a while: the server runs dry and plays on once more
    // comes. The position is the sound heard, without the silence between, whatever the
    // output last asked the server.
    startRecording("dry.wav");
    std::shared_ptr<SoundRingReader> ring = makeRing();
    QVERIFY(ring);
    ToneWriter writer(*ring, 440, -1, 1.0, 2.0);
    QVERIFY(writer.isValid());
    const double commanded = SoundServer::recordedSeconds(m_recording);
    m_output->start(6, kStereo, playerProperties("Behind"), ring);
    QVERIFY(m_events->waitFor(Event::Started, 6));
    const auto dry = m_events->waitFor(Event::Underrun, 6, 5000);
    QVERIFY2(dry, "no underrun told");
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::recordedSeconds(m_recording) > dry->at + 2.5, 10000);
    const std::uint64_t bytesPerSecond = std::uint64_t(kRate) * kStereo.frameBytes();
    const double positionSeconds = double(ring->heardNow(bytesPerSecond)) / double(bytesPerSecond);
    const double at = SoundServer::recordedSeconds(m_recording);
    QVERIFY(m_sound.stopRecording());
    m_output->drop(6);

    const auto samples = SoundServer::recordedSamples(m_recording);
    const auto tone = SoundServer::tone(samples, commanded);
    QVERIFY2(tone, "nothing heard");
    const double gap = SoundServer::longestSilence(samples, tone->start, at);
    const double heardSeconds = at - tone->start - gap;
    qInfo("position %.3f s after %.3f s of sound and %.3f s dry", positionSeconds, heardSeconds, gap);
    QVERIFY2(gap > 0.3, qPrintable(QStringLiteral("ran dry for only %1 s").arg(gap)));
    QVERIFY2(std::abs(positionSeconds - heardSeconds) < 0.3,
        qPrintable(QStringLiteral("position %1 s after %2 s of sound").arg(positionSeconds).arg(heardSeconds)));
}

void TestPulseOutput::brokenWriterIsReported()
{
    // An engine that sets its index past what the ring can hold while the stream plays.
    auto ring = makeRing();
    QVERIFY(ring);
    void *address = ::mmap(nullptr, ring::kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ring->memoryFd(), 0);
    QVERIFY(address != MAP_FAILED);
    Mapping hostile(address, ring::kHeaderBytes);
    auto *header = reinterpret_cast<ring::Header *>(hostile.bytes());
    header->writeIndex = 4 * ring->capacity();
    std::atomic_thread_fence(std::memory_order_seq_cst);

    m_output->start(5, kStereo, playerProperties("Broken"), std::move(ring));
    const auto failed = m_events->waitFor(Event::Failed, 5);
    QVERIFY2(failed, "a broken writer went unnoticed");
    QCOMPARE(int(failed->failure), int(OutputFailure::BrokenPeer));
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 0, 3000);
}

void TestPulseOutput::noServerFailsAndALostServerIsToldAndFoundAgain()
{
    // No server at the address: the start fails with words to show.
    {
        const QByteArray working = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_dir.path()) + "/no-such-server");
        auto ring = makeRing();
        m_output->start(1, kStereo, playerProperties("Nowhere"), std::move(ring));
        const auto failed = m_events->waitFor(Event::Failed, 1);
        qputenv("PULSE_SERVER", working);
        QVERIFY2(failed, "no failure told");
        QCOMPARE(int(failed->failure), int(OutputFailure::NoServer));
        QVERIFY2(QString::fromStdString(failed->text).startsWith(QLatin1String("No sound output")), failed->text.c_str());
        // Nothing more comes for the id.
        QTest::qWait(300);
        QVERIFY2(!m_events->any(1), "more than one end told for one stream");
    }

    // The server ends while a stream plays: told.
    auto ring = makeRing();
    ToneWriter writer(*ring, 440, -1);
    m_output->start(2, kStereo, playerProperties("Lost"), std::move(ring));
    QVERIFY(m_events->waitFor(Event::Started, 2));
    m_sound.kill();
    const auto lost = m_events->waitFor(Event::Failed, 2);
    QVERIFY2(lost, "a lost server went untold");
    QCOMPARE(int(lost->failure), int(OutputFailure::ServerLost));

    // Back again: the next start connects anew.
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    auto again = makeRing();
    ToneWriter writerAgain(*again, 440, -1);
    m_output->start(3, kStereo, playerProperties("Found"), std::move(again));
    QVERIFY2(m_events->waitFor(Event::Started, 3, 10000), "no stream after the server came back");
    QTRY_COMPARE_WITH_TIMEOUT(m_sound.playbackStreams(), 1, 3000);
}

QTEST_GUILESS_MAIN(TestPulseOutput)
#include "test_pulseoutput.moc"
