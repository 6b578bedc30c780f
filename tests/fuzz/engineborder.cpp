// A session with the engine's border: the player starts engines, hands out notice tokens,
// awaits answers, lets time pass and closes devices, while the engine sends whatever it
// likes (messages near every limit, damaged packets, descriptors, bursts). Each packet is
// judged twice: by the border, and by the rules written out here from what a working engine
// sends. They must agree: nothing comes through that breaks a rule, nothing a working
// engine may send is refused, and what comes through says what the engine sent. As the
// player does, a refused packet ends that engine: the session goes on with a new one.

#include "media/border/enginemessages.h"
#include "core/printable.h"
#include "fuzzinput.h"

#include <QString>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace media;
using namespace media::engine;
using Clock = EngineBorder::Clock;

namespace {

// Strict UTF-8 to code points; nothing for bytes that are not UTF-8 (a stray or missing
// continuation, an overlong form, a surrogate, beyond U+10FFFF).
std::optional<std::u32string> codePoints(const QByteArray &bytes)
{
    std::u32string points;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int more = 0;
        char32_t c = lead;
        char32_t least = 0;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                more = 1;
                c = lead & 0x1F;
                least = 0x80;
            } else if ((lead & 0xF0) == 0xE0) {
                more = 2;
                c = lead & 0x0F;
                least = 0x800;
            } else if ((lead & 0xF8) == 0xF0) {
                more = 3;
                c = lead & 0x07;
                least = 0x10000;
            } else {
                return std::nullopt;
            }
        }
        if (bytes.size() - i <= more)
            return std::nullopt;
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        points.push_back(c);
        i += more + 1;
    }
    return points;
}

// C0, DEL and C1.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool textHolds(const QByteArray &bytes, qsizetype maxBytes)
{
    if (bytes.size() > maxBytes)
        return false;
    const std::optional<std::u32string> points = codePoints(bytes);
    // Control characters by the model's own reckoning, and everything else that would not
    // print as itself by the program's one rule for it.
    return points && std::none_of(points->begin(), points->end(), isControl)
        && std::all_of(points->begin(), points->end(), printsAsItself);
}

// Artists or album artists: a bounded list of names, each a title.
bool namesHold(const std::vector<QByteArray> &names)
{
    return names.size() <= ipc::kMaxTagNames
        && std::all_of(names.begin(), names.end(), [](const QByteArray &name) { return textHolds(name, ipc::kMaxTitleBytes); });
}

bool tagsHold(const ipc::TrackTags &t)
{
    return namesHold(t.artists) && textHolds(t.album, ipc::kMaxTitleBytes) && namesHold(t.albumArtists)
        && t.trackNumber <= ipc::kMaxTrackNumber;
}

bool standingHolds(const ipc::Standing &s)
{
    if (s.mode == -1) // not told: then nothing else is
        return s.position == 0 && s.length == 0;
    const bool mode = s.mode == int(Mode::NotReady) || s.mode == int(Mode::Stopped) || s.mode == int(Mode::Playing)
        || s.mode == int(Mode::Paused) || s.mode == int(Mode::Other);
    return mode && s.length >= 0 && s.length <= ipc::kMaxMs && s.position >= 0 && s.position <= ipc::kMaxMs
        && (s.length == 0 || s.position <= s.length);
}

// What a working engine may send, told apart from the border's own code.
struct Rules {
    std::set<std::uint32_t> devices; // given by an open and not closed since
    std::uint32_t lastToken = 0; // the player's tokens run on from engine to engine
    Clock::time_point windowStart;
    int inWindow = 0;

    void newEngine()
    {
        devices.clear();
        inWindow = 0;
    }

    bool answerHolds(const ipc::AnswerMessage &a, EngineBorder::Awaited awaited)
    {
        if (awaited.serial == 0 || a.serial != awaited.serial)
            return false;
        if (a.error > errors::Last || a.cause < int(Cause::Unknown) || a.cause > int(Cause::Last))
            return false;
        if (!textHolds(a.text, a.error == errors::None ? ipc::kMaxTitleBytes : ipc::kMaxTextBytes)
            || !textHolds(a.causeDetail, ipc::kMaxTextBytes) || !standingHolds(a.standing))
            return false;
        if (awaited.op != ipc::Op::Open || a.error != errors::None)
            return true;
        if (a.device == 0 || a.device > std::numeric_limits<DeviceId>::max() || devices.count(a.device))
            return false;
        for (int item = 0; item < ipc::kCapabilities; ++item) {
            const std::int64_t v = a.capabilities[item];
            const bool holds = CapabilityItem(item) == CapabilityItem::DeviceType
                ? v >= int(DeviceType::Other) && v <= int(DeviceType::Vcr)
                : v == 0 || v == 1;
            if (!holds)
                return false;
        }
        const bool silent = a.sound.rate == 0 && a.sound.channels == 0;
        const bool sound = a.sound.rate >= 1 && a.sound.rate <= ipc::kMaxRate && (a.sound.channels == 1 || a.sound.channels == 2);
        if ((!silent && !sound) || !isSampleKind(a.sound.kind) || !tagsHold(a.tags))
            return false;
        devices.insert(a.device);
        return true;
    }

