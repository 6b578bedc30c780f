#pragma once

#include "media/output/pulsehandles.h"
#include "media/output/pulseoutput.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace media::output {

// 1.0 (the mixer's 100 %) is the server's PA_VOLUME_NORM.
pa_volume_t toPulseVolume(double volume);

// The volume of the output's streams at the server, on the output's thread: set through the
// server's control of each stream, as a desktop's mixer sets it (the server then keeps it
// for the application), read back after each change and whenever the server tells of one,
// and, once connected, the volume the server keeps for the application's next stream. Every
// request to the server carries its own stream and what it asked, so that its answer is
// matched to nothing else.
class StreamVolumes {
public:
    explicit StreamVolumes(PulseOutputListener &listener) : m_listener(listener) { }
    ~StreamVolumes();
    StreamVolumes(const StreamVolumes &) = delete;
    StreamVolumes &operator=(const StreamVolumes &) = delete;

    // The connection is ready: follows the changes to its streams, and reads the volume the
    // server keeps for `applicationId`.
    void connected(pa_context *context, const std::string &applicationId);
    // The connection is gone (its context not freed yet): no answer of it is waited for.
    void disconnected();

    // A stream is to be made, at `volume` or else at the one the server restores for it.
    void add(StreamId id, std::optional<double> volume);
    // What the stream is made with: none when the server is to restore its own, or when a
    // volume set meanwhile is to be set once it exists (the server keeps a stream's volume
    // when it is changed, not the one it is made with).
    std::optional<double> toMakeWith(StreamId id) const;
    // The stream exists at the server as `sinkInput`: a volume set meanwhile is set now,
    // ahead of its first sound, else the listener learns the one it has.
    void ready(StreamId id, std::uint32_t sinkInput, std::uint8_t channels);
    void remove(StreamId id);

    void set(StreamId id, double volume);
    void query(StreamId id);

private:
    struct Stream {
        std::optional<double> volume;
        bool late = false; // set after the stream was asked for: sent once it exists
        std::uint64_t setsTaken = 0; // set() calls for this stream
        std::uint64_t setsDone = 0; // ... of them the server has carried out
        std::optional<std::uint32_t> sinkInput; // once ready
        std::uint8_t channels = 0;
    };
    // One request to the server, handed to its answer.
    struct Request {
        StreamVolumes *volumes = nullptr;
        StreamId id = 0;
        std::uint32_t sinkInput = 0;
        std::optional<double> asked; // a change to this; none: a read
        // A change: the set() calls it carries out. A read: those the server had carried
        // out when it was sent, which its answer then shows.
        std::uint64_t sets = 0;
    };
    struct KeptAsked {
        StreamVolumes *volumes = nullptr;
        std::string name; // the server's name for what it keeps for the application
    };

    Stream *find(StreamId id);
    void send(StreamId id, Stream &stream, double volume);
    void read(StreamId id, const Stream &stream);
    void changeDone(const Request &request);
    void sinkInputChanged(pa_subscription_event_type_t type, std::uint32_t index);
    // Asks the server for its word of sink inputs' changes while there are streams, and stops it after.
    void followChanges();

    OwnThread m_thread;
    PulseOutputListener &m_listener;
    pa_context *m_context = nullptr; // the connection's, while ready
    bool m_following = false; // subscribed to the server's word of sink inputs' changes
    std::map<StreamId, Stream> m_streams;
    Operations<Request> m_requests;
    Operations<KeptAsked> m_keptAsked;
};

} // namespace media::output
