#pragma once

#include "media/output/pulsehandles.h"
#include "media/output/pulseoutput.h"

#include <cstdint>

namespace media::output {

// How much of one stream the server has played, told to the ring (tellHeard()): the player's
// position (its status poll reads heardNow()) and the engine's (it reckons from the ring's
// header) both come from it. Each side reckons on from the last report at the sound's pace,
// which holds while the sound plays on, so a report is asked of the server only where the
// reckoning would go wrong or has had time to drift: until one has shown the sound heard (a
// stream starts at every play and after every jump), when the server runs dry and when the
// sound goes on after it, and otherwise at most once every few seconds, at a request's
// writes. Each report asked is one wake-up more of the output's thread, when its answer
// comes.
class HeardTiming {
public:
    HeardTiming(SoundRingReader &ring, const SoundFormat &format) : m_ring(ring), m_format(format) { }

    // `bytes` more were given to the server.
    void wrote(std::size_t bytes);
    // The writes of one request are done: a report is asked for when one is due.
    void wroteRequest(pa_stream *stream);
    // The server has played all it was given: asked at once (the reckoning is to stop at
    // what was written), and again once the sound goes on.
    void underran(pa_stream *stream);
    // No report asked for comes any more.
    void cancel();

private:
    struct Asked {
        HeardTiming *timing = nullptr;
    };
    void ask(pa_stream *stream, std::int64_t nowNs);
    void told(pa_stream *stream, int success);

    OwnThread m_thread;
    SoundRingReader &m_ring;
    SoundFormat m_format;
    std::uint64_t m_written = 0; // given to the server
    std::int64_t m_firstWriteNs = 0; // when the first sound went to the server (CLOCK_MONOTONIC)
    std::int64_t m_askedAtNs = 0; // when the last report was asked for
    bool m_awaited = false; // a report asked for has yet to come
    bool m_heard = false; // a report has shown sound heard
    bool m_ranDry = false; // the server ran dry: the next request's writes ask
    Operations<Asked> m_asked;
};

} // namespace media::output
