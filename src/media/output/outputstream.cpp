#include "media/output/outputstream.h"

#include "media/output/serverconnection.h"
#include "media/output/streamvolume.h"

#include <algorithm>

namespace media::output {

namespace {

// Request sizes. The server wakes the output once per minimum request (when that much room
// has opened in its buffer); the output then copies that much from the ring, which frees as
// much room for the engine. Two seconds a request keeps the output at one wake-up every two
// seconds while a song plays. With its latency adjusted, PulseAudio gives the sink
// (target - 2 x request) / 2 of the target and holds the rest in the stream's queue
// (PipeWire's pulse server too, up to its largest quantum): 5 s and 2 s keep the sink at
// 500 ms, as 2 s and 0.5 s did. A target too short for its requests would leave the sink
// nothing and run the sound card, every other program's sound included, at its lowest
// latency. Sound begins as soon as a prebuffer's worth is at the server, not when the whole
// target is: the stream starts with the first bytes the engine writes. Dropping a stream
// removes it, and the server discards what it held: the queue's length costs nothing at a
// stop.
constexpr std::uint64_t kTargetMs = 5000;
constexpr std::uint64_t kRequestMs = 2000;
constexpr std::uint64_t kPrebufferMs = 50;
// The ring holds the server's target and two requests more: the engine fills it whenever a
// request's worth is free (the space threshold), so each request finds its bytes waiting in
// the ring, and the engine is woken once a request too.
constexpr std::uint64_t kRingMs = kTargetMs + 2 * kRequestMs;

// "Data written" wake-ups that bring less than kTrifleMs of sound since the one before: a
// working engine writes pieces of a quarter of a second (GStreamer's own default is 10 ms)
// and wakes the output only when it asked, so it brings nothing new a few times in a
// second at most (a wake-up that crossed a look which had found the data already, the end
// of a song). More than kIdleWakes of them within kIdleWakeWindow is an engine that only
// keeps the output thread busy: it is a broken peer, let go within its first second.
constexpr std::uint64_t kTrifleMs = 5;
constexpr std::uint64_t kIdleWakes = 50;
constexpr std::chrono::milliseconds kIdleWakeWindow { 1000 };

std::uint32_t bytesFor(std::uint64_t ms, const SoundFormat &format)
{
    const std::uint64_t frames = (std::uint64_t(format.rate) * ms + 999) / 1000;
    return std::uint32_t(frames * format.frameBytes());
}

std::size_t powerOfTwoAtLeast(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

RequestSizes requestSizesFor(const SoundFormat &format)
{
    RequestSizes sizes;
    sizes.targetLength = bytesFor(kTargetMs, format);
    sizes.minimumRequest = bytesFor(kRequestMs, format);
    sizes.prebuffer = bytesFor(kPrebufferMs, format);
    sizes.ringCapacity = std::min(powerOfTwoAtLeast(bytesFor(kRingMs, format)), ring::kMaxCapacity);
    sizes.ringSpaceThreshold = sizes.minimumRequest;
    return sizes;
}

pa_sample_spec pulseSamplesFor(const SoundFormat &format)
{
    pa_sample_spec samples { PA_SAMPLE_INVALID, format.rate, std::uint8_t(std::min<std::uint32_t>(format.channels, 255)) };
    if (format.kind == SampleKind::S16LE)
        samples.format = PA_SAMPLE_S16LE;
    else if (format.kind == SampleKind::F32LE)
        samples.format = PA_SAMPLE_FLOAT32LE;
    return samples;
}

bool OutputStream::playable(const SoundFormat &format, const SoundRingReader *ring)
{
    const pa_sample_spec samples = pulseSamplesFor(format);
    return ring && pa_sample_spec_valid(&samples) && format.channels <= PA_CHANNELS_MAX
        && ring->frameBytes() == format.frameBytes();
}

OutputStream::OutputStream(StreamId id, const SoundFormat &format, const StreamProperties &properties,
    std::shared_ptr<SoundRingReader> ring, pa_mainloop_api *api, ServerConnection &connection,
    PulseOutputListener &listener, Owner &owner)
    : m_id(id)
    , m_format(format)
    , m_properties(properties)
    , m_ring(std::move(ring))
    , m_api(api)
    , m_connection(connection)
    , m_listener(listener)
    , m_owner(owner)
    , m_heard(*m_ring, format)
    , m_idleWakes(kIdleWakes, kIdleWakeWindow)
{
}

std::optional<std::uint32_t> OutputStream::sinkInput() const
{
    assert(m_thread.current());
    if (!m_stream || pa_stream_get_state(m_stream.get()) != PA_STREAM_READY)
        return std::nullopt;
    return pa_stream_get_index(m_stream.get());
}

void OutputStream::open(std::optional<double> volume)
{
    assert(m_thread.current());
    const pa_sample_spec sampleFormat = pulseSamplesFor(m_format);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    ProplistHandle list = makeProperties(m_properties);
    m_stream.reset(pa_stream_new_with_proplist(m_connection.context(),
        m_properties.mediaName.empty() ? "sound" : m_properties.mediaName.c_str(), &sampleFormat, &map, list.get()));
    if (!m_stream) {
        fail(OutputFailure::Refused, m_connection.error("The sound server refused the stream"));
        return;
    }
    pa_stream *s = m_stream.get();
    pa_stream_set_state_callback(s, [](pa_stream *, void *self) { static_cast<OutputStream *>(self)->stateChanged(); }, this);
    pa_stream_set_write_callback(s, [](pa_stream *, size_t, void *self) { static_cast<OutputStream *>(self)->feed(); }, this);
    pa_stream_set_underflow_callback(s, [](pa_stream *, void *self) { static_cast<OutputStream *>(self)->underran(); }, this);

    const RequestSizes sizes = requestSizesFor(m_format);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = sizes.targetLength;
    attr.prebuf = sizes.prebuffer;
    attr.minreq = sizes.minimumRequest;
    attr.fragsize = std::uint32_t(-1);
    pa_cvolume made;
    if (volume)
        pa_cvolume_set(&made, sampleFormat.channels, toPulseVolume(*volume));
    // No automatic timing updates: the position is asked for when wanted. Adjusting the
    // latency makes the target length the whole latency, the sink's share included.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(s, nullptr, &attr, flags, volume ? &made : nullptr, nullptr) < 0) {
        fail(OutputFailure::Refused, m_connection.error("The sound server refused the stream"));
        return;
    }
    m_dataEvent = IoEvent(m_api,
        m_api->io_new(m_api, m_ring->wakeFd(), PA_IO_EVENT_INPUT,
            [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *data) {
                auto *self = static_cast<OutputStream *>(data);
                const bool writerOpen = self->m_ring->takeDataWake();
                if (!self->m_retired)
                    self->dataWoke(writerOpen);
            },
            this));
    m_dataEvent.enable(false);
}

void OutputStream::retire()
{
    assert(m_thread.current());
    m_retired = true;
    m_dataEvent.enable(false);
    m_heard.cancel();
    if (pa_stream *s = m_stream.get()) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_underflow_callback(s, nullptr, nullptr);
    }
}

void OutputStream::fail(OutputFailure failure, const std::string &text)
{
    m_owner.streamFailed(*this, failure, text);
}

void OutputStream::stateChanged()
{
    assert(m_thread.current());
    pa_stream *s = m_stream.get();
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
        BufferFigures granted;
        if (const pa_buffer_attr *attr = pa_stream_get_buffer_attr(s)) {
            granted.maxLength = attr->maxlength;
            granted.targetLength = attr->tlength;
            granted.prebuffer = attr->prebuf;
            granted.minimumRequest = attr->minreq;
        }
        m_listener.started(m_id, granted);
        m_owner.streamReady(*this);
        feed();
        break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        const pa_context *context = m_connection.context();
        const bool serverGone = !context || pa_context_get_state(context) != PA_CONTEXT_READY;
        fail(serverGone ? OutputFailure::ServerLost : OutputFailure::Refused,
            m_connection.error(serverGone ? "The sound server was lost" : "The sound server ended the stream"));
        break;
    }
    default:
        break;
    }
}

