#include "media/output/heardtiming.h"

#include <algorithm>
#include <ctime>

namespace media::output {

namespace {

// The server's clock and the one the reckoning runs on part by a few parts in ten thousand
// at most: a millisecond or two between reports.
constexpr std::int64_t kRefreshNs = std::int64_t(6) * 1000000000;

std::int64_t monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void HeardTiming::wrote(std::size_t bytes)
{
    if (m_firstWriteNs == 0)
        m_firstWriteNs = monotonicNs();
    m_written += bytes;
}

void HeardTiming::wroteRequest(pa_stream *stream)
{
    assert(m_thread.current());
    const std::int64_t nowNs = monotonicNs();
    // Until the sound is heard, every request's writes ask (one report at a time): the first
    // reports come before the sink has begun, and the reckoning is to start when it does.
    // After a run dry, the first writes ask: the sound goes on from there, not from when it
    // stopped.
    if (m_awaited || (m_heard && !m_ranDry && nowNs - m_askedAtNs < kRefreshNs))
        return;
    m_ranDry = false;
    ask(stream, nowNs);
}

void HeardTiming::underran(pa_stream *stream)
{
    assert(m_thread.current());
    m_ranDry = true;
    ask(stream, monotonicNs());
}

void HeardTiming::cancel()
{
    assert(m_thread.current());
    m_asked.cancel();
    m_awaited = false;
}

void HeardTiming::ask(pa_stream *stream, std::int64_t nowNs)
{
    // A fresh timing report from the server: how much of what was written it still holds,
    // in its queue and in the sink.
    m_askedAtNs = nowNs;
    m_awaited = m_asked.issue(std::make_unique<Asked>(Asked { this }), [stream](Asked *asked) {
        return pa_stream_update_timing_info(
            stream,
            [](pa_stream *s, int success, void *data) {
                auto *a = static_cast<Asked *>(data);
                const std::unique_ptr<Asked> done = a->timing->m_asked.finish(a);
                if (done)
                    done->timing->told(s, success);
            },
            asked);
    });
}

void HeardTiming::told(pa_stream *stream, int success)
{
    assert(m_thread.current());
    m_awaited = false;
    const pa_timing_info *timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing)
        return;
    const std::int64_t frame = std::int64_t(m_format.frameBytes());
    const std::int64_t written = std::int64_t(m_written);
    std::int64_t queued = 0;
    if (!timing->write_index_corrupt && !timing->read_index_corrupt)
        queued = std::max<std::int64_t>(0, timing->write_index - timing->read_index);
    const std::int64_t inSink = std::int64_t(pa_usec_to_bytes(timing->sink_usec, pa_stream_get_sample_spec(stream)));
    std::int64_t played = std::clamp<std::int64_t>(written - queued - inSink, 0, written);
    // Never more than has had time to play since the first write: PipeWire's pulse server
    // takes what a new stream is given at once, and its first reports make it look played.
    // From here the writer reckons on at the sound's pace, never beyond what the server was
    // given.
    const std::int64_t nowNs = monotonicNs();
    const auto bytesPerSecond = double(m_format.bytesPerSecond());
    const auto couldHavePlayed = std::int64_t(double(std::max<std::int64_t>(0, nowNs - m_firstWriteNs)) / 1e9 * bytesPerSecond);
    played = std::min(played, couldHavePlayed);
    played -= played % frame;
    m_heard = m_heard || played > 0;
    m_ring.tellHeard(std::uint64_t(played), nowNs);
}

} // namespace media::output
