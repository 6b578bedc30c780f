// Damaged media files through the real engine process: seed files made here, mutated
// deterministically (bit flips, cuts, length fields pointing past the end, runs of 0x00 and
// 0xFF, duplicated stretches), each opened, played briefly, stopped and closed. Whatever a
// file does to the decoders, every call must come back with an answer (a refusal with words
// for it, or EngineHung / EngineCrashed), no engine may end between calls (where no call
// would report it), this process must live on, the next file must work, and no engine may
// be left behind.
//
// The files go away with the test's temporary folder; TK_FUZZ_KEEP=<folder> keeps a copy of
// each file that cost an engine or failed a check, to be opened again by hand.

#include "media/client/enginemedialayer.h"
#include "support/engineprocesses.h"
#include "support/mediafixtures.h"
#include "support/refusedcalls.h"
#include "support/soundserver.h"

#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <bit>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <unistd.h>

using namespace media;
using namespace std::chrono_literals;

namespace {

// The seed so that a failure can be made again; printed at the start.
constexpr std::uint32_t kSeed = 20261214;
// Every damaged file is run: about 35 s here, two and a half minutes under the sanitizers.
// A hung open costs the open deadline (4 s): a run that has not got through them all by
// this time stops taking files and fails, well inside the test's own time limit, so that
// what it found is still reported.
constexpr auto kTimeCap = 400s;
constexpr int kPlayMs = 150;

enum class Mutation { Flip, Cut, SizeField, Zeros, Ones, Duplicate };

// Where a format keeps the lengths of its parts, so they can be pointed past the end.
enum class Fields { None, Riff, Flac, Id3Xing, Adts, IsoBoxes, Ebml, Midi, Png };

struct Recipe {
    Mutation mutation;
    int count; // mutated files made this way
};

struct Seed {
    const char *name;
    // A gst-launch description that writes the file (its last element names it), or
    // nothing for the files written here byte by byte.
    const char *pipeline;
    Fields fields;
    std::vector<Recipe> recipe;
};

// Every seed, how it is made, and how it is mutated.
const std::vector<Seed> kSeeds = {
    { "tone.wav", "audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 ! wavenc ! "
                  "filesink location=tone.wav",
        Fields::Riff, { { Mutation::Flip, 4 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 8 }, { Mutation::Zeros, 2 },
                          { Mutation::Ones, 2 }, { Mutation::Duplicate, 3 } } },
    { "tone.flac", "audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 ! flacenc ! "
                   "filesink location=tone.flac",
        Fields::Flac, { { Mutation::Flip, 6 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 5 }, { Mutation::Zeros, 3 },
                          { Mutation::Ones, 3 }, { Mutation::Duplicate, 3 } } },
    { "tone.ogg", "audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! "
                  "vorbisenc ! oggmux ! filesink location=tone.ogg",
        Fields::None, { { Mutation::Flip, 8 }, { Mutation::Cut, 4 }, { Mutation::Zeros, 3 }, { Mutation::Ones, 3 },
                          { Mutation::Duplicate, 4 } } },
    { "tone.opus", "audiotestsrc num-buffers=10 samplesperbuffer=4800 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! "
                   "opusenc ! oggmux ! filesink location=tone.opus",
        Fields::None, { { Mutation::Flip, 8 }, { Mutation::Cut, 4 }, { Mutation::Zeros, 3 }, { Mutation::Ones, 3 },
                          { Mutation::Duplicate, 4 } } },
    { "tone.mp3", "audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 ! "
                  "taginject tags=\"title=Proef\" ! audioconvert ! lamemp3enc ! xingmux ! id3v2mux ! "
                  "filesink location=tone.mp3",
        Fields::Id3Xing, { { Mutation::Flip, 6 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 6 }, { Mutation::Zeros, 3 },
                             { Mutation::Ones, 3 }, { Mutation::Duplicate, 3 } } },
    { "tone.m4a", "audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! "
                  "voaacenc ! mp4mux ! filesink location=tone.m4a",
        Fields::IsoBoxes, { { Mutation::Flip, 5 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 10 },
                              { Mutation::Zeros, 3 }, { Mutation::Ones, 2 }, { Mutation::Duplicate, 3 } } },
    { "tone.aac", "audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! "
                  "voaacenc ! audio/mpeg,stream-format=adts ! filesink location=tone.aac",
        Fields::Adts, { { Mutation::Flip, 5 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 5 }, { Mutation::Zeros, 2 },
                          { Mutation::Ones, 2 }, { Mutation::Duplicate, 3 } } },
    { "film.webm", "videotestsrc num-buffers=10 ! video/x-raw,width=64,height=48,framerate=10/1 ! vp8enc deadline=1 ! "
                   "webmmux name=mux ! filesink location=film.webm audiotestsrc num-buffers=10 samplesperbuffer=4410 ! "
                   "audio/x-raw,rate=44100 ! audioconvert ! vorbisenc ! mux.",
        Fields::Ebml, { { Mutation::Flip, 6 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 8 }, { Mutation::Zeros, 3 },
                          { Mutation::Ones, 3 }, { Mutation::Duplicate, 3 } } },
    { "film.mkv", "videotestsrc num-buffers=10 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
                  "x264enc speed-preset=ultrafast ! matroskamux name=mux ! filesink location=film.mkv "
                  "audiotestsrc num-buffers=10 samplesperbuffer=4800 ! audio/x-raw,rate=48000 ! audioconvert ! "
                  "opusenc ! mux.",
        Fields::Ebml, { { Mutation::Flip, 6 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 8 }, { Mutation::Zeros, 3 },
                          { Mutation::Ones, 3 }, { Mutation::Duplicate, 3 } } },
    { "tune.mid", nullptr, Fields::Midi,
        { { Mutation::Flip, 5 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 4 }, { Mutation::Zeros, 2 },
            { Mutation::Ones, 2 }, { Mutation::Duplicate, 2 } } },
    { "picture.png", "videotestsrc num-buffers=1 ! video/x-raw,width=32,height=32 ! pngenc ! filesink location=picture.png",
        Fields::Png, { { Mutation::Flip, 5 }, { Mutation::Cut, 3 }, { Mutation::SizeField, 4 }, { Mutation::Zeros, 2 },
                         { Mutation::Ones, 2 }, { Mutation::Duplicate, 2 } } },
    { "list.m3u", nullptr, Fields::None,
        { { Mutation::Flip, 4 }, { Mutation::Cut, 3 }, { Mutation::Zeros, 2 }, { Mutation::Ones, 2 },
            { Mutation::Duplicate, 2 } } },
};

// The good file played between damaged ones whenever an engine was lost, and at the end.
const char kGoodSeed[] = "tone.wav";

QByteArray midiTune()
{
    // One track (format 0), 96 ticks a quarter note at the default 120 per minute: four
    // quarter notes on a piano, two seconds.
    QByteArray track;
    track += QByteArray::fromHex("00c000"); // program change: piano
    for (const char note : { '\x3c', '\x40', '\x43', '\x48' }) {
        track += QByteArray("\x00\x90", 2) + note + '\x60'; // note on, velocity 96
        track += QByteArray("\x60\x80", 2) + note + '\x40'; // 96 ticks later: note off
    }
    track += QByteArray::fromHex("00ff2f00"); // end of track
    QByteArray file = QByteArray::fromHex("4d546864000000060000000100604d54726b");
    const auto size = quint32(track.size());
    file += char(size >> 24);
    file += char(size >> 16);
    file += char(size >> 8);
    file += char(size);
    return file + track;
}

// --- length fields ---

enum class Encoding { LittleEndian, BigEndian, Syncsafe, Vint, Adts13 };

struct Field {
    qsizetype at = 0;
    int width = 4;
    Encoding encoding = Encoding::BigEndian;
};

QList<qsizetype> occurrences(const QByteArray &data, const QByteArray &tag)
{
    QList<qsizetype> at;
    for (qsizetype i = data.indexOf(tag); i >= 0; i = data.indexOf(tag, i + 1))
        at.append(i);
    return at;
}

std::vector<Field> lengthFields(const QByteArray &data, Fields kind)
{
    std::vector<Field> fields;
    const auto tagged = [&](std::initializer_list<const char *> tags, int offset, Encoding encoding) {
        for (const char *tag : tags)
            for (const qsizetype at : occurrences(data, tag))
                if (at + offset >= 0 && at + offset + 4 <= data.size())
                    fields.push_back({ at + offset, 4, encoding });
    };
    switch (kind) {
    case Fields::None:
        break;
    case Fields::Riff:
        tagged({ "RIFF", "fmt ", "data" }, 4, Encoding::LittleEndian);
        break;
    case Fields::Flac: {
        // The metadata blocks after "fLaC": a flag-and-type byte, then a 24-bit length.
        qsizetype at = 4;
        while (at + 4 <= data.size()) {
            fields.push_back({ at + 1, 3, Encoding::BigEndian });
            const bool last = data[at] & 0x80;
            at += 4 + ((quint8(data[at + 1]) << 16) | (quint8(data[at + 2]) << 8) | quint8(data[at + 3]));
            if (last)
                break;
        }
        break;
    }
    case Fields::Id3Xing:
        if (data.startsWith("ID3"))
            fields.push_back({ 6, 4, Encoding::Syncsafe });
        tagged({ "Xing", "Info" }, 8, Encoding::BigEndian); // frame count
        tagged({ "Xing", "Info" }, 12, Encoding::BigEndian); // byte count
        break;
    case Fields::Adts:
        for (qsizetype at = 0; at + 7 <= data.size(); ++at)
            if (quint8(data[at]) == 0xFF && (quint8(data[at + 1]) & 0xF6) == 0xF0)
                fields.push_back({ at + 3, 3, Encoding::Adts13 });
        break;
    case Fields::IsoBoxes:
        tagged({ "ftyp", "moov", "mvhd", "trak", "tkhd", "mdia", "mdhd", "minf", "stbl", "stsd", "mp4a", "esds", "stts",
                   "stsc", "stsz", "stco", "mdat", "udta" },
            -4, Encoding::BigEndian);
        break;
    case Fields::Ebml:
        // EBML header, Segment, SeekHead, Info, Tracks, Cluster, Cues: a 4-byte ID, then its size.
        for (const char *id : { "\x1a\x45\xdf\xa3", "\x18\x53\x80\x67", "\x11\x4d\x9b\x74", "\x15\x49\xa9\x66",
                 "\x16\x54\xae\x6b", "\x1f\x43\xb6\x75", "\x1c\x53\xbb\x6b" }) {
            for (const qsizetype at : occurrences(data, QByteArray(id, 4))) {
                const qsizetype sizeAt = at + 4;
                if (sizeAt >= data.size() || data[sizeAt] == 0)
                    continue;
                const int width = std::countl_zero(quint8(data[sizeAt])) + 1;
                if (sizeAt + width <= data.size())
                    fields.push_back({ sizeAt, width, Encoding::Vint });
            }
        }
        break;
    case Fields::Midi:
        tagged({ "MThd", "MTrk" }, 4, Encoding::BigEndian);
        break;
    case Fields::Png:
        tagged({ "IHDR", "IDAT", "IEND" }, -4, Encoding::BigEndian);
        break;
    }
    return fields;
}

void writeField(QByteArray &data, const Field &field, quint64 value)
{
    switch (field.encoding) {
    case Encoding::LittleEndian:
        for (int i = 0; i < field.width; ++i)
            data[field.at + i] = char(value >> (8 * i));
        break;
    case Encoding::BigEndian:
        for (int i = 0; i < field.width; ++i)
            data[field.at + i] = char(value >> (8 * (field.width - 1 - i)));
        break;
    case Encoding::Syncsafe:
        value = std::min<quint64>(value, 0x0FFFFFFF);
        for (int i = 0; i < 4; ++i)
            data[field.at + i] = char((value >> (7 * (3 - i))) & 0x7F);
        break;
    case Encoding::Vint: {
        // All ones means "size unknown", which is legal: one less is the largest real size.
        const quint64 largest = (quint64(1) << (7 * field.width)) - 2;
        value = std::min(value, largest) | (quint64(1) << (7 * field.width));
        for (int i = 0; i < field.width; ++i)
            data[field.at + i] = char(value >> (8 * (field.width - 1 - i)));
        break;
    }
    case Encoding::Adts13:
        value = std::min<quint64>(value, 0x1FFF);
        data[field.at] = char((quint8(data[field.at]) & 0xFC) | ((value >> 11) & 0x03));
        data[field.at + 1] = char(value >> 3);
        data[field.at + 2] = char((quint8(data[field.at + 2]) & 0x1F) | ((value & 0x07) << 5));
        break;
    }
}

struct Mutant {
    QByteArray name;
    QByteArray seed;
    QString how; // what was done to it, so that a failure can be followed up
};

// One mutation of `data`, chosen by `rng`; returns what it did.
QString mutate(QByteArray &data, Mutation mutation, Fields fields, std::mt19937 &rng)
{
    const auto below = [&rng](qsizetype n) { return qsizetype(std::uniform_int_distribution<qsizetype>(0, n - 1)(rng)); };
    const qsizetype size = data.size();
    switch (mutation) {
    case Mutation::Flip: {
        const int flips = 1 + int(below(16));
        for (int i = 0; i < flips; ++i)
            data[below(size)] ^= char(1 << below(8));
        return QStringLiteral("%1 bits flipped").arg(flips);
    }
    case Mutation::Cut: {
        const qsizetype at = 1 + below(size - 1);
        data.truncate(at);
        return QStringLiteral("cut at %1 of %2").arg(at).arg(size);
    }
    case Mutation::SizeField: {
        const std::vector<Field> found = lengthFields(data, fields);
        if (found.empty())
            return mutate(data, Mutation::Flip, fields, rng);
        const Field &field = found[std::size_t(below(qsizetype(found.size())))];
        // Mostly past the end (far, or just past), sometimes shorter than the header it is in.
        quint64 value = 0;
        switch (below(4)) {
        case 0:
            value = ~quint64(0);
            break;
        case 1:
        case 2:
            value = quint64(size) + 1 + quint64(below(size * 2));
            break;
        default:
            value = quint64(below(8));
            break;
        }
        writeField(data, field, value);
        return QStringLiteral("length field at %1 set to %2").arg(field.at).arg(value);
    }
    case Mutation::Zeros:
    case Mutation::Ones: {
        const qsizetype at = below(size);
        const qsizetype length = std::min<qsizetype>(4 + below(512), size - at);
        const char fill = mutation == Mutation::Zeros ? '\x00' : '\xff';
        for (qsizetype i = at; i < at + length; ++i)
            data[i] = fill;
        return QStringLiteral("%1 bytes of 0x%2 at %3").arg(length).arg(mutation == Mutation::Zeros ? "00" : "ff").arg(at);
    }
    case Mutation::Duplicate: {
        const qsizetype from = below(size);
        const qsizetype length = std::min<qsizetype>(1 + below(std::max<qsizetype>(size / 4, 2)), size - from);
        const qsizetype to = below(size + 1);
        data.insert(to, data.mid(from, length));
        return QStringLiteral("%1 bytes from %2 repeated at %3").arg(length).arg(from).arg(to);
    }
    }
    return {};
}

QString codeName(ErrorCode code)
{
    static const char *const names[] = { "None", "InvalidDevice", "Unsupported", "NotReady", "FileRefused", "NotLocal",
        "NotRegularFile", "NoMedia", "NoSoundOutput", "EngineIncomplete", "CommandFailed", "OpenTimedOut", "SeekRefused",
        "TooManyDevices", "EngineHung", "EngineCrashed", "EngineMissing", "PlaybackFailed" };
    return code <= errors::Last ? QString::fromLatin1(names[code]) : QStringLiteral("code %1").arg(code);
}

bool engineLost(ErrorCode code)
{
    return code == errors::EngineHung || code == errors::EngineCrashed;
}

QStringList engineChildren()
{
    QStringList found;
    for (const EngineProcess &engine : engineProcesses())
        found.append(engine.toString());
    return found;
}

// The engines that are running now (not zombies).
std::set<pid_t> liveEngines()
{
    std::set<pid_t> live;
    for (const EngineProcess &engine : engineProcesses())
        if (engine.state != 'Z')
            live.insert(engine.pid);
    return live;
}

// Engines the layer let go on purpose: one that a film has grown is replaced by a fresh one
// at a stop or close, and the layer says so ("the engine (pid N, ...) is let go: its M
// devices are in pid K"). Such an engine is not lost; the one named after it serves on.
QtMessageHandler g_previousHandler = nullptr;

std::vector<std::pair<pid_t, pid_t>> &renewals()
{
    static std::vector<std::pair<pid_t, pid_t>> told;
    return told;
}

void noteRenewal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "tonekasteel.engine") == 0) {
        static const QRegularExpression letGo(QStringLiteral("^the engine \\(pid (\\d+), \\d+ KiB\\) is let go: its \\d+ devices are in pid (\\d+) "));
        if (const QRegularExpressionMatch match = letGo.match(message); match.hasMatch())
            renewals().emplace_back(match.captured(1).toInt(), match.captured(2).toInt());
        if (type == QtDebugMsg)
            return; // asked for only for that line
    }
    g_previousHandler(type, context, message);
}

} // namespace