void OutputStream::underran()
{
    assert(m_thread.current());
    if (m_retired)
        return;
    m_heard.underran(m_stream.get());
    if (!m_underrunTold) {
        m_underrunTold = true;
        m_listener.underrun(m_id);
    }
}

void OutputStream::dataWoke(bool writerOpen)
{
    assert(m_thread.current());
    if (!writerOpen) {
        // The writer shut its end: that end reads as ready for good, and no wake-up comes
        // any more. What it wrote is still played, found at the server's requests; a ring
        // that runs dry then is the engine's to answer for.
        m_dataEvent.reset();
    }
    const SoundRingReader::Look look = m_ring->look();
    if (!look.broken) {
        const std::uint64_t written = m_ring->readIndex() + look.available;
        const std::uint64_t trifle = std::max<std::uint64_t>(bytesFor(kTrifleMs, m_format), m_format.frameBytes());
        const bool idle = written < m_writtenAtWake + trifle;
        m_writtenAtWake = written;
        if (idle && m_idleWakes.add(WindowCount::Clock::now())) {
            fail(OutputFailure::BrokenPeer,
                "wake-ups of the sound ring that brought no sound: more than " + std::to_string(kIdleWakes) + " within "
                    + std::to_string(kIdleWakeWindow.count()) + " ms");
            return;
        }
    }
    feed();
}

