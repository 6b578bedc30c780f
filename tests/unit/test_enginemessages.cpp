// The border's other side: what a working engine says, at the edges of every limit, comes
// through with its meaning; the flood rule counts per second, so a steady healthy rate never
// trips it; and a device id means something only between its open and its close. (What a
// broken engine says is refused in tests/integration/test_engine_border.cpp, against the
// real client.)

#include "media/border/enginemessages.h"

#include <QtTest>

using namespace media;
using namespace media::engine;
using Clock = EngineBorder::Clock;
using std::chrono::milliseconds;

class TestEngineMessages : public QObject {
    Q_OBJECT
private slots:
    void workingEnginesWordsComeThroughAsTold();
    void titlesPrintAsThemselves_data();
    void titlesPrintAsThemselves();
    void soundIsOneThePlayerPlays_data();
    void soundIsOneThePlayerPlays();
    void floodIsCountedPerSecond();
    void deviceIdsHoldFromOpenToClose();
};

namespace {

constexpr EngineBorder::Awaited kOpen { 1, ipc::Op::Open };

ipc::AnswerMessage openAnswer(std::uint32_t serial, std::uint32_t device)
{
    ipc::AnswerMessage a;
    a.serial = serial;
    a.device = device;
    a.standing = { int(Mode::Stopped), 0, 0 };
    a.capabilities[int(CapabilityItem::DeviceType)] = int(DeviceType::WaveAudio);
    return a;
}

ipc::StateMessage stateOf(std::uint32_t device)
{
    ipc::StateMessage s;
    s.device = device;
    s.standing = { int(Mode::Playing), 0, 0 };
    return s;
}

Verdict read(EngineBorder &border, const ipc::EngineMessage &message, EngineBorder::Awaited awaited = {},
    Clock::time_point now = Clock::now())
{
    return border.read(ipc::encode(message), {}, awaited, now);
}

} // namespace

void TestEngineMessages::workingEnginesWordsComeThroughAsTold()
{
    EngineBorder border;
    border.restart();

    // The highest device id, every flag set, the last device type, the highest rate, a title
    // of exactly the most bytes (two-byte characters), the longest length.
    ipc::AnswerMessage open = openAnswer(1, 65535);
    for (int item = 0; item < ipc::kCapabilities; ++item)
        open.capabilities[item] = 1;
    open.capabilities[int(CapabilityItem::DeviceType)] = int(DeviceType::Vcr);
    open.sound = { ipc::kMaxRate, 1 };
    open.standing = { int(Mode::Other), ipc::kMaxMs, ipc::kMaxMs };
    const QString title = QString(ipc::kMaxTitleBytes / 2, QChar(0xe9));
    open.text = title.toUtf8();
    const Verdict opened = read(border, open, kOpen);
    QVERIFY2(opened.message, qPrintable(opened.broken));
    const auto &a = std::get<engine::Answer>(*opened.message);
    QCOMPARE(a.device, DeviceId(65535));
    QCOMPARE(a.capabilities[int(CapabilityItem::DeviceType)], std::int64_t(DeviceType::Vcr));
    QCOMPARE(a.capabilities[int(CapabilityItem::CanPlay)], std::int64_t(1));
    QCOMPARE(a.sound.rate, ipc::kMaxRate);
    QCOMPARE(a.sound.channels, 1u);
    QCOMPARE(a.standing.mode, std::optional(Mode::Other));
    QCOMPARE(a.standing.position, ipc::kMaxMs);
    QCOMPARE(a.text, title);

    // A refusal: the last error code and cause, words in any script; no place told.
    ipc::AnswerMessage refusal;
    refusal.serial = 2;
    refusal.error = errors::Last;
    refusal.cause = int(Cause::Last);
    refusal.text = QStringLiteral("Файл повреждён").toUtf8();
    refusal.causeDetail = "MPEG-4 AAC";
    const Verdict refused = read(border, refusal, { 2, ipc::Op::Play });
    QVERIFY2(refused.message, qPrintable(refused.broken));
    const auto &r = std::get<engine::Answer>(*refused.message);
    QCOMPARE(r.error, errors::Last);
    QCOMPARE(r.cause.cause, Cause::Last);
    QCOMPARE(r.cause.detail, QStringLiteral("MPEG-4 AAC"));
    QCOMPARE(r.text, QStringLiteral("Файл повреждён"));
    QVERIFY(!r.standing.mode);

    // A notice for the token handed out, the last result.
    border.issued(7);
    ipc::NoticeMessage notice;
    notice.token = 7;
    notice.result = int(NotifyResult::Failure);
    notice.standing = { int(Mode::Stopped), 12000, 12000 };
    const Verdict noticed = read(border, notice);
    QVERIFY2(noticed.message, qPrintable(noticed.broken));
    QCOMPARE(std::get<engine::Notice>(*noticed.message).result, NotifyResult::Failure);
    QCOMPARE(std::get<engine::Notice>(*noticed.message).standing.position, std::int64_t(12000));

    // A state of a file whose length is not known yet: any position up to the limit.
    ipc::StateMessage state = stateOf(65535);
    state.standing = { int(Mode::Playing), 5000, 0 };
    state.outputStalled = true;
    state.title = "Sonate \xe2\x99\xaa";
    const Verdict told = read(border, state);
    QVERIFY2(told.message, qPrintable(told.broken));
    const auto &s = std::get<engine::State>(*told.message);
    QCOMPARE(s.device, DeviceId(65535));
    QCOMPARE(s.standing.position, std::int64_t(5000));
    QCOMPARE(s.standing.length, std::int64_t(0));
    QVERIFY(s.outputStalled);
    QCOMPARE(s.title, QStringLiteral("Sonate \u266a"));
}