class TestEngineFuzz : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyDamagedFileIsAnswered();
    void goodFilePlaysAfterwards();
    void noEngineIsLeftBehind();

private:
    void runOne(const Mutant &mutant);
    void checkTheNextFileWorks(const Mutant &after);
    void fail(const Mutant &mutant, const QString &what)
    {
        m_failures.append(mutant.name + ": " + what + " [" + mutant.how + ']');
    }
    void keepCopy(const Mutant &mutant);
    // The engine serving now: a running one that is not on its way out after a loss.
    pid_t servingEngine() const;
    // Follows the layer to the fresh engine that replaced a grown one.
    void followRenewals();
    // Before a call: the engine that answered the last call must still be there.
    void checkEngineStayed(const Mutant &mutant, const QString &before);
    // After a call: which engine answered it, or that the call reported it lost. An engine
    // that ended under a call that reported nothing fails too: a close, whose device goes
    // either way, answers so.
    void noteEngineAfter(const Mutant &mutant, const char *call, ErrorCode code);

    MediaFixtures m_media;
    SoundServer m_sound;
    std::unique_ptr<MediaLayer> m_layer;
    QObject m_receiver;
    QList<NotifyResult> m_notices;
    std::vector<Mutant> m_mutants;
    std::map<QString, int> m_outcomes;
    std::map<QByteArray, std::pair<int, int>> m_openedBySeed; // opened, refused
    QStringList m_failures;
    QStringList m_slow;
    pid_t m_engine = -1; // the engine that answered the last call; -1: none (not started, or lost)
    std::set<pid_t> m_lost; // engines lost, which may take a moment to be gone
    std::set<pid_t> m_renewed; // engines let go for a fresh one (noteRenewal)
    std::size_t m_renewalsSeen = 0;
    const Mutant *m_lastFile = nullptr;
};

