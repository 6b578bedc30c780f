#pragma once

#include "core/medialayer.h"
#include "core/soundformat.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// What the player and its media engine process say to each other. They share a socket pair
// of the packet kind (SOCK_SEQPACKET): each packet is one whole message, the order is kept,
// and either side sees the end of the other as the end of the socket. The player asks; the
// engine answers every request with exactly one answer, in order, and between answers it
// may send completion notices and the state of its devices of its own.
//
// The first packet each way is a greeting in a format that never changes (greeting()),
// carrying the protocol's version and the build's id: a player that finds an engine of
// another build (the package was upgraded while it ran) says so rather than reading
// messages it cannot.
namespace media::ipc {

// What every open answers at once: one value for each CapabilityItem.
inline constexpr int kCapabilities = int(CapabilityItem::DeviceType) + 1;

// The engine finds its end of the pair at this descriptor.
inline constexpr int kEngineDescriptor = 3;
// No message comes near this; a longer packet is a broken peer.
inline constexpr int kMaxPacket = 64 * 1024;

// Changed whenever a message's layout changes.
inline constexpr std::uint32_t kProtocolVersion = 7;
// This build's id: the version and a digest of the protocol's sources, set at configure time.
QByteArray buildId();

struct Greeting {
    std::uint32_t version = 0;
    QByteArray buildId;
    bool operator==(const Greeting &) const = default;
};
// Ours.
Greeting greeting();
QByteArray encode(const Greeting &greeting);
// Nothing for a packet that is not a greeting of any version.
std::optional<Greeting> decodeGreeting(const QByteArray &packet);

enum class Op : std::uint8_t {
    Open = 1,
    Close,
    Play,
    Stop,
    Pause,
    Resume,
    Seek,
    Step,
    Record,
    Door,
};

struct Request {
    std::uint32_t serial = 0;
    Op op = Op::Open;
    DeviceId device = 0;
    std::int32_t item = 0; // seek target
    bool hasValue = false; // play: a start position is given
    std::int64_t value = 0; // start position, seek position or a step's length, in milliseconds
    bool reverse = false; // step backwards
    std::uint32_t notice = 0; // play, resume, record: the notice's token, 0 for none
    QByteArray path; // open
    // How long the engine may take to answer, in milliseconds, its own waits included; the
    // player gives up on it a little later. 0: no bound beyond the engine's own.
    std::uint32_t budgetMs = 0;
};

// What the engine says, as it travels: each kind of message has a layout of its own. These
// are the engine's words, not yet believed: the player takes them in through its border
// (media/border/enginemessages.h), which holds every number and text to the limits below.
//
// Where a device stands after a command, at a notice and in a state. Mode -1: not told
// (the device was gone), and then nothing else is either.
struct Standing {
    std::int32_t mode = -1;
    std::int64_t position = 0; // milliseconds
    std::int64_t length = 0; // milliseconds; 0: not known (yet)
};

// What a file's tags tell of it besides its title, each text UTF-8. 0: no track number.
struct TrackTags {
    std::vector<QByteArray> artists;
    QByteArray album;
    std::vector<QByteArray> albumArtists;
    std::uint32_t trackNumber = 0;
    bool operator==(const TrackTags &) const = default;
};

// An answer: to the request `serial`, exactly one for each, in order.
struct AnswerMessage {
    std::uint32_t serial = 0;
    ErrorCode error = errors::None;
    QByteArray text; // UTF-8: the words for an error, or an open's title
    std::int32_t cause = 0; // a refusal: what it was about (Cause), where the engine could tell
    QByteArray causeDetail; // UTF-8
    Standing standing; // after a command: so the player knows it should the engine be lost
    // An open: the engine's identifier for the new device, and what the player asks of
    // every new device at once, so that an open costs one exchange rather than eight.
    std::uint32_t device = 0;
    std::int64_t capabilities[kCapabilities] = {}; // by CapabilityItem
    // The format its sound leaves in, for the player's ring and stream: rate, channels and
    // the kind of sample (no channels: no sound).
    SoundFormat sound;
    TrackTags tags; // an open: what the tags read while it prerolled tell besides the title
};

// A notice: a command whose completion the player asked to hear of (its token) has ended.
struct NoticeMessage {
    std::uint32_t token = 0;
    std::int32_t result = 0; // NotifyResult
    Standing standing; // where the end left the device
};

// A state: where a device stands, sent unasked whenever its mode, length or title changes
// and a few times a second while a film without sound plays.
struct StateMessage {
    std::uint32_t device = 0;
    Standing standing;
    QByteArray title; // UTF-8
    TrackTags tags;
    // The device plays but its position stands still while its sound waits at the sound
    // output (the server does not take it), rather than for the decoders.
    bool outputStalled = false;
};

// A cover: the picture the file carries, or the one beside it that the player handed over
// with the open, decoded and written into the pixel buffer that came with the open as
// `width` x `height` pixels of RGBA, row after row, `length` bytes in all. Sent unasked, at
// most once for each open, once the picture is decoded (after the open's answer: the sound
// does not wait for the picture).
struct CoverMessage {
    std::uint32_t device = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t length = 0;
};

using EngineMessage = std::variant<AnswerMessage, NoticeMessage, StateMessage, CoverMessage>;

// The limits every message from the engine keeps; anything beyond is a broken engine.
// A position or a length: a week, far past any file a desktop player plays.
inline constexpr std::int64_t kMaxMs = std::int64_t(7) * 24 * 60 * 60 * 1000;
inline constexpr qsizetype kMaxTitleBytes = 1024;
inline constexpr qsizetype kMaxTextBytes = 4096; // error words and a cause's detail
inline constexpr std::uint32_t kMaxRate = 384000;
inline constexpr std::uint32_t kMaxChannels = 2;
// Artists and album artists: a tag's list of names, each a title's length at most.
inline constexpr std::size_t kMaxTagNames = 16;
inline constexpr std::uint32_t kMaxTrackNumber = 99999;
// A cover is decoded to fit within this many pixels each way, keeping its shape, 4 bytes a
// pixel; the pixel buffer an open brings holds the largest.
inline constexpr std::int32_t kMaxCoverSide = 512;
inline constexpr std::int64_t kBytesPerCoverPixel = 4;
inline constexpr std::int64_t kCoverBufferBytes = std::int64_t(kMaxCoverSide) * kMaxCoverSide * kBytesPerCoverPixel;

// The engine's side of the text limits: `text` in UTF-8, every character that does not
// print as itself (core/printable.h) a space, cut at a character's boundary to `maxBytes`.
// What a file's tags hold is the file's author's, and reaches the player only in this form.
QByteArray fitText(const QString &text, qsizetype maxBytes);
// The same for the rest of the tags: each name a title's length at most, the first
// kMaxTagNames of a list, a track number beyond kMaxTrackNumber as none.
TrackTags fitTags(const media::TrackTags &tags);

// Every position the engine sends while a film without sound plays comes this often (the
// player reckons a sound's position from what its own sound output has played).
inline constexpr int kStateIntervalMs = 250;

QByteArray encode(const Request &request);
QByteArray encode(const EngineMessage &message);
// Nothing for a packet that is not a well-formed message. Only the layout is checked.
std::optional<Request> decodeRequest(const QByteArray &packet);
// Nothing (and *why, when asked) for a packet that is not a whole message of this
// protocol's layout; the values are as they came.
std::optional<EngineMessage> decodeEngineMessage(const QByteArray &packet, QString *why = nullptr);

// The most descriptors one message carries: a play's sound ring (its memory and two event
// counters), or an open's file, the pixel buffer for its cover and the cover file beside it.
inline constexpr int kMaxPassed = 3;

// Sends one packet; false when the peer is gone (never raises SIGPIPE). A request may carry
// descriptors the player opened: an open the file itself (the engine may not open the
// user's files by name), then the pixel buffer for its cover and the picture file beside it
// if there is one; a play or resume the sound ring of the player's new stream.
bool sendPacket(int fd, const QByteArray &packet, std::span<const int> passed);
bool sendPacket(int fd, const QByteArray &packet, int passed = -1);

// The same without ever waiting past `deadline`: a peer that takes nothing more (its side
// of the socket is full because it stopped reading) is TimedOut there.
enum class Sent { Sent, Closed, TimedOut };
Sent sendPacket(int fd, const QByteArray &packet, std::span<const int> passed, std::chrono::steady_clock::time_point deadline);

enum class Received { Packet, Nothing, Closed, Oversized };
// Takes one packet if one is waiting, without blocking. Closed: the peer has gone or the
// socket failed. Oversized: the peer sent a packet longer than any message (kMaxPacket),
// and cannot be trusted any more. Descriptors that came with the packet go to *passed (closed on exec, the
// caller's to close); without `passed` any that came are closed.
Received receivePacket(int fd, QByteArray &packet, std::vector<int> *passed = nullptr);

} // namespace media::ipc