// A title with a character that does not print as itself is refused; the engine's own
// sending (ipc::fitText()) makes it a space, and that title comes through.
void TestEngineMessages::titlesPrintAsThemselves_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("bell") << uint(0x0007) << QStringLiteral("a title with the control character U+0007");
    QTest::newRow("line feed") << uint(0x000A) << QStringLiteral("a title with the control character U+000a");
    QTest::newRow("right-to-left override") << uint(0x202E) << QStringLiteral("a title with the character U+202e");
    QTest::newRow("zero-width space") << uint(0x200B) << QStringLiteral("a title with the character U+200b");
    QTest::newRow("line separator") << uint(0x2028) << QStringLiteral("a title with the character U+2028");
    QTest::newRow("unassigned") << uint(0x0378) << QStringLiteral("a title with the character U+0378");
}

void TestEngineMessages::titlesPrintAsThemselves()
{
    QFETCH(uint, code);
    QFETCH(QString, refusal);
    const QString title = QStringLiteral("a") + QStringView(QChar::fromUcs4(char32_t(code))).toString() + QStringLiteral("b");

    EngineBorder border;
    const auto stateWithTitle = [&](const QByteArray &sent) {
        border.restart();
        [[maybe_unused]] const Verdict opened = read(border, openAnswer(1, 1), kOpen);
        ipc::StateMessage state = stateOf(1);
        state.title = sent;
        return read(border, state);
    };
    const Verdict raw = stateWithTitle(title.toUtf8());
    QVERIFY(!raw.message);
    QVERIFY2(raw.broken.contains(refusal), qPrintable(raw.broken));

    const Verdict fitted = stateWithTitle(ipc::fitText(title, ipc::kMaxTitleBytes));
    QVERIFY2(fitted.message, qPrintable(fitted.broken));
    QCOMPARE(std::get<engine::State>(*fitted.message).title, QStringLiteral("a b"));
}