void TestEngineFuzz::initTestCase()
{
    watchEngineRefusals();
    QLoggingCategory::setFilterRules(QStringLiteral("tonekasteel.engine.debug=true"));
    g_previousHandler = qInstallMessageHandler(noteRenewal);
    QVERIFY(m_media.isValid());
    for (const Seed &seed : kSeeds) {
        if (seed.pipeline) {
            QVERIFY2(m_media.launch(QString::fromLatin1(seed.pipeline)), qPrintable(m_media.lastError()));
        }
    }
    QVERIFY(m_media.writeFile("tune.mid", midiTune()));
    QVERIFY(m_media.writeFile("list.m3u", "#EXTM3U\n#EXTINF:1,Proef\n" + m_media.path(QByteArray("tone.wav")) + '\n'));

    // Mutants are made seed by seed from one generator, so the same seed makes the same files.
    qInfo("fuzz seed %u", kSeed);
    std::mt19937 rng(kSeed);
    std::vector<std::vector<Mutant>> bySeed;
    for (const Seed &seed : kSeeds) {
        QFile file(QString::fromLocal8Bit(m_media.path(QByteArray(seed.name))));
        QVERIFY2(file.open(QIODevice::ReadOnly), seed.name);
        const QByteArray original = file.readAll();
        QVERIFY2(original.size() > 16, seed.name);
        std::vector<Mutant> made;
        int n = 0;
        for (const Recipe &recipe : seed.recipe) {
            for (int i = 0; i < recipe.count; ++i) {
                QByteArray data = original;
                Mutant mutant;
                mutant.name = QByteArray("fuzz-") + QByteArray::number(n++) + '-' + seed.name;
                mutant.seed = seed.name;
                mutant.how = mutate(data, recipe.mutation, seed.fields, rng);
                // One in four gets a second, different blow.
                if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
                    mutant.how += QStringLiteral("; ")
                        + mutate(data, Mutation(std::uniform_int_distribution<int>(0, 5)(rng)), seed.fields, rng);
                QVERIFY(m_media.writeFile(mutant.name, data));
                made.push_back(std::move(mutant));
            }
        }
        bySeed.push_back(std::move(made));
    }
    // Taken in turns, seed by seed, so that a run cut short by its time budget still
    // covers every format.
    for (std::size_t round = 0;; ++round) {
        bool any = false;
        for (const auto &made : bySeed) {
            if (round < made.size()) {
                m_mutants.push_back(made[round]);
                any = true;
            }
        }
        if (!any)
            break;
    }

    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    m_layer = createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM), EngineDeadlines {});
    QVERIFY(m_layer);
    // What the undamaged seeds do, for reading the summary: a seed the engine refuses
    // anyway (a playlist) still tests the refusal paths.
    QStringList seeds;
    for (const Seed &seed : kSeeds) {
        const OpenResult result = m_layer->open(m_media.path(QByteArray(seed.name)));
        seeds.append(QLatin1String(seed.name) + QLatin1Char(' ')
            + (result.error == errors::None ? QStringLiteral("opens") : codeName(result.error)));
        if (result.error == errors::None)
            QCOMPARE(m_layer->close(result.id), errors::None);
    }
    qInfo().noquote() << "seeds:" << seeds.join(QLatin1String(", "));
}

