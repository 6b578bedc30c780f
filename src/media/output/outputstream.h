#pragma once

#include "core/windowcount.h"
#include "media/output/heardtiming.h"
#include "media/output/pulsehandles.h"
#include "media/output/pulseoutput.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media::output {

class ServerConnection;

// The sample format a stream of `format` has at the server.
pa_sample_spec pulseSamplesFor(const SoundFormat &format);

// One stream's life at the server, on the output's thread: made once the connection is
// ready, fed from its ring at the server's requests (and at the writer's "data written"
// while it waits for more), told when the server runs dry, removed when dropped or failed.
class OutputStream {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        // The stream exists at the server and has been told started().
        virtual void streamReady(OutputStream &stream) = 0;
        // The stream cannot go on: the owner retires it (retire()) and tells the listener.
        virtual void streamFailed(OutputStream &stream, OutputFailure failure, const std::string &text) = 0;
    };

    // Whether a stream of `format` can play from `ring` at all.
    static bool playable(const SoundFormat &format, const SoundRingReader *ring);

    OutputStream(StreamId id, const SoundFormat &format, const StreamProperties &properties,
        std::shared_ptr<SoundRingReader> ring, pa_mainloop_api *api, ServerConnection &connection,
        PulseOutputListener &listener, Owner &owner);
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;

    StreamId id() const { return m_id; }
    // Asked of the server (open() was called).
    bool opened() const { return m_stream != nullptr; }
    // The sink input it is at the server, once ready.
    std::optional<std::uint32_t> sinkInput() const;
    std::uint8_t channels() const { return pulseSamplesFor(m_format).channels; }

    // Asks the server for the stream, made at `volume`, else at the one the server restores.
    void open(std::optional<double> volume);
    // No callback of the stream's comes any more; freed after the main loop's present
    // iteration, since a callback of its own may be running.
    void retire();

private:
    void stateChanged();
    void feed();
    void dataWoke(bool writerOpen);
    bool writeFromRing(std::size_t bytes);
    void underran();
    void fail(OutputFailure failure, const std::string &text);

    OwnThread m_thread;
    StreamId m_id;
    SoundFormat m_format;
    StreamProperties m_properties;
    std::shared_ptr<SoundRingReader> m_ring;
    pa_mainloop_api *m_api;
    ServerConnection &m_connection;
    PulseOutputListener &m_listener;
    Owner &m_owner;

    StreamHandle m_stream;
    HeardTiming m_heard; // goes before `m_stream`, cancelling what it asked of it
    IoEvent m_dataEvent; // the ring's "data written", watched only while waiting for it
    std::uint64_t m_writtenAtWake = 0; // the writer's index at the last "data written"
    WindowCount m_idleWakes;
    bool m_underrunTold = false;
    bool m_retired = false; // its callbacks may still come in the loop's present iteration
    std::vector<unsigned char> m_scratch;
};

} // namespace media::output
