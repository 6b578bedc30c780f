#pragma once

#include "core/soundformat.h"
#include "media/ring/soundring.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The player's sound output: it plays the sound its engine decodes into a SoundRing to the
// desktop's sound server (PulseAudio, or PipeWire's pulse server), so that the engine, which
// reads untrusted files, never needs to connect anywhere.
//
// Everything runs on one thread of the output's own, which runs libpulse's plain main loop:
// callers on other threads queue commands, and every result and notice comes back through
// the listener, on the output's thread (a Qt caller bounces them to its own thread with a
// queued call). One stream at the server per sound that plays, made when it starts and
// removed when it is dropped or finished: nothing is held at the server while nothing plays.
namespace media::output {

using StreamId = std::uint64_t;

// How a desktop's mixer shows the stream.
struct StreamProperties {
    std::string applicationName;
    std::string applicationId;
    std::string iconName;
    std::string mediaName;
};

// What the server granted a stream, in bytes (libpulse's buffer attributes).
struct BufferFigures {
    std::uint32_t maxLength = 0;
    std::uint32_t targetLength = 0;
    std::uint32_t prebuffer = 0;
    std::uint32_t minimumRequest = 0;
};

// What the output asks of the server, and the ring that suits it, for a format.
struct RequestSizes {
    std::uint32_t targetLength = 0; // how much the server holds ahead
    std::uint32_t minimumRequest = 0; // the least it asks for at a time: it wakes us rate / this a second
    std::uint32_t prebuffer = 0; // how much must be there before sound begins
    std::size_t ringCapacity = 0; // a power of two
    std::size_t ringSpaceThreshold = 0; // free space before the engine is woken
};
RequestSizes requestSizesFor(const SoundFormat &format);

enum class OutputFailure {
    NoServer, // no sound server answered
    ServerLost, // the server went away while the stream existed
    Refused, // the server or libpulse refused the stream
    BrokenPeer, // the ring's writer broke its rules: the engine is not to be trusted
};

// Called on the output's thread, never while a command call is in progress on another.
class PulseOutputListener {
public:
    virtual ~PulseOutputListener() = default;
    // The stream exists at the server; sound flows once the ring has enough.
    virtual void started(StreamId id, const BufferFigures &granted) = 0;
    // The stream is gone; nothing more comes for this id. `text` is fit to show.
    virtual void failed(StreamId id, OutputFailure failure, const std::string &text) = 0;
    // The server ran out of sound while playing (the ring ran dry).
    virtual void underrun(StreamId id) = 0;
    // The stream's volume as the server has it, 1.0 being the mixer's 100 %: once the stream
    // exists at the server, whenever its volume changed there (setVolume(), or a desktop's
    // mixer), and in answer to queryVolume(). `sets`: how many setVolume() calls for this
    // stream the server had carried out when it read the volume; a report that counts fewer
    // than the caller made is older than the caller's last change.
    virtual void volume(StreamId id, double volume, std::uint64_t sets) = 0;
    // Once connected: the volume the server keeps for the application, which a stream made
    // without one gets. Not told when the server keeps none (or cannot say).
    virtual void applicationVolume(double volume) { (void)volume; }
};

// Where the output's connection to the sound server stands.
enum class Connection {
    Ready,
    Connecting,
    Failed,
};
struct ConnectionStanding {
    Connection connection = Connection::Failed;
    std::string why; // not ready: why not, fit to log
};

class PulseOutput {
public:
    // Throws std::system_error when the output's thread or its command queue cannot be made.
    explicit PulseOutput(PulseOutputListener &listener);
    ~PulseOutput(); // drops every stream and ends the thread
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // Makes a stream for `id` that plays what the ring's writer writes, from the ring's
    // start. Connects to the server first when not connected (again after it was lost).
    // started() or failed() follows. `volume`: set at the stream's making, else the server
    // restores the application's own.
    void start(StreamId id, const SoundFormat &format, const StreamProperties &properties,
        std::shared_ptr<SoundRingReader> ring, std::optional<double> volume = std::nullopt);
    // Connects to the sound server in the background unless connected or connecting (again
    // after a failure; a lost connection is made again by itself), and tells where the
    // connection stands. While an attempt is under way, waits until it is made or has
    // failed, but not beyond `deadline`, nor beyond the time a connection takes to a server
    // that answers: an attempt that outlives that hangs, and the next call makes a new one
    // in its place without waiting for it. A stream started once it is ready starts at once.
    ConnectionStanding connect(const StreamProperties &properties, std::chrono::steady_clock::time_point deadline);
    // Removes the stream at once: what the server holds of it is not played.
    void drop(StreamId id);
    // Through the server's control of the stream, as a desktop's mixer sets it: the server
    // keeps it for the application. Before the stream exists there, it is set once it does,
    // ahead of the stream's first sound.
    void setVolume(StreamId id, double volume);
    void queryVolume(StreamId id);

    class Loop;

private:
    std::unique_ptr<Loop> m_loop;
};

} // namespace media::output