void TestEngineFuzz::cleanupTestCase()
{
    m_layer.reset();
}

void TestEngineFuzz::keepCopy(const Mutant &mutant)
{
    // TK_FUZZ_KEEP names a folder that keeps the files that hung, crashed or failed a check.
    const QByteArray keep = qgetenv("TK_FUZZ_KEEP");
    if (keep.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(keep));
    QFile::copy(QString::fromLocal8Bit(m_media.path(mutant.name)),
        QString::fromLocal8Bit(keep) + QLatin1Char('/') + QString::fromLocal8Bit(mutant.name));
}

pid_t TestEngineFuzz::servingEngine() const
{
    const std::set<pid_t> live = liveEngines();
    // The engine that served stays the one while it lives: a spare started beside it serves
    // only once the layer has moved to it (followRenewals()).
    if (m_engine > 0 && live.contains(m_engine) && !m_renewed.contains(m_engine))
        return m_engine;
    for (const pid_t pid : live)
        if (!m_lost.contains(pid) && !m_renewed.contains(pid))
            return pid;
    return -1;
}

void TestEngineFuzz::followRenewals()
{
    const std::vector<std::pair<pid_t, pid_t>> &told = renewals();
    for (; m_renewalsSeen < told.size(); ++m_renewalsSeen) {
        const auto [grown, fresh] = told[m_renewalsSeen];
        m_renewed.insert(grown);
        if (m_engine == grown)
            m_engine = fresh;
    }
}