    // Notices and states: at most kFloodMessages in a window of kFloodWindow that starts
    // with the first of them.
    bool withinFlood(Clock::time_point now)
    {
        if (inWindow == 0 || now - windowStart >= kFloodWindow) {
            windowStart = now;
            inWindow = 0;
        }
        return ++inWindow <= kFloodMessages;
    }

    bool holds(const ipc::EngineMessage &told, EngineBorder::Awaited awaited, Clock::time_point now)
    {
        if (const auto *a = std::get_if<ipc::AnswerMessage>(&told))
            return answerHolds(*a, awaited);
        if (!withinFlood(now))
            return false;
        if (const auto *n = std::get_if<ipc::NoticeMessage>(&told)) {
            return n->token != 0 && n->token <= lastToken && n->result >= int(NotifyResult::Successful)
                && n->result <= int(NotifyResult::Failure) && standingHolds(n->standing);
        }
        if (const auto *c = std::get_if<ipc::CoverMessage>(&told)) {
            return devices.count(c->device) && c->width >= 1 && c->width <= ipc::kMaxCoverSide && c->height >= 1
                && c->height <= ipc::kMaxCoverSide && c->length == std::int64_t(c->width) * c->height * 4;
        }
        const auto &s = std::get<ipc::StateMessage>(told);
        return devices.count(s.device) && standingHolds(s.standing) && textHolds(s.title, ipc::kMaxTitleBytes)
            && tagsHold(s.tags);
    }
};

// What came through says what was sent.
bool sameStanding(const engine::Standing &got, const ipc::Standing &sent)
{
    if (sent.mode == -1)
        return !got.mode && got.position == 0 && got.length == 0;
    return got.mode == Mode(sent.mode) && got.position == sent.position && got.length == sent.length;
}

bool sameText(const QString &got, const QByteArray &sent)
{
    const std::u32string points = *codePoints(sent);
    return got == QString::fromUcs4(points.data(), qsizetype(points.size()));
}

bool sameNames(const QStringList &got, const std::vector<QByteArray> &sent)
{
    return got.size() == qsizetype(sent.size())
        && std::equal(sent.begin(), sent.end(), got.begin(), [](const QByteArray &s, const QString &g) { return sameText(g, s); });
}

bool sameTags(const TrackTags &got, const ipc::TrackTags &sent)
{
    return sameNames(got.artists, sent.artists) && sameText(got.album, sent.album)
        && sameNames(got.albumArtists, sent.albumArtists) && got.trackNumber == int(sent.trackNumber);
}

void checkCameThrough(const Message &got, const ipc::EngineMessage &sent, EngineBorder::Awaited awaited)
{
    FUZZ_REQUIRE(got.index() == sent.index());
    if (const auto *a = std::get_if<ipc::AnswerMessage>(&sent)) {
        const auto &answer = std::get<engine::Answer>(got);
        FUZZ_REQUIRE(answer.serial == a->serial && answer.error == a->error);
        FUZZ_REQUIRE(sameText(answer.text, a->text) && sameText(answer.cause.detail, a->causeDetail));
        FUZZ_REQUIRE(int(answer.cause.cause) == a->cause && sameStanding(answer.standing, a->standing));
        if (awaited.op == ipc::Op::Open && a->error == errors::None) {
            FUZZ_REQUIRE(answer.device == a->device);
            FUZZ_REQUIRE(std::equal(answer.capabilities.begin(), answer.capabilities.end(), std::begin(a->capabilities)));
            FUZZ_REQUIRE(answer.sound == a->sound);
            FUZZ_REQUIRE(sameTags(answer.tags, a->tags));
        } else {
            // Only a new device's answer speaks of a device.
            FUZZ_REQUIRE(answer.device == 0 && answer.sound == SoundFormat {});
        }
        return;
    }
    if (const auto *n = std::get_if<ipc::NoticeMessage>(&sent)) {
        const auto &notice = std::get<engine::Notice>(got);
        FUZZ_REQUIRE(notice.token == n->token && int(notice.result) == n->result);
        FUZZ_REQUIRE(sameStanding(notice.standing, n->standing));
        return;
    }
    if (const auto *c = std::get_if<ipc::CoverMessage>(&sent)) {
        const auto &cover = std::get<engine::Cover>(got);
        FUZZ_REQUIRE(cover.device == c->device && cover.width == c->width && cover.height == c->height && cover.length == c->length);
        return;
    }
    const auto &s = std::get<ipc::StateMessage>(sent);
    const auto &state = std::get<engine::State>(got);
    FUZZ_REQUIRE(state.device == s.device && state.outputStalled == s.outputStalled);
    FUZZ_REQUIRE(sameStanding(state.standing, s.standing) && sameText(state.title, s.title) && sameTags(state.tags, s.tags));
}

