#pragma once

#include "core/medialayer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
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

// The engine finds its end of the pair at this descriptor.
inline constexpr int kEngineDescriptor = 3;
// No message comes near this; a longer packet is a broken peer.
inline constexpr int kMaxPacket = 64 * 1024;

// Changed whenever a message's layout changes.
inline constexpr std::uint32_t kProtocolVersion = 4;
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
    Status,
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
    Op op = Op::Status;
    DeviceId device = 0;
    std::int32_t item = 0; // status item or seek target
    std::uint32_t track = 0;
    bool hasValue = false; // play: a start position is given
    std::int64_t value = 0; // start position, seek position or frames
    bool reverse = false; // step backwards
    std::uint32_t notice = 0; // play, resume, record: the notice's token, 0 for none
    QByteArray path; // open
    // How long the engine may take to answer, in milliseconds, its own waits included; the
    // player gives up on it a little later. 0: no bound beyond the engine's own.
    std::uint32_t budgetMs = 0;
};

// Answer: to a request. Notice: a command's completion. State: where a device stands,
// sent unasked whenever its mode, length or title changes and a few times a second while
// a film without sound plays (`value`: the device; `mode`, `position`, `length`, `text` the title).
enum class ReplyKind : std::uint8_t { Answer = 1, Notice, State };

struct Reply {
    ReplyKind kind = ReplyKind::Answer;
    std::uint32_t serial = 0; // the request answered
    ErrorCode error = errors::None;
    std::int64_t value = 0; // open: the device; queries: the answer
    QString text; // the words for an error, or a title
    // After a command on a device: where it stands, so the player knows it should the
    // engine be lost before it is asked again. Mode -1: not told.
    std::int32_t mode = -1;
    std::int64_t position = 0;
    // A notice: its token and how the command ended.
    std::uint32_t notice = 0;
    NotifyResult result = NotifyResult::Successful;
    // An open: what the player asks of every new device at once, in the same answer (the
    // title goes in `text`), so that an open costs one exchange rather than eight.
    std::int64_t length = 0;
    std::int64_t capabilities[5] = {}; // by CapabilityItem
    // A refusal: what it was about, where the engine could tell.
    FailureCause cause;
    // A state: the device plays but its position stands still while its sound waits at the
    // sound output (the server does not take it), rather than for the decoders.
    bool outputStalled = false;
    // An open: the format its sound leaves in, for the player's stream (no channels: no
    // sound). Mono or stereo, at the file's own rate.
    std::int32_t rate = 0;
    std::int32_t channels = 0;
};
inline constexpr std::int32_t kMaxRate = 384000;
inline constexpr std::int32_t kMaxChannels = 2;

// Every position the engine sends while a film without sound plays comes this often (the
// player reckons a sound's position from what its own sound output has played).
inline constexpr int kStateIntervalMs = 250;

QByteArray encode(const Request &request);
QByteArray encode(const Reply &reply);
// Nothing for a packet that is not a well-formed message.
std::optional<Request> decodeRequest(const QByteArray &packet);
std::optional<Reply> decodeReply(const QByteArray &packet);

// The most descriptors one message carries: a play's sound ring (its memory and two event
// counters).
inline constexpr int kMaxPassed = 3;

// Sends one packet; false when the peer is gone (never raises SIGPIPE). A request may carry
// descriptors the player opened: an open the file itself (the engine may not open the
// user's files by name), a play or resume the sound ring of the player's new stream.
bool sendPacket(int fd, const QByteArray &packet, std::span<const int> passed);
bool sendPacket(int fd, const QByteArray &packet, int passed = -1);

enum class Received { Packet, Nothing, Closed };
// Takes one packet if one is waiting, without blocking. Closed: the peer has gone or the
// socket failed. Descriptors that came with the packet go to *passed (closed on exec, the
// caller's to close); without `passed` any that came are closed.
Received receivePacket(int fd, QByteArray &packet, std::vector<int> *passed = nullptr);

} // namespace media::ipc