void TestEngineFuzz::checkEngineStayed(const Mutant &mutant, const QString &before)
{
    // An engine that ends while no call is under way is replaced by the client at the next
    // call without a code to show for it (a device it held is opened again), or its end is
    // reported by the next call, for the next file: either way no answer tells of it.
    followRenewals();
    if (m_engine <= 0 || liveEngines().contains(m_engine))
        return;
    fail(mutant, QStringLiteral("the engine ended between calls, before %1").arg(before));
    keepCopy(mutant);
    m_lost.insert(m_engine);
    m_engine = -1;
}

void TestEngineFuzz::noteEngineAfter(const Mutant &mutant, const char *call, ErrorCode code)
{
    followRenewals();
    if (m_engine > 0 && (engineLost(code) || !liveEngines().contains(m_engine))) {
        if (!engineLost(code)) {
            fail(mutant, QStringLiteral("the engine ended under %1, which answered %2").arg(QLatin1String(call), codeName(code)));
            keepCopy(mutant);
        }
        m_lost.insert(m_engine);
    }
    m_engine = engineLost(code) ? -1 : servingEngine();
}

void TestEngineFuzz::checkTheNextFileWorks(const Mutant &after)
{
    // An engine was lost on the file before: the next open starts a new one, which must work.
    checkEngineStayed(after, QStringLiteral("the good file after it"));
    const OpenResult good = m_layer->open(m_media.path(QByteArray(kGoodSeed)));
    noteEngineAfter(after, "the open of the good file after it", good.error);
    if (good.error != errors::None) {
        fail(after, QStringLiteral("the good file was refused afterwards: ") + codeName(good.error));
        return;
    }
    checkEngineStayed(after, QStringLiteral("closing the good file after it"));
    const ErrorCode closed = m_layer->close(good.id);
    noteEngineAfter(after, "the close of the good file after it", closed);
    if (closed != errors::None)
        fail(after, QStringLiteral("the good file could not be closed afterwards"));
    // The engine that was lost is gone by now: at most the new one is running.
    const QStringList engines = engineChildren();
    if (engines.size() > 1)
        fail(after, QStringLiteral("engines still there after a replacement: ") + engines.join(QLatin1String(", ")));
}