// An open's sound comes through as told when the player can make a ring and a stream of it:
// each kind of sample it plays, at any rate in one or two channels, or no sound at all; any
// other kind (the ring's frames would be of the wrong size) breaks the border.
void TestEngineMessages::soundIsOneThePlayerPlays_data()
{
    QTest::addColumn<uint>("rate");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QString>("refusal"); // empty: it comes through
    QTest::newRow("16 bits, stereo") << 44100u << 2u << uint(SampleKind::S16LE) << QString();
    QTest::newRow("floats, mono, the highest rate") << uint(ipc::kMaxRate) << 1u << uint(SampleKind::F32LE) << QString();
    QTest::newRow("no sound") << 0u << 0u << uint(SampleKind::S16LE) << QString();
    QTest::newRow("a kind after the last") << 44100u << 2u << 2u
                                           << QStringLiteral("an answer: samples of kind 2, which the player does not play");
    QTest::newRow("the highest kind") << 48000u << 1u << 255u
                                      << QStringLiteral("an answer: samples of kind 255, which the player does not play");
    QTest::newRow("no sound, of no kind") << 0u << 0u << 7u
                                          << QStringLiteral("an answer: samples of kind 7, which the player does not play");
    QTest::newRow("floats in three channels") << 44100u << 3u << uint(SampleKind::F32LE)
                                              << QStringLiteral("an answer: sound of 44100 Hz in 3 channels, which the player does not play");
}

void TestEngineMessages::soundIsOneThePlayerPlays()
{
    QFETCH(uint, rate);
    QFETCH(uint, channels);
    QFETCH(uint, kind);
    QFETCH(QString, refusal);
    EngineBorder border;
    border.restart();
    ipc::AnswerMessage open = openAnswer(1, 1);
    open.sound = { rate, channels, SampleKind(kind) };
    const Verdict verdict = read(border, open, kOpen);
    if (!refusal.isEmpty()) {
        QVERIFY(!verdict.message);
        QCOMPARE(verdict.broken, refusal);
        return;
    }
    QVERIFY2(verdict.message, qPrintable(verdict.broken));
    const SoundFormat sound = std::get<engine::Answer>(*verdict.message).sound;
    QVERIFY(sound == open.sound);
    QCOMPARE(sound.frameBytes(), std::size_t(channels) * (SampleKind(kind) == SampleKind::F32LE ? 4 : 2));
}

void TestEngineMessages::floodIsCountedPerSecond()
{
    EngineBorder border;
    border.restart();
    QVERIFY(read(border, openAnswer(1, 1), kOpen).message);
    const Clock::time_point start = Clock::now();

    // Just under the flood every second for five seconds: never a flood.
    const int steady = kFloodMessages - 1;
    for (int second = 0; second < 5; ++second) {
        for (int i = 0; i < steady; ++i) {
            const auto at = start + milliseconds(second * 1000 + i * 1000 / steady);
            const Verdict v = read(border, stateOf(1), {}, at);
            QVERIFY2(v.message, qPrintable(QStringLiteral("second %1, message %2: %3").arg(second).arg(i).arg(v.broken)));
        }
    }
    // Then the most within one second, and one more in it.
    const auto burst = start + milliseconds(10000);
    for (int i = 0; i < kFloodMessages; ++i)
        QVERIFY(read(border, stateOf(1), {}, burst + milliseconds(i % 900)).message);
    const Verdict flood = read(border, stateOf(1), {}, burst + milliseconds(950));
    QVERIFY(!flood.message);
    QVERIFY2(flood.broken.contains(QStringLiteral("flood")), qPrintable(flood.broken));
}

void TestEngineMessages::deviceIdsHoldFromOpenToClose()
{
    EngineBorder border;
    border.restart();
    QVERIFY(!read(border, stateOf(3)).message); // not given yet
    QVERIFY(read(border, openAnswer(1, 3), kOpen).message);
    QVERIFY(read(border, stateOf(3)).message);
    // An engine that gives the same device twice.
    const Verdict again = read(border, openAnswer(2, 3), { 2, ipc::Op::Open });
    QVERIFY(!again.message);
    QVERIFY2(again.broken.contains(QStringLiteral("holds already")), qPrintable(again.broken));

    border.closed(3);
    QVERIFY(!read(border, stateOf(3)).message);
    QVERIFY(read(border, openAnswer(3, 3), { 3, ipc::Op::Open }).message); // may come again after its close
    // A new engine was given nothing.
    border.restart();
    QVERIFY(!read(border, stateOf(3)).message);
}

QTEST_GUILESS_MAIN(TestEngineMessages)
#include "test_enginemessages.moc"
