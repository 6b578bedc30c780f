// Writes the fuzz targets' seed corpora: a few inputs each that walk the main paths (good
// messages of every kind, a session that opens, plays, floods and closes, a ring read across
// its wrap with wakes both ways), from which the fuzzer finds the rest. Run by hand when a
// target's input format changes:
//     cmake --build build/release --target fuzz_seeds && build/release/tests/fuzz/fuzz_seeds tests/fuzz/corpus

#include "media/ipc/protocol.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace media;

namespace {

// A script in the targets' input format: bytes, and numbers little-endian.
class Script {
public:
    Script &byte(std::uint8_t b)
    {
        m_bytes.push_back(char(b));
        return *this;
    }
    template <typename T>
    Script &number(T value)
    {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            byte(std::uint8_t(std::uint64_t(value) >> (8 * i)));
        return *this;
    }
    Script &bytes(const QByteArray &b)
    {
        number(std::uint16_t(b.size()));
        m_bytes += b;
        return *this;
    }
    const QByteArray &data() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

std::filesystem::path g_root;
int g_written = 0;

void write(const char *target, const char *name, const QByteArray &bytes)
{
    const std::filesystem::path folder = g_root / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    ++g_written;
}

void protocolSeeds()
{
    ipc::Request open;
    open.serial = 1;
    open.op = ipc::Op::Open;
    open.path = "/music/song.mp3";
    open.budgetMs = 3000;
    write("protocol", "request-open", ipc::encode(open));
    ipc::Request play;
    play.serial = 2;
    play.op = ipc::Op::Play;
    play.device = 1;
    play.hasValue = true;
    play.value = 1500;
    play.notice = 7;
    write("protocol", "request-play", ipc::encode(play));
    write("protocol", "request-left-over", ipc::encode(play) + '\0'); // refused: a byte more

    ipc::AnswerMessage answer;
    answer.serial = 1;
    answer.text = "Titel \xc3\xa9\xc3\xa9n";
    answer.standing = { int(Mode::Stopped), 0, 180000 };
    answer.device = 1;
    answer.capabilities[int(CapabilityItem::CanPlay)] = 1;
    answer.capabilities[int(CapabilityItem::DeviceType)] = int(DeviceType::WaveAudio);
    answer.sound = { 44100, 2, SampleKind::F32LE };
    write("protocol", "answer-open", ipc::encode(ipc::EngineMessage(answer)));
    ipc::AnswerMessage refused;
    refused.serial = 3;
    refused.error = errors::FileRefused;
    refused.text = "Could not determine type of stream.";
    refused.cause = int(Cause::NotMedia);
    write("protocol", "answer-refused", ipc::encode(ipc::EngineMessage(refused)));
    write("protocol", "notice", ipc::encode(ipc::EngineMessage(ipc::NoticeMessage { 7, 0, { int(Mode::Stopped), 5000, 5000 } })));
    ipc::StateMessage state;
    state.device = 1;
    state.standing = { int(Mode::Playing), 250, 180000 };
    state.title = "Een titel";
    state.outputStalled = true;
    write("protocol", "state", ipc::encode(ipc::EngineMessage(state)));
    ipc::StateMessage tagged = state;
    tagged.tags = { { "Een", "Twee" }, "Een album", { "Een orkest" }, 7 };
    write("protocol", "state-tagged", ipc::encode(ipc::EngineMessage(tagged)));
    write("protocol", "cover", ipc::encode(ipc::EngineMessage(ipc::CoverMessage { 1, 512, 256, 512 * 256 * 4 })));
    write("protocol", "greeting", ipc::encode(ipc::greeting()));
    // A tag's text cut at a title's bound (the first byte sets the bound: 205 x 5 bytes).
    write("protocol", "text", QByteArray(1, char(205)) + QByteArray("caf\xc3\xa9\x01\xe2\x80\xae").repeated(120));
}

// The border's session: the steps of tests/fuzz/engineborder.cpp.
enum BorderStep : std::uint8_t { NewEngine, Issue, Await, Close, Wait, SendAnswer, SendNotice, SendState, SendRaw, Burst };

// An open awaited and answered as a working engine answers (every other field's first
// choice), giving `device`.
Script &opened(Script &s, std::uint32_t serial, std::uint32_t device)
{
    s.byte(Await).number(serial).byte(0);
    s.byte(SendAnswer).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0);
    s.byte(0x80).byte(0xff).number(device); // any device, not one held
    for (int i = 0; i < ipc::kCapabilities + 4; ++i) // capabilities, rate, channels, sample kind, no descriptors
        s.byte(0);
    return s;
}

// A state for the first device held, playing at 0, without a title or descriptors.
Script &state(Script &s)
{
    return s.byte(SendState).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0);
}