void TestEngineFuzz::runOne(const Mutant &mutant)
{
    if (m_lastFile)
        checkEngineStayed(*m_lastFile, QStringLiteral("the next file was opened"));
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    bool lost = false;
    // Every failure must carry words for it: the engine's own, or the standing ones.
    const auto explained = [&](ErrorCode code, DeviceId id, const char *call) {
        const std::optional<QString> text = m_layer->errorText(code, id);
        if (!text || text->trimmed().isEmpty())
            fail(mutant, QStringLiteral("%1 failed with %2 and no text").arg(QLatin1String(call), codeName(code)));
        if (code > errors::Last)
            fail(mutant, QStringLiteral("%1 failed with an unknown code %2").arg(QLatin1String(call)).arg(code));
        lost = lost || engineLost(code);
    };

    const OpenResult opened = m_layer->open(m_media.path(mutant.name));
    noteEngineAfter(mutant, "open", opened.error);
    if (opened.error != errors::None) {
        if (opened.id != 0)
            fail(mutant, QStringLiteral("refused, yet with a device"));
        explained(opened.error, 0, "open");
        outcome = QStringLiteral("refused: ") + codeName(opened.error);
    } else if (opened.id == 0) {
        fail(mutant, QStringLiteral("opened without a device"));
        outcome = QStringLiteral("opened without a device");
    } else {
        m_notices.clear();
        checkEngineStayed(mutant, QStringLiteral("play"));
        const ErrorCode played = m_layer->play(opened.id, std::nullopt,
            { &m_receiver, [this](DeviceId, NotifyResult result) { m_notices.append(result); } });
        noteEngineAfter(mutant, "play", played);
        if (played != errors::None)
            explained(played, opened.id, "play");
        QTest::qWait(kPlayMs);
        checkEngineStayed(mutant, QStringLiteral("stop"));
        const ErrorCode stopped = m_layer->stop(opened.id);
        noteEngineAfter(mutant, "stop", stopped);
        if (stopped != errors::None)
            explained(stopped, opened.id, "stop");
        checkEngineStayed(mutant, QStringLiteral("close"));
        const ErrorCode closed = m_layer->close(opened.id);
        noteEngineAfter(mutant, "close", closed);
        if (closed != errors::None) {
            explained(closed, opened.id, "close");
            fail(mutant, QStringLiteral("close refused: ") + codeName(closed));
        }
        // An accepted play owes exactly one notice: its end, the stop, or the engine's loss.
        if (played == errors::None) {
            (void)QTest::qWaitFor([this] { return !m_notices.isEmpty(); }, 2000);
            QTest::qWait(20); // a second notice would come at once
            if (m_notices.size() != 1)
                fail(mutant, QStringLiteral("%1 notices for one play").arg(m_notices.size()));
        }
        if (played != errors::None)
            outcome = QStringLiteral("opened, play failed: ") + codeName(played);
        else if (stopped != errors::None)
            outcome = QStringLiteral("opened, played, stop failed: ") + codeName(stopped);
        else
            outcome = QStringLiteral("opened, played, stopped");
    }
    if (const auto seconds = double(timer.elapsed()) / 1000; seconds > 1.0)
        m_slow.append(QStringLiteral("%1 (%2 s, %3)")
                          .arg(QString::fromLocal8Bit(mutant.name))
                          .arg(seconds, 0, 'f', 1)
                          .arg(outcome));
    ++m_outcomes[outcome];
    auto &[openedCount, refusedCount] = m_openedBySeed[mutant.seed];
    ++(opened.error == errors::None ? openedCount : refusedCount);
    if (lost) {
        qInfo().noquote() << "engine lost:" << mutant.name << "-" << outcome << "-" << mutant.how;
        keepCopy(mutant);
        checkTheNextFileWorks(mutant);
    }
    m_lastFile = &mutant;
}