// What the engine sends, built from the input: each field a value on a rule's edge or any.
// The first choice of each is what a working engine sends, so short inputs are mostly good.
ipc::Standing standingFrom(fuzz::Input &in)
{
    ipc::Standing s;
    s.mode = in.pick<std::int32_t>({ int(Mode::Playing), int(Mode::Stopped), -1, int(Mode::Other), 4, 6 });
    s.length = in.pick<std::int64_t>({ 0, 1000, 1, ipc::kMaxMs, ipc::kMaxMs + 1, -1 });
    // Just past the length, wrapping round at the largest (which is refused either way).
    const auto pastLength = std::int64_t(std::uint64_t(s.length) + 1);
    s.position = in.pick<std::int64_t>({ 0, s.length, pastLength, ipc::kMaxMs, ipc::kMaxMs + 1, -1 });
    return s;
}

QByteArray textFrom(fuzz::Input &in)
{
    switch (in.byte() % 3) {
    case 0:
        return {};
    case 1:
        return QByteArray::fromStdString(in.bytes(ipc::kMaxTextBytes + 8));
    default: {
        // A few bytes repeated: a text at a bound in a handful of input bytes.
        const QByteArray piece = QByteArray::fromStdString(in.bytes(4));
        return piece.repeated(in.number<std::uint16_t>() % (ipc::kMaxTextBytes + 8) / std::max<qsizetype>(1, piece.size()) + 1);
    }
    }
}

std::uint32_t deviceFrom(fuzz::Input &in, const Rules &rules)
{
    const std::uint8_t choice = in.byte();
    if (choice < 0x80 && !rules.devices.empty())
        return *std::next(rules.devices.begin(), choice % rules.devices.size());
    return in.pick<std::uint32_t>({ 1, std::numeric_limits<DeviceId>::max(), std::numeric_limits<DeviceId>::max() + 1u, 0 });
}

ipc::AnswerMessage answerFrom(fuzz::Input &in, const Rules &rules, EngineBorder::Awaited awaited)
{
    ipc::AnswerMessage a;
    a.serial = in.byte() < 0xE0 ? awaited.serial : in.number<std::uint32_t>();
    a.error = in.pick<std::uint32_t>({ errors::None, errors::FileRefused, errors::Last, errors::Last + 1 });
    a.text = textFrom(in);
    a.cause = in.pick<std::int32_t>({ int(Cause::Unknown), int(Cause::Last), int(Cause::Last) + 1, -1 });
    a.causeDetail = textFrom(in);
    a.standing = standingFrom(in);
    a.device = deviceFrom(in, rules);
    for (std::int64_t &capability : a.capabilities)
        capability = in.pick<std::int64_t>({ 0, 1, int(DeviceType::Vcr), int(DeviceType::Vcr) + 1, -1 });
    a.sound.rate = in.pick<std::uint32_t>({ 44100, 0, 1, ipc::kMaxRate, ipc::kMaxRate + 1, 0xFFFFFFFFu });
    a.sound.channels = in.pick<std::uint32_t>({ 2, 0, 1, ipc::kMaxChannels + 1, 0xFFFFFFFFu });
    a.sound.kind = SampleKind(in.pick<std::uint8_t>({ std::uint8_t(SampleKind::S16LE), std::uint8_t(SampleKind::F32LE), 2, 0xFF }));
    return a;
}

ipc::NoticeMessage noticeFrom(fuzz::Input &in, const Rules &rules)
{
    ipc::NoticeMessage n;
    n.token = in.pick<std::uint32_t>({ rules.lastToken, 1, 0, rules.lastToken + 1 });
    n.result = in.pick<std::int32_t>({ int(NotifyResult::Successful), int(NotifyResult::Failure), int(NotifyResult::Failure) + 1, -1 });
    n.standing = standingFrom(in);
    return n;
}

ipc::StateMessage stateFrom(fuzz::Input &in, const Rules &rules)
{
    ipc::StateMessage s;
    s.device = deviceFrom(in, rules);
    s.standing = standingFrom(in);
    s.title = textFrom(in);
    s.outputStalled = in.byte() & 1;
    return s;
}