void borderSeeds()
{
    {
        Script s;
        opened(s, 1, 1);
        state(s);
        s.byte(Issue).byte(0).byte(SendNotice).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0);
        s.byte(Await).number(std::uint32_t(2)).byte(std::uint8_t(ipc::Op::Close) - 1);
        s.byte(SendAnswer);
        for (int i = 0; i < 18; ++i) // the close's answer: every field's first choice
            s.byte(0);
        s.byte(Close).byte(0);
        // A state for the device closed: refused.
        s.byte(SendState).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0);
        write("engineborder", "open-play-close", s.data());
    }
    {
        // 301 states at once; a whole window later 600 more at once, of which the 501st is
        // a flood; then states spread out that never are.
        Script s;
        opened(s, 1, 1);
        state(s);
        s.byte(Burst).number(std::uint16_t(300)).number(std::uint16_t(0));
        s.byte(Wait).byte(0); // exactly a window
        s.byte(Burst).number(std::uint16_t(600)).number(std::uint16_t(0));
        s.byte(Wait).byte(0);
        opened(s, 9, 3);
        state(s);
        s.byte(Burst).number(std::uint16_t(400)).number(std::uint16_t(2000));
        write("engineborder", "flood", s.data());
    }
    {
        // A title of exactly a title's most bytes, then one past; a stray descriptor.
        Script s;
        opened(s, 1, 65535);
        for (std::uint16_t count : { std::uint16_t(ipc::kMaxTitleBytes - 1), std::uint16_t(ipc::kMaxTitleBytes + 1) }) {
            s.byte(SendState).byte(0).byte(0).byte(0).byte(0).byte(2).bytes("\xc3\xa9").number(count).byte(0).byte(0);
            opened(s, 2, 2);
        }
        s.byte(SendState).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0).byte(0xf1);
        // Titles with a control character from each range: C0, DEL and C1 (U+0085).
        for (const char *control : { "a\tb", "a\x7f", "a\xc2\x85" }) {
            opened(s, 3, 3);
            s.byte(SendState).byte(0).byte(0).byte(0).byte(0).byte(1).bytes(control).byte(0).byte(0);
        }
        write("engineborder", "bounds", s.data());
    }
    {
        // Damaged packets: a state cut short, one with a byte changed, bytes of no message.
        Script s;
        opened(s, 1, 1);
        state(s);
        s.byte(SendRaw).byte(2).number(std::uint16_t(10));
        opened(s, 2, 1);
        state(s);
        s.byte(SendRaw).byte(1).number(std::uint16_t(0)).byte(ipc::kProtocolVersion + 1);
        s.byte(SendRaw).byte(0).bytes("not a message");
        write("engineborder", "damaged", s.data());
    }
}

// The ring's session: the steps of tests/fuzz/soundring.cpp.
enum RingStep : std::uint8_t { Store, Write, Look, Read, AskForData, TakeDataWake, TellHeard, Scribble, StuffSpace };
enum RingField : std::uint8_t { WriteIndex = 3, WriterWantsSpace = 4 };

// A ring of 2^exponent bytes, 16-bit stereo, woken for space once `threshold` is free.
Script ring(std::uint8_t exponent, std::uint32_t threshold)
{
    Script s;
    s.byte(exponent).byte(0).number(threshold);
    return s;
}

void ringSeeds()
{
    {
        // Written, looked at and read across the wrap, twice round a small ring.
        Script s = ring(4, 8);
        for (int round = 0; round < 3; ++round)
            s.byte(Write).number(std::uint32_t(3)).byte(Look).byte(Read).number(std::uint32_t(12));
        write("soundring", "wrap", s.data());
    }
    {
        // The writer asks for space; the reader wakes it once the threshold is free, also
        // through a counter the engine filled; the reader asks for data and is told heard.
        Script s = ring(12, 1024);
        s.byte(Write).number(std::uint32_t(1024)).byte(Look);
        s.byte(Store).byte(WriterWantsSpace).byte(6);
        s.byte(Read).number(std::uint32_t(512)).byte(Read).number(std::uint32_t(1024));
        s.byte(StuffSpace).byte(0).byte(Store).byte(WriterWantsSpace).byte(6);
        s.byte(Write).number(std::uint32_t(1024)).byte(Look).byte(Read).number(std::uint32_t(4096));
        s.byte(TellHeard).byte(0).number(std::uint64_t(1)).byte(0);
        s.byte(AskForData).byte(TakeDataWake).byte(0);
        s.byte(Scribble).bytes("sound").number(std::uint32_t(4094)).byte(Write).number(std::uint32_t(8)).byte(Look).byte(Read).number(std::uint32_t(64));
        write("soundring", "wakes", s.data());
    }
    {
        // Writer indices that are impossible: a ring and a frame ahead, half a sample on,
        // behind the reader; then a good one again.
        Script s = ring(8, 0);
        for (std::uint8_t edge : { 3, 5, 4 })
            s.byte(Store).byte(WriteIndex).byte(edge).byte(Look).byte(Read).number(std::uint32_t(64));
        s.byte(Write).number(std::uint32_t(10)).byte(Look).byte(Read).number(std::uint32_t(64));
        write("soundring", "hostile", s.data());
    }
    // Sizes the player never makes: no frame, an odd one, one larger than the ring.
    write("soundring", "unusable", Script().byte(1).byte(3).data());
    write("soundring", "odd", Script().byte(6).byte(4).data());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    protocolSeeds();
    borderSeeds();
    ringSeeds();
    std::printf("%d seeds written under %s\n", g_written, argv[1]);
    return 0;
}