void TestEngineFuzz::everyDamagedFileIsAnswered()
{
    QElapsedTimer run;
    run.start();
    std::size_t ran = 0;
    for (const Mutant &mutant : m_mutants) {
        if (run.elapsed() > std::chrono::milliseconds(kTimeCap).count())
            break;
        const qsizetype failuresBefore = m_failures.size();
        runOne(mutant);
        if (m_failures.size() > failuresBefore)
            keepCopy(mutant);
        ++ran;
    }
    if (m_lastFile)
        checkEngineStayed(*m_lastFile, QStringLiteral("the end of the run"));

    qInfo("%zu of %zu damaged files run in %.1f s", ran, m_mutants.size(), double(run.elapsed()) / 1000);
    qInfo("%zu engines were replaced by fresh ones after they grew", m_renewalsSeen);
    if (ran < m_mutants.size())
        m_failures.append(QStringLiteral("%1 of %2 files not run within %3 s (every file run was checked)")
                              .arg(m_mutants.size() - ran)
                              .arg(m_mutants.size())
                              .arg(kTimeCap.count()));
    for (const auto &[outcome, count] : m_outcomes)
        qInfo("  %4d  %s", count, qPrintable(outcome));
    QStringList bySeed;
    for (const auto &[seed, counts] : m_openedBySeed)
        bySeed.append(QStringLiteral("%1 %2/%3")
                          .arg(QString::fromLatin1(seed))
                          .arg(counts.first)
                          .arg(counts.first + counts.second));
    qInfo().noquote() << "opened of run, by seed:" << bySeed.join(QLatin1String(", "));
    if (!m_slow.isEmpty())
        qInfo().noquote() << "slower than 1 s:" << m_slow.join(QLatin1String("; "));
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(QLatin1Char('\n'))));
}

void TestEngineFuzz::goodFilePlaysAfterwards()
{
    const OpenResult good = m_layer->open(m_media.path(QByteArray(kGoodSeed)));
    QVERIFY2(good.error == errors::None, qPrintable(m_layer->errorText(good.error).value_or(codeName(good.error))));
    m_notices.clear();
    QCOMPARE(m_layer->play(good.id, std::nullopt,
                 { &m_receiver, [this](DeviceId, NotifyResult result) { m_notices.append(result); } }),
        errors::None);
    // The tone is a second long: it plays to its end.
    QVERIFY(QTest::qWaitFor([this] { return !m_notices.isEmpty(); }, 5000));
    QCOMPARE(m_notices.first(), NotifyResult::Successful);
    QCOMPARE(m_layer->close(good.id), errors::None);
}

void TestEngineFuzz::noEngineIsLeftBehind()
{
    QVERIFY(!engineChildren().isEmpty()); // the engine of the last file is still serving
    m_layer.reset();
    QVERIFY2(engineChildren().isEmpty(), qPrintable(engineChildren().join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestEngineFuzz)
#include "test_engine_fuzz.moc"