void OutputStream::feed()
{
    assert(m_thread.current());
    pa_stream *s = m_stream.get();
    if (m_retired || !s || pa_stream_get_state(s) != PA_STREAM_READY)
        return;
    SoundRingReader &ring = *m_ring;
    const std::size_t frame = ring.frameBytes();
    bool wrote = false;
    for (;;) {
        std::size_t wanted = pa_stream_writable_size(s);
        if (wanted == std::size_t(-1)) {
            fail(OutputFailure::ServerLost, m_connection.error("The sound server was lost"));
            return;
        }
        wanted -= wanted % frame;
        if (wanted == 0)
            break;
        SoundRingReader::Look look = ring.look();
        if (!look.broken && look.available < frame) {
            // Too little for the server: ask the writer to say when there is more, and look
            // once more in case it wrote just now.
            look = ring.askForData();
            if (!look.broken && look.available < frame) {
                m_dataEvent.enable(true);
                // What was written is heard all the same: a server that asks for more than
                // the ring holds (a new stream's whole target, at the start) waits here.
                if (wrote)
                    m_heard.wroteRequest(s);
                return;
            }
        }
        if (look.broken) {
            fail(OutputFailure::BrokenPeer, "the sound ring: a write index outside what it may be");
            return;
        }
        if (!writeFromRing(std::size_t(std::min<std::uint64_t>(wanted, look.available))))
            return;
        m_underrunTold = false;
        wrote = true;
    }
    if (wrote)
        m_heard.wroteRequest(s);
    m_dataEvent.enable(false);
}

bool OutputStream::writeFromRing(std::size_t bytes)
{
    pa_stream *s = m_stream.get();
    SoundRingReader &ring = *m_ring;
    const std::size_t frame = ring.frameBytes();
    bytes -= bytes % frame;
    while (bytes > 0) {
        // Straight into the server's shared memory block where it offers one.
        void *buffer = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer) {
            fail(OutputFailure::ServerLost, m_connection.error("The sound server was lost"));
            return false;
        }
        size = std::min(size, bytes);
        size -= size % frame;
        if (size == 0) { // a block smaller than a frame: copy through a buffer of our own
            pa_stream_cancel_write(s);
            m_scratch.resize(frame);
            buffer = m_scratch.data();
            size = frame;
        }
        const std::size_t got = ring.read(buffer, size);
        if (pa_stream_write(s, buffer, got, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            fail(OutputFailure::ServerLost, m_connection.error("The sound server was lost"));
            return false;
        }
        m_heard.wrote(got);
        bytes -= got;
    }
    return true;
}

} // namespace media::output
