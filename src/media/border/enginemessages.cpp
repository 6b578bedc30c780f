/*
 * Checks what the engine sends before the player acts on it: read() decodes a packet, holds its
 * contents against limits and turns it into the player's own types, or says in verdict.broken what
 * was wrong. The helpers return nothing on a breach and leave the reason in *broken, which read()
 * puts behind the kind of message. Device numbers from successful opens are remembered, and later
 * covers and states must name one of them. Messages other than answers are also counted against a
 * flood limit, and restart() forgets both the devices and that count.
 */
#include "media/border/enginemessages.h"

#include "core/printable.h"

#include <QStringDecoder>

#include <limits>

namespace media::engine {

namespace {

// Opens the sentence that fail() builds. A state is what remains when the other three kinds do not
// match, so a new kind needs its own test here.
const char *kindName(const ipc::EngineMessage &message)
{
    if (std::holds_alternative<ipc::AnswerMessage>(message))
        return "an answer";
    if (std::holds_alternative<ipc::NoticeMessage>(message))
        return "a notice";
    if (std::holds_alternative<ipc::CoverMessage>(message))
        return "a cover";
    return "a state";
}

// A text as the engine must send it: UTF-8, every character printing as itself, at most
// `maxBytes`.
std::optional<QString> text(const QByteArray &bytes, qsizetype maxBytes, const char *what, QString *broken)
{
    // Measured in bytes and before decoding, so an overlong text is refused without being
    // converted.
    if (bytes.size() > maxBytes) {
        *broken = QStringLiteral("%1 of %2 bytes, more than %3").arg(QLatin1String(what)).arg(bytes.size()).arg(maxBytes);
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold the
    // partial bytes for a next call and report nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        *broken = QStringLiteral("%1 that is not UTF-8").arg(QLatin1String(what));
        return std::nullopt;
    }
    // The engine sends every character that does not print as itself as a space
    // (ipc::fitText()): one that comes all the same was put there by someone else.
    for (const char32_t c : decoded.toUcs4()) {
        // toUcs4() joins surrogate pairs, so a character beyond U+FFFF is judged whole. A bell
        // character in a title gives "a title with the control character U+0007".
        if (!printsAsItself(c)) {
            const bool control = QChar::category(c) == QChar::Other_Control;
            *broken = QStringLiteral("%1 with the %2character U+%3")
                          .arg(QLatin1String(what), control ? QStringLiteral("control ") : QString())
                          .arg(unsigned(c), 4, 16, QLatin1Char('0'));
            return std::nullopt;
        }
    }
    return decoded;
}

// `list`: what the names are ("artists"); `what`: what one is ("an artist's name").
std::optional<QStringList> names(const std::vector<QByteArray> &told, const char *list, const char *what, QString *broken)
{
    // The count is checked before any name is decoded. An empty list is valid and gives an empty
    // QStringList, which is not the same as the nullopt of a breach.
    if (told.size() > ipc::kMaxTagNames) {
        *broken = QStringLiteral("%1 %2, more than %3").arg(told.size()).arg(QLatin1String(list)).arg(ipc::kMaxTagNames);
        return std::nullopt;
    }
    QStringList found;
    for (const QByteArray &name : told) {
        const std::optional<QString> one = text(name, ipc::kMaxTitleBytes, what, broken);
        if (!one)
            return std::nullopt;
        found.append(*one);
    }
    return found;
}

// What the tags tell besides the title: each name a text as a title is, a bounded number
// of them, a track number within reason.
std::optional<TrackTags> tags(const ipc::TrackTags &told, QString *broken)
{
    // Each step runs only if the one before it succeeded, so *broken keeps the first reason, and
    // an absent albumArtists below stands for a failure in any of the three.
    const std::optional<QStringList> artists = names(told.artists, "artists", "an artist's name", broken);
    const std::optional<QString> album = artists ? text(told.album, ipc::kMaxTitleBytes, "an album's name", broken) : std::nullopt;
    const std::optional<QStringList> albumArtists = album ? names(told.albumArtists, "album artists", "an album artist's name", broken) : std::nullopt;
    if (!albumArtists)
        return std::nullopt;
    if (told.trackNumber > ipc::kMaxTrackNumber) {
        *broken = QStringLiteral("track number %1, more than %2").arg(told.trackNumber).arg(ipc::kMaxTrackNumber);
        return std::nullopt;
    }
    return TrackTags { *artists, *album, *albumArtists, int(told.trackNumber) };
}

// Mode 4 was "seeking", which no engine reports any more.
bool knownMode(std::int32_t mode)
{
    return mode == int(Mode::NotReady) || mode == int(Mode::Stopped) || mode == int(Mode::Playing)
        || mode == int(Mode::Paused) || mode == int(Mode::Other);
}

std::optional<Standing> standing(const ipc::Standing &told, QString *broken)
{
    Standing s;
    // Mode -1 means that there is no mode to tell. Position and length must then be 0, and the
    // default Standing returned below is a success, not a refusal.
    if (told.mode == -1) {
        if (told.position != 0 || told.length != 0) {
            *broken = QStringLiteral("a position (%1) or a length (%2) without a mode").arg(told.position).arg(told.length);
            return std::nullopt;
        }
        return s;
    }
    if (!knownMode(told.mode)) {
        *broken = QStringLiteral("mode %1, which is none").arg(told.mode);
        return std::nullopt;
    }
    if (told.length < 0 || told.length > ipc::kMaxMs) {
        *broken = QStringLiteral("a length of %1 ms, outside 0 to %2").arg(told.length).arg(ipc::kMaxMs);
        return std::nullopt;
    }
    if (told.position < 0 || told.position > ipc::kMaxMs) {
        *broken = QStringLiteral("a position of %1 ms, outside 0 to %2").arg(told.position).arg(ipc::kMaxMs);
        return std::nullopt;
    }
    // A length of 0 skips this test, so a position of 5000 ms passes with length 0 but is refused
    // with length 4000. A position equal to the length is allowed.
    if (told.length > 0 && told.position > told.length) {
        *broken = QStringLiteral("a position of %1 ms past the length of %2 ms").arg(told.position).arg(told.length);
        return std::nullopt;
    }
    // The cast comes after knownMode(), so no number outside the accepted modes becomes a Mode.
    s.mode = Mode(told.mode);
    s.position = told.position;
    s.length = told.length;
    return s;
}

// What an open tells of the device: flags are 0 or 1, the device's type one of DeviceType.
bool capabilitiesHold(const std::int64_t (&told)[ipc::kCapabilities], QString *broken)
{
    // The array's index is taken as the CapabilityItem, so the engine must fill the array in the
    // enum's order. A 2 is refused for any item but the device's type, which has its own range.
    for (int item = 0; item < ipc::kCapabilities; ++item) {
        const std::int64_t value = told[item];
        const bool holds = CapabilityItem(item) == CapabilityItem::DeviceType
            ? value >= int(DeviceType::Other) && value <= int(DeviceType::Vcr)
            : value == 0 || value == 1;
        if (!holds) {
            *broken = QStringLiteral("capability %1 of %2, outside what it may be").arg(item).arg(value);
            return false;
        }
    }
    return true;
}

} // namespace

// Afterwards an open may give a number that was in use before, and a cover or state for an earlier
// device is refused until an open gives that number again.
void EngineBorder::restart()
{
    m_devices.clear();
    m_unasked.restart();
}

std::optional<QString> EngineBorder::unasked(Clock::time_point now)
{
    // add() counts the message as well as telling whether the limit is passed, so this must run
    // just once for each message.
    if (!m_unasked.add(now))
        return std::nullopt;
    return QStringLiteral("a flood: more than %1 notices and states within %2 ms").arg(kFloodMessages).arg(kFloodWindow.count());
}

// The order matters: descriptors, then decoding, then answers, then the flood count, then the
// other kinds. On success broken stays empty and message is filled; message is set only just
// before a successful return, so a refusal leaves nothing half-read in it.
Verdict EngineBorder::read(const QByteArray &packet, std::span<const int> passed, Awaited awaited, Clock::time_point now)
{
    Verdict verdict;
    QString &broken = verdict.broken;
    // Only the player hands descriptors over; anything the engine sends is refused.
    if (!passed.empty()) {
        broken = passed.size() == 1 ? QStringLiteral("a descriptor sent with a message, where none is ever asked for")
                                    : QStringLiteral("%1 descriptors sent with a message, where none is ever asked for").arg(passed.size());
        return verdict;
    }
    QString why;
    const std::optional<ipc::EngineMessage> told = ipc::decodeEngineMessage(packet, &why);
    if (!told) {
        broken = why;
        return verdict;
    }
    // `rule` may be `broken` itself, as the helpers write there; the new sentence is complete
    // before it is assigned. The result reads like "a state: a position of 5000 ms past the length
    // of 4000 ms".
    const auto fail = [&](const QString &rule) {
        broken = QStringLiteral("%1: %2").arg(QLatin1String(kindName(*told)), rule);
        return verdict;
    };

    if (const auto *a = std::get_if<ipc::AnswerMessage>(&*told)) {
        // Serial 0 means that no request is waiting. While 7 is awaited, a late answer to 6 is
        // refused. Answers return before the flood count, since each has to match the waiting
        // request.
        if (awaited.serial == 0 || a->serial != awaited.serial) {
            return fail(awaited.serial == 0 ? QStringLiteral("to request %1, while nothing was asked").arg(a->serial)
                                            : QStringLiteral("to request %1, while %2 was asked").arg(a->serial).arg(awaited.serial));
        }
        Answer answer;
        answer.serial = a->serial;
        if (a->error > errors::Last)
            return fail(QStringLiteral("error code %1, which is none").arg(a->error));
        answer.error = a->error;
        if (a->cause < int(Cause::Unknown) || a->cause > int(Cause::Last))
            return fail(QStringLiteral("cause %1, which is none").arg(a->cause));
        answer.cause.cause = Cause(a->cause);
        // One field serves two purposes: with no error it holds a title, otherwise the error's
        // words, and each has its own limit.
        const std::optional<QString> words = text(a->text, a->error == errors::None ? ipc::kMaxTitleBytes : ipc::kMaxTextBytes,
            a->error == errors::None ? "a title" : "error words", &broken);
        const std::optional<QString> detail = words ? text(a->causeDetail, ipc::kMaxTextBytes, "a cause's detail", &broken) : std::nullopt;
        if (!detail)
            return fail(broken);
        answer.text = *words;
        answer.cause.detail = *detail;
        const std::optional<Standing> where = standing(a->standing, &broken);
        if (!where)
            return fail(broken);
        answer.standing = *where;
        // Device, capabilities, sound and tags are read only from a successful open. In any other
        // answer they keep their defaults, whatever the packet carried.
        if (awaited.op == ipc::Op::Open && a->error == errors::None) {
            // Tested before the conversion to DeviceId, which could otherwise cut a large number
            // down to a different device's.
            if (a->device == 0 || a->device > std::numeric_limits<DeviceId>::max())
                return fail(QStringLiteral("an open gave device %1, outside 1 to %2").arg(a->device).arg(std::numeric_limits<DeviceId>::max()));
            if (m_devices.count(DeviceId(a->device)))
                return fail(QStringLiteral("an open gave device %1, which it holds already").arg(a->device));
            if (!capabilitiesHold(a->capabilities, &broken))
                return fail(broken);
            const SoundFormat &f = a->sound;
            // Rate and channels must both be 0 or both be in range: 44100 Hz in 0 channels is
            // neither silent nor sound. The sample kind is checked in both cases.
            const bool silent = f.rate == 0 && f.channels == 0;
            const bool sound = f.rate >= 1 && f.rate <= ipc::kMaxRate && f.channels >= 1 && f.channels <= ipc::kMaxChannels;
            if (!silent && !sound)
                return fail(QStringLiteral("sound of %1 Hz in %2 channels, which the player does not play").arg(f.rate).arg(f.channels));
            // The ring's frames and the stream at the server are made for the kind told.
            if (!isSampleKind(f.kind))
                return fail(QStringLiteral("samples of kind %1, which the player does not play").arg(unsigned(f.kind)));
            answer.device = DeviceId(a->device);
            std::copy(std::begin(a->capabilities), std::end(a->capabilities), answer.capabilities.begin());
            answer.sound = f;
            const std::optional<TrackTags> trackTags = tags(a->tags, &broken);
            if (!trackTags)
                return fail(broken);
            answer.tags = *trackTags;
            // Added last, so an open refused for any reason above leaves no device behind that
            // later messages could name.
            m_devices.insert(answer.device);
        }
        verdict.message = std::move(answer);
        return verdict;
    }

    // Covers count too, though the words name only notices and states. A message is counted before
    // its fields are checked.
    if (const std::optional<QString> flood = unasked(now)) {
        broken = *flood;
        return verdict;
    }

    if (const auto *n = std::get_if<ipc::NoticeMessage>(&*told)) {
        // Any token from 1 to the last one given passes: with 12 as the last, 13 is refused.
        if (n->token == 0 || n->token > m_lastToken)
            return fail(QStringLiteral("for token %1, which it was never given").arg(n->token));
        if (n->result < int(NotifyResult::Successful) || n->result > int(NotifyResult::Failure))
            return fail(QStringLiteral("result %1, which is none").arg(n->result));
        const std::optional<Standing> where = standing(n->standing, &broken);
        if (!where)
            return fail(broken);
        verdict.message = Notice { n->token, NotifyResult(n->result), *where };
        return verdict;
    }

    if (const auto *c = std::get_if<ipc::CoverMessage>(&*told)) {
        // The range test comes first, because a number too large for DeviceId could be cut down to
        // one that is held.
        if (c->device > std::numeric_limits<DeviceId>::max() || !m_devices.count(DeviceId(c->device)))
            return fail(QStringLiteral("for device %1, which it was never given").arg(c->device));
        if (c->width < 1 || c->width > ipc::kMaxCoverSide || c->height < 1 || c->height > ipc::kMaxCoverSide)
            return fail(QStringLiteral("%1 x %2 pixels, outside 1 to %3 each way").arg(c->width).arg(c->height).arg(ipc::kMaxCoverSide));
        // Widening the first factor makes the whole product 64-bit. A cover of 300 x 200 must tell
        // exactly 60000 times the bytes of one pixel.
        if (c->length != std::int64_t(c->width) * c->height * ipc::kBytesPerCoverPixel)
            return fail(QStringLiteral("%1 bytes for %2 x %3 pixels").arg(c->length).arg(c->width).arg(c->height));
        verdict.message = Cover { DeviceId(c->device), c->width, c->height, qsizetype(c->length) };
        return verdict;
    }

    // The last kind left. If another is added to the variant without a branch above, std::get
    // throws here.
    const auto &s = std::get<ipc::StateMessage>(*told);
    if (s.device > std::numeric_limits<DeviceId>::max() || !m_devices.count(DeviceId(s.device)))
        return fail(QStringLiteral("for device %1, which it was never given").arg(s.device));
    const std::optional<Standing> where = standing(s.standing, &broken);
    if (!where)
        return fail(broken);
    const std::optional<QString> title = text(s.title, ipc::kMaxTitleBytes, "a title", &broken);
    // Tags are read only when the title held, so an absent `rest` covers both and `broken` has the
    // reason of whichever failed.
    const std::optional<TrackTags> rest = title ? tags(s.tags, &broken) : std::nullopt;
    if (!rest)
        return fail(broken);
    verdict.message = State { DeviceId(s.device), *where, *title, *rest, s.outputStalled };
    return verdict;
}

} // namespace media::engine