// Bytes as they might come: new, or the last packet with a byte changed or cut short.
QByteArray rawFrom(fuzz::Input &in, const QByteArray &last)
{
    const std::uint8_t how = in.byte() % 3;
    if (how == 0 || last.isEmpty())
        return QByteArray::fromStdString(in.bytes(ipc::kMaxPacket));
    QByteArray packet = last;
    const qsizetype at = in.number<std::uint16_t>() % packet.size();
    if (how == 1)
        packet[at] = char(in.byte());
    else
        packet.truncate(at);
    return packet;
}

enum Step : std::uint8_t { NewEngine, Issue, Await, Close, Wait, SendAnswer, SendNotice, SendState, SendRaw, Burst, Steps };

// Enough for several flood windows; a session of more says nothing new.
constexpr int kMaxReads = 2000;

class Session {
public:
    Session() { m_border.restart(); }

    void run(fuzz::Input &in)
    {
        while (!in.atEnd() && m_reads < kMaxReads)
            step(in);
    }

private:
    void step(fuzz::Input &in)
    {
        switch (Step(in.byte() % Steps)) {
        case NewEngine:
            m_border.restart();
            m_rules.newEngine();
            break;
        case Issue: {
            const std::uint32_t token = in.byte() < 0xE0 ? m_rules.lastToken + 1 : in.number<std::uint32_t>();
            m_border.issued(token);
            m_rules.lastToken = std::max(m_rules.lastToken, token);
            break;
        }
        case Await:
            m_awaited.serial = in.number<std::uint32_t>();
            m_awaited.op = ipc::Op(in.byte() % std::uint8_t(ipc::Op::Door) + 1);
            break;
        case Close: {
            const std::uint32_t device = deviceFrom(in, m_rules);
            if (device <= std::numeric_limits<DeviceId>::max())
                m_border.closed(DeviceId(device));
            m_rules.devices.erase(device);
            break;
        }
        case Wait: {
            // Up to three flood windows; a whole window, or just short of it, at once.
            constexpr auto window = std::chrono::microseconds(kFloodWindow).count();
            m_now += std::chrono::microseconds(in.pick<std::uint32_t>({ window, window - 1 }) % (3 * window));
            break;
        }
        case SendAnswer:
            send(ipc::encode(answerFrom(in, m_rules, m_awaited)), in);
            break;
        case SendNotice:
            send(ipc::encode(noticeFrom(in, m_rules)), in);
            break;
        case SendState:
            send(ipc::encode(stateFrom(in, m_rules)), in);
            break;
        case SendRaw:
            send(rawFrom(in, m_last), in);
            break;
        case Burst: {
            // The last packet again and again, as fast as a flooding engine or spread out.
            const int times = in.number<std::uint16_t>() % 700;
            const std::chrono::microseconds apart(in.number<std::uint16_t>());
            for (int i = 0; i < times && !m_last.isNull() && m_reads < kMaxReads; ++i) {
                deliver(m_last, m_lastTold, m_lastPassed);
                m_now += apart;
            }
            break;
        }
        case Steps:
            break;
        }
    }

    void send(const QByteArray &packet, fuzz::Input &in)
    {
        // Now and then with descriptors: numbers only, the border closes none.
        const std::uint8_t with = in.byte();
        const std::size_t count = with < 0xF0 ? 0 : (with & 3);
        m_last = packet;
        m_lastPassed.assign(kFakeDescriptors, kFakeDescriptors + count);
        // Decoded once for every time it is sent: a burst costs the border's reads alone.
        m_lastTold = ipc::decodeEngineMessage(packet);
        deliver(m_last, m_lastTold, m_lastPassed);
    }

    void deliver(const QByteArray &packet, const std::optional<ipc::EngineMessage> &told, const std::vector<int> &passed)
    {
        ++m_reads;
        const EngineBorder::Awaited awaited = m_awaited;
        const Verdict verdict = m_border.read(packet, passed, awaited, m_now);
        FUZZ_REQUIRE(verdict.message.has_value() == verdict.broken.isEmpty());

        const bool good = passed.empty() && told && m_rules.holds(*told, awaited, m_now);
        FUZZ_REQUIRE(verdict.message.has_value() == good);
        if (!good) {
            // The player lets a broken engine go and starts another.
            m_border.restart();
            m_rules.newEngine();
            return;
        }
        checkCameThrough(*verdict.message, *told, awaited);
        if (std::holds_alternative<ipc::AnswerMessage>(*told))
            m_awaited = {}; // one answer to each request
    }

    static constexpr int kFakeDescriptors[] = { 1000, 1001, 1002 };

    EngineBorder m_border;
    Rules m_rules;
    EngineBorder::Awaited m_awaited;
    Clock::time_point m_now = Clock::time_point(std::chrono::hours(24));
    QByteArray m_last;
    std::optional<ipc::EngineMessage> m_lastTold;
    std::vector<int> m_lastPassed;
    int m_reads = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    Session().run(in);
    return 0;
}
