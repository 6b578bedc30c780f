#pragma once

#include "media/ring/soundring.h"

#include <sys/types.h>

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

struct StreamFormat {
    std::uint32_t rate = 44100;
    std::uint32_t channels = 2;
    std::size_t frameBytes() const { return std::size_t(channels) * ring::kBytesPerSample; }
};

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
RequestSizes requestSizesFor(const StreamFormat &format);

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
    // Everything up to the end given to finishAt() has been played; the stream is gone.
    virtual void finished(StreamId id) = 0;
    // The server ran out of sound while playing (the ring ran dry).
    virtual void underrun(StreamId id) = 0;
    // Answers queryPosition(): frames heard so far.
    virtual void position(StreamId id, std::int64_t frames) = 0;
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

class PulseOutput {
public:
    explicit PulseOutput(PulseOutputListener &listener);
    ~PulseOutput(); // drops every stream and ends the thread
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // Makes a stream for `id` that plays what the ring's writer writes, from the ring's
    // start. Connects to the server first when not connected (again after it was lost).
    // started() or failed() follows. `volume`: set at the stream's making, else the server
    // restores the application's own.
    void start(StreamId id, const StreamFormat &format, const StreamProperties &properties,
        std::shared_ptr<SoundRingReader> ring, std::optional<double> volume = std::nullopt);
    // Connects to the sound server now unless connected already (again after it was lost),
    // waiting at most `wait`: nothing when connected, else why not, fit to log. A stream
    // started afterwards starts at once.
    std::optional<std::string> connectNow(const StreamProperties &properties, std::chrono::milliseconds wait);
    // Removes the stream at once: what the server holds of it is not played.
    void drop(StreamId id);
    // The sound ends at this index of the ring (a whole frame): play up to it, then report
    // finished() once the server has played it out.
    void finishAt(StreamId id, std::uint64_t endIndex);
    void queryPosition(StreamId id);
    // Through the server's control of the stream, as a desktop's mixer sets it: the server
    // keeps it for the application. Before the stream exists there, it is set once it does,
    // ahead of the stream's first sound.
    void setVolume(StreamId id, double volume);
    void queryVolume(StreamId id);

    // The output thread's id, for measuring its wake-ups.
    pid_t threadId() const;

    class Loop;

private:
    std::unique_ptr<Loop> m_loop;
};

} // namespace media::output
