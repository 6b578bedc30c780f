#pragma once

#include "media/output/pulsehandles.h"
#include "media/output/pulseoutput.h"

#include <cstdint>

namespace media::output {

// How much of one stream the server has played, told to the ring (tellHeard()), from which
// the player reads its position and the engine paces itself: asked of the server as a
// timing report, reckoned from what the stream was given.
class HeardTiming {
public:
    HeardTiming(SoundRingReader &ring, const StreamFormat &format) : m_ring(ring), m_format(format) { }

    // `bytes` more were given to the server.
    void wrote(std::size_t bytes);
    // Asks the server for a fresh timing report, told to the ring once it comes.
    void ask(pa_stream *stream);
    // No report asked for comes any more.
    void cancel();

private:
    struct Asked {
        HeardTiming *timing = nullptr;
    };
    void told(pa_stream *stream, int success);

    OwnThread m_thread;
    SoundRingReader &m_ring;
    StreamFormat m_format;
    std::uint64_t m_written = 0; // given to the server
    std::int64_t m_firstWriteNs = 0; // when the first sound went to the server (CLOCK_MONOTONIC)
    Operations<Asked> m_asked;
};

} // namespace media::output
