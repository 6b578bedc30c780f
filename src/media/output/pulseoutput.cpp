#include "media/output/pulseoutput.h"

#include "core/volume.h"
#include "core/windowcount.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace media::output {

namespace {

// Request sizes. The server wakes the output once per minimum request (when that much room
// has opened in its buffer); the output then copies that much from the ring and wakes the
// engine, which decodes as much again. Half a second per request keeps the output and the
// engine at about two wake-ups a second each while a song plays. The target length must
// stay well above twice the request, or PulseAudio sets the sink's latency to
// (target - 2 x request) / 2 = 0 and runs the sound card, every other program's sound
// included, at its lowest latency. Sound begins as soon as a prebuffer's worth is at the
// server, not when the whole target is: the ring already holds a second or more when play
// starts, so the first request is met at once. Dropping a stream removes it, and the server
// discards what it held: the buffer's length costs nothing at a stop.
constexpr std::uint64_t kTargetMs = 2000;
constexpr std::uint64_t kRequestMs = 500;
constexpr std::uint64_t kPrebufferMs = 50;
// The ring holds at least this much, so that one request is always met from it while the
// engine refills the room the one before it freed.
constexpr std::uint64_t kRingMs = 1000;

// "Data written" wake-ups that bring less than kTrifleMs of sound since the one before: a
// working engine writes pieces of a quarter of a second (GStreamer's own default is 10 ms)
// and wakes the output only when it asked, so it brings nothing new a few times in a
// second at most (a wake-up that crossed a look which had found the data already, the end
// of a song). More than kIdleWakes of them within kIdleWakeWindow is an engine that only
// keeps the output thread busy: it is a broken peer, let go within its first second.
constexpr std::uint64_t kTrifleMs = 5;
constexpr std::uint64_t kIdleWakes = 50;
constexpr std::chrono::milliseconds kIdleWakeWindow { 1000 };

// The stream at the server takes the samples in the kind the engine writes them (PulseAudio
// and PipeWire's pulse server both take floats, and convert for the sink as they must).
pa_sample_spec sampleSpecFor(const SoundFormat &format)
{
    pa_sample_spec spec { PA_SAMPLE_INVALID, format.rate, std::uint8_t(std::min<std::uint32_t>(format.channels, 255)) };
    if (format.kind == SampleKind::S16LE)
        spec.format = PA_SAMPLE_S16LE;
    else if (format.kind == SampleKind::F32LE)
        spec.format = PA_SAMPLE_FLOAT32LE;
    return spec;
}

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

pa_volume_t toPulseVolume(double volume)
{
    return pa_volume_t(std::lround(boundedVolume(volume).value_or(0.0) * PA_VOLUME_NORM));
}

struct ContextFree {
    void operator()(pa_context *context) const
    {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamFree {
    void operator()(pa_stream *stream) const
    {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
struct ProplistFree {
    void operator()(pa_proplist *list) const { pa_proplist_free(list); }
};
struct MainloopFree {
    void operator()(pa_mainloop *loop) const { pa_mainloop_free(loop); }
};
using ContextHandle = std::unique_ptr<pa_context, ContextFree>;
using StreamHandle = std::unique_ptr<pa_stream, StreamFree>;
using ProplistHandle = std::unique_ptr<pa_proplist, ProplistFree>;
using MainloopHandle = std::unique_ptr<pa_mainloop, MainloopFree>;

// An I/O event of the main loop, freed through the loop's own interface.
class IoEvent {
public:
    IoEvent() = default;
    IoEvent(const pa_mainloop_api *api, pa_io_event *event) : m_api(api), m_event(event) { }
    IoEvent(IoEvent &&other) noexcept : m_api(other.m_api), m_event(std::exchange(other.m_event, nullptr)) { }
    IoEvent &operator=(IoEvent &&other) noexcept
    {
        reset();
        m_api = other.m_api;
        m_event = std::exchange(other.m_event, nullptr);
        return *this;
    }
    ~IoEvent() { reset(); }
    void enable(bool on)
    {
        if (m_event && on != m_on) {
            m_api->io_enable(m_event, on ? PA_IO_EVENT_INPUT : PA_IO_EVENT_NULL);
            m_on = on;
        }
    }
    void reset()
    {
        if (m_event)
            m_api->io_free(m_event);
        m_event = nullptr;
    }
    explicit operator bool() const { return m_event != nullptr; }

private:
    const pa_mainloop_api *m_api = nullptr;
    pa_io_event *m_event = nullptr;
    bool m_on = true;
};

ProplistHandle makeProperties(const StreamProperties &properties)
{
    ProplistHandle list(pa_proplist_new());
    const auto set = [&](const char *key, const std::string &value) {
        if (!value.empty())
            pa_proplist_sets(list.get(), key, value.c_str());
    };
    set(PA_PROP_APPLICATION_NAME, properties.applicationName);
    set(PA_PROP_APPLICATION_ID, properties.applicationId);
    set(PA_PROP_APPLICATION_ICON_NAME, properties.iconName);
    set(PA_PROP_MEDIA_NAME, properties.mediaName);
    // No media.role: the servers restore a stream's volume by its role first, and the
    // player's volume is its own, not every music program's.
    return list;
}

// A connection to a server that answers is made in a few milliseconds; one still being made
// after this is to a server that hangs.
constexpr std::chrono::milliseconds kConnectPatience { 2000 };
constexpr char kNoAnswer[] = "No sound output: the sound server did not answer in time";

// Where the connection stands, shared between the output's thread, which makes it, and the
// callers, which read it. Each attempt has a number, and only the latest one's outcome
// counts: one begun by a caller while the output's thread was still at an older one is not
// settled by the older one's end.
class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A new attempt, whatever stands: its number.
    std::uint64_t begin()
    {
        std::lock_guard lock(m_mutex);
        return beginLocked();
    }
    struct Asked {
        std::optional<std::uint64_t> attempt; // a new one, to make
        bool hung = false; // it replaces one that outlived its patience
    };
    // A new attempt after a failure, or in place of one that hangs; none while connected or
    // while one under way still has time.
    Asked ask()
    {
        std::lock_guard lock(m_mutex);
        switch (m_standing.connection) {
        case Connection::Ready:
            return {};
        case Connection::Connecting:
            if (Clock::now() < m_patientUntil)
                return {};
            return { beginLocked(), true };
        case Connection::Failed:
            break;
        }
        return { beginLocked(), false };
    }
    void settle(std::uint64_t attempt, Connection connection, std::string why = {})
    {
        {
            std::lock_guard lock(m_mutex);
            if (attempt != m_attempt)
                return;
            m_standing = { connection, std::move(why) };
        }
        m_changed.notify_all();
    }
    ConnectionStanding waitUntil(Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, std::min(deadline, m_patientUntil),
            [this] { return m_standing.connection != Connection::Connecting; });
        if (m_standing.connection == Connection::Connecting)
            return { Connection::Connecting, kNoAnswer };
        return m_standing;
    }

private:
    std::uint64_t beginLocked()
    {
        m_standing = { Connection::Connecting, {} };
        m_patientUntil = Clock::now() + kConnectPatience;
        return ++m_attempt;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_attempt = 0;
    ConnectionStanding m_standing { Connection::Failed, "No sound output: not connected" };
    Clock::time_point m_patientUntil;
};

} // namespace

class PulseOutput::Loop {
public:
    explicit Loop(PulseOutputListener &listener);
    ~Loop();

    void post(std::function<void()> command);
    ConnectionWatch &connection() { return m_connection; }

    void start(StreamId id, const SoundFormat &format, const StreamProperties &properties,
        std::shared_ptr<SoundRingReader> ring, std::optional<double> volume);
    void drop(StreamId id);
    // Attempt number `attempt` (see ConnectionWatch): drops an attempt still under way.
    void connect(const StreamProperties &properties, std::uint64_t attempt);
    void setVolume(StreamId id, double volume);
    void queryVolume(StreamId id);

private:
    // A volume change or query the server has yet to answer.
    struct VolumeAsked {
        std::uint32_t sinkInput = 0;
        // A change: the stream's setVolume() calls it carries out. A query: those the server
        // had carried out when it was sent, which its answer then shows.
        std::uint64_t sets = 0;
    };
    struct Stream;
    void updateHeard(Stream &stream);
    // The operations under way whose callbacks are handed a stream: cancelled before the
    // stream goes, so that none is called with it once it has. (A dropped stream's pa_stream
    // lives on until the server confirms its end, and a timing report asked before the drop
    // may still come in a later iteration of the loop.)
    class Operations {
    public:
        Operations() = default;
        Operations(const Operations &) = delete;
        Operations &operator=(const Operations &) = delete;
        ~Operations() { cancel(); }
        void keep(pa_operation *operation)
        {
            std::erase_if(m_running, [](pa_operation *o) {
                if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
                    return false;
                pa_operation_unref(o);
                return true;
            });
            m_running.push_back(operation);
        }
        void cancel()
        {
            for (pa_operation *o : std::exchange(m_running, {})) {
                if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
                    pa_operation_cancel(o);
                pa_operation_unref(o);
            }
        }

    private:
        std::vector<pa_operation *> m_running;
    };
    struct Stream {
        Loop *loop = nullptr;
        StreamId id = 0;
        SoundFormat format;
        StreamProperties properties;
        std::shared_ptr<SoundRingReader> ring;
        std::optional<double> volume;
        std::uint64_t volumeSetsTaken = 0; // setVolume() calls for this stream
        std::uint64_t volumeSetsDone = 0; // ... of them the server has carried out
        bool volumeLate = false; // set after the stream was asked for: sent once it exists
        StreamHandle stream;
        Operations operations; // goes before `stream`
        IoEvent dataEvent; // the ring's "data written", watched only while waiting for it
        std::uint64_t writtenAtWake = 0; // the writer's index at the last "data written"
        WindowCount idleWakes { kIdleWakes, kIdleWakeWindow };
        std::uint64_t written = 0;
        bool underrunTold = false;
        std::int64_t firstWriteNs = 0; // when the first sound went to the server (CLOCK_MONOTONIC)
        bool retired = false; // its callbacks may still come in the loop's present iteration
    };

    void run();
    void takeCommands();
    void contextStateChanged(pa_context *context);
    // The connection failed or was lost: every stream goes with it.
    void connectionEnded(const std::string &text);
    void open(Stream &stream);
    void sendVolume(Stream &stream, double volume);
    void sinkInputChanged(pa_subscription_event_type_t type, std::uint32_t index);
    void streamStateChanged(Stream &stream);
    void feed(Stream &stream);
    void dataWoke(Stream &stream, bool writerOpen);
    bool writeFromRing(Stream &stream, std::size_t bytes);
    void fail(Stream &stream, OutputFailure failure, const std::string &text);
    // Whether the stream was there to retire.
    bool retire(StreamId id);
    Stream *find(StreamId id);
    Stream *findBySinkInput(std::uint32_t index);
    std::string contextError(const char *what) const;

    PulseOutputListener &m_listener;
    UniqueFd m_commandFd;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_commands; // under m_mutex
    ConnectionWatch m_connection;
    std::thread m_thread;

    // The output thread's own.
    MainloopHandle m_mainloop;
    pa_mainloop_api *m_api = nullptr;
    IoEvent m_commandEvent;
    ContextHandle m_context;
    bool m_contextReady = false;
    std::uint64_t m_attempt = 0; // the connection's number (ConnectionWatch)
    StreamProperties m_properties; // the connection's: application name, id and icon
    std::map<StreamId, std::unique_ptr<Stream>> m_streams;
    // Freed after the loop's present iteration, never inside one of their own callbacks.
    std::vector<std::unique_ptr<Stream>> m_retiredStreams;
    std::vector<ContextHandle> m_retiredContexts;
    std::vector<unsigned char> m_scratch;
    // The sink inputs whose volume change the server has yet to confirm, and the volume
    // queries it has yet to answer, in the order asked: the context answers in order.
    std::deque<VolumeAsked> m_volumeChanges;
    std::deque<VolumeAsked> m_volumeQueries;
    bool m_quit = false;
};

RequestSizes requestSizesFor(const SoundFormat &format)
{
    RequestSizes sizes;
    sizes.targetLength = bytesFor(kTargetMs, format);
    sizes.minimumRequest = bytesFor(kRequestMs, format);
    sizes.prebuffer = bytesFor(kPrebufferMs, format);
    sizes.ringCapacity = powerOfTwoAtLeast(std::max<std::size_t>(bytesFor(kRingMs, format), 2 * sizes.minimumRequest));
    sizes.ringSpaceThreshold = sizes.minimumRequest;
    return sizes;
}

PulseOutput::Loop::Loop(PulseOutputListener &listener)
    : m_listener(listener), m_commandFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Without it no command would ever reach the thread.
    if (!m_commandFd)
        throw std::system_error(errno, std::generic_category(), "the sound output's command queue");
    m_thread = std::thread([this] { run(); });
}

PulseOutput::Loop::~Loop()
{
    post([this] {
        for (auto &[id, stream] : m_streams)
            m_retiredStreams.push_back(std::move(stream));
        m_streams.clear();
        if (m_context)
            m_retiredContexts.push_back(std::move(m_context));
        m_connection.settle(m_attempt, Connection::Failed, "No sound output: the player is closing");
        m_quit = true;
    });
    m_thread.join();
}

void PulseOutput::Loop::run()
{
    pthread_setname_np(pthread_self(), "sound output");
    m_mainloop.reset(pa_mainloop_new());
    m_api = pa_mainloop_get_api(m_mainloop.get());
    m_commandEvent = IoEvent(m_api,
        m_api->io_new(m_api, m_commandFd.get(), PA_IO_EVENT_INPUT,
            [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *loop) {
                static_cast<Loop *>(loop)->takeCommands();
            },
            this));

    while (!m_quit) {
        if (pa_mainloop_iterate(m_mainloop.get(), 1, nullptr) < 0)
            break;
        m_retiredStreams.clear();
        m_retiredContexts.clear();
    }
    m_retiredStreams.clear();
    m_retiredContexts.clear();
    m_streams.clear();
    m_context.reset();
    m_commandEvent.reset();
    m_mainloop.reset();
}

void PulseOutput::Loop::post(std::function<void()> command)
{
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_commandFd.get(), &one, sizeof one);
}

void PulseOutput::Loop::takeCommands()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_commandFd.get(), &count, sizeof count);
    std::deque<std::function<void()>> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
    }
    for (auto &command : commands)
        command();
}

std::string PulseOutput::Loop::contextError(const char *what) const
{
    const int code = m_context ? pa_context_errno(m_context.get()) : PA_ERR_CONNECTIONREFUSED;
    return std::string(what) + ": " + pa_strerror(code);
}

PulseOutput::Loop::Stream *PulseOutput::Loop::find(StreamId id)
{
    const auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : it->second.get();
}

PulseOutput::Loop::Stream *PulseOutput::Loop::findBySinkInput(std::uint32_t index)
{
    for (auto &[id, stream] : m_streams)
        if (stream->stream && pa_stream_get_state(stream->stream.get()) == PA_STREAM_READY
            && pa_stream_get_index(stream->stream.get()) == index)
            return stream.get();
    return nullptr;
}

bool PulseOutput::Loop::retire(StreamId id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end())
        return false;
    Stream &stream = *it->second;
    stream.retired = true;
    stream.dataEvent.enable(false);
    stream.operations.cancel();

    if (pa_stream *s = stream.stream.get()) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_underflow_callback(s, nullptr, nullptr);
    }
    m_retiredStreams.push_back(std::move(it->second));
    m_streams.erase(it);
    return true;
}

void PulseOutput::Loop::fail(Stream &stream, OutputFailure failure, const std::string &text)
{
    // Told once: a stream that failed already (the connection's end fails every stream, in
    // the middle of another failure's handling too) has been told.
    const StreamId id = stream.id;
    if (retire(id))
        m_listener.failed(id, failure, text);
}

void PulseOutput::Loop::start(StreamId id, const SoundFormat &format, const StreamProperties &properties,
    std::shared_ptr<SoundRingReader> ring, std::optional<double> volume)
{
    if (find(id)) {
        m_listener.failed(id, OutputFailure::Refused, "a stream with this id already plays");
        return;
    }
    const pa_sample_spec sampleFormat = sampleSpecFor(format);
    if (!ring || !pa_sample_spec_valid(&sampleFormat) || format.channels > PA_CHANNELS_MAX
        || ring->frameBytes() != format.frameBytes()) {
        m_listener.failed(id, OutputFailure::Refused, "the sound's format cannot be played");
        return;
    }
    auto stream = std::make_unique<Stream>();
    stream->loop = this;
    stream->id = id;
    stream->format = format;
    stream->properties = properties;
    stream->ring = std::move(ring);
    stream->volume = volume;
    m_streams.emplace(id, std::move(stream));

    // A connection failed at once fails the stream with it.
    if (!m_context)
        connect(properties, m_connection.begin());
    if (Stream *made = find(id); made && m_contextReady)
        open(*made);
    // else contextStateChanged() opens it once connected
}

void PulseOutput::Loop::connect(const StreamProperties &properties, std::uint64_t attempt)
{
    m_attempt = attempt;
    if (m_contextReady) {
        m_connection.settle(attempt, Connection::Ready);
        return;
    }
    // An attempt still under way is to a server that does not answer: the streams that
    // wait for it wait for this one instead.
    if (m_context)
        m_retiredContexts.push_back(std::move(m_context));
    m_properties = properties;
    ProplistHandle list = makeProperties({ properties.applicationName, properties.applicationId,
        properties.iconName, std::string() });
    m_context.reset(pa_context_new_with_proplist(
        m_api, properties.applicationName.empty() ? "sound output" : properties.applicationName.c_str(), list.get()));
    if (!m_context) {
        connectionEnded("No sound output: libpulse could not start");
        return;
    }
    pa_context_set_state_callback(
        m_context.get(), [](pa_context *context, void *loop) { static_cast<Loop *>(loop)->contextStateChanged(context); },
        this);
    // Never start a server of our own: the desktop's is the one to play to. A connection
    // that fails at once may have been told to contextStateChanged() already.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && m_context)
        connectionEnded(contextError("No sound output"));
}

void PulseOutput::Loop::connectionEnded(const std::string &text)
{
    const bool wasReady = m_contextReady;
    m_contextReady = false;
    if (m_context)
        m_retiredContexts.push_back(std::move(m_context));
    m_volumeChanges.clear();
    m_volumeQueries.clear();
    m_connection.settle(m_attempt, Connection::Failed, text);
    std::vector<StreamId> ids;
    for (auto &[id, stream] : m_streams)
        ids.push_back(id);
    for (StreamId id : ids)
        if (Stream *stream = find(id))
            fail(*stream, wasReady ? OutputFailure::ServerLost : OutputFailure::NoServer, text);
    // A server lost is looked for again at once, so that the next stream finds it ready.
    // (One that fails to connect is not: the next caller asks again.)
    if (wasReady)
        connect(m_properties, m_connection.begin());
}

void PulseOutput::Loop::contextStateChanged(pa_context *context)
{
    if (context != m_context.get())
        return; // an attempt given up, or a connection lost, already retired
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        m_contextReady = true;
        m_connection.settle(m_attempt, Connection::Ready);
        // A desktop's mixer may change a stream's volume at any time: the server tells of
        // every change to a sink input, and the output reads the volume of its own again.
        pa_context_set_subscribe_callback(
            m_context.get(),
            [](pa_context *, pa_subscription_event_type_t type, std::uint32_t index, void *loop) {
                static_cast<Loop *>(loop)->sinkInputChanged(type, index);
            },
            this);
        if (pa_operation *operation = pa_context_subscribe(m_context.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(operation);
        // The volume the server restores for the application's next stream, kept under the
        // name its stream-restore database gives a stream with an application id and no
        // role. A server without the database answers with an error, and nothing is told.
        if (!m_properties.applicationId.empty()) {
            if (pa_operation *operation = pa_ext_stream_restore_read(
                    m_context.get(),
                    [](pa_context *, const pa_ext_stream_restore_info *info, int eol, void *loop) {
                        auto *self = static_cast<Loop *>(loop);
                        if (eol != 0 || !info || !info->name || !pa_cvolume_valid(&info->volume)
                            || info->name != "sink-input-by-application-id:" + self->m_properties.applicationId)
                            return;
                        self->m_listener.applicationVolume(double(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM);
                    },
                    this))
                pa_operation_unref(operation);
        }
        std::vector<StreamId> waiting;
        for (auto &[id, stream] : m_streams)
            if (!stream->stream)
                waiting.push_back(id);
        for (StreamId id : waiting)
            if (Stream *stream = find(id))
                open(*stream);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        connectionEnded(m_contextReady ? contextError("The sound server was lost") : contextError("No sound output"));
        break;
    default:
        break;
    }
}

void PulseOutput::Loop::open(Stream &stream)
{
    const SoundFormat &format = stream.format;
    const pa_sample_spec sampleFormat = sampleSpecFor(format);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    ProplistHandle list = makeProperties(stream.properties);
    stream.stream.reset(pa_stream_new_with_proplist(m_context.get(),
        stream.properties.mediaName.empty() ? "sound" : stream.properties.mediaName.c_str(), &sampleFormat, &map,
        list.get()));
    if (!stream.stream) {
        fail(stream, OutputFailure::Refused, contextError("The sound server refused the stream"));
        return;
    }
    pa_stream *s = stream.stream.get();
    pa_stream_set_state_callback(
        s, [](pa_stream *, void *data) { auto *st = static_cast<Stream *>(data); st->loop->streamStateChanged(*st); },
        &stream);
    pa_stream_set_write_callback(
        s, [](pa_stream *, size_t, void *data) { auto *st = static_cast<Stream *>(data); st->loop->feed(*st); },
        &stream);
    pa_stream_set_underflow_callback(
        s,
        [](pa_stream *, void *data) {
            auto *st = static_cast<Stream *>(data);
            if (st->retired)
                return;
            // All that was written has been heard: the writer's reckoning stops there.
            st->loop->updateHeard(*st);
            if (!st->underrunTold) {
                st->underrunTold = true;
                st->loop->m_listener.underrun(st->id);
            }
        },
        &stream);

    const RequestSizes sizes = requestSizesFor(format);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = sizes.targetLength;
    attr.prebuf = sizes.prebuffer;
    attr.minreq = sizes.minimumRequest;
    attr.fragsize = std::uint32_t(-1);
    // Made at the volume given to start(). One asked for with setVolume() is set once the
    // stream exists instead, before any sound: the servers keep a stream's volume when it is
    // changed, not the one it is made with.
    const bool madeAtVolume = stream.volume && !stream.volumeLate;
    pa_cvolume volume;
    if (madeAtVolume)
        pa_cvolume_set(&volume, sampleFormat.channels, toPulseVolume(*stream.volume));
    // No automatic timing updates: the position is asked for when wanted. Adjusting the
    // latency makes the target length the whole latency, the sink's share included.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(s, nullptr, &attr, flags, madeAtVolume ? &volume : nullptr, nullptr) < 0) {
        fail(stream, OutputFailure::Refused, contextError("The sound server refused the stream"));
        return;
    }
    stream.dataEvent = IoEvent(m_api,
        m_api->io_new(m_api, stream.ring->wakeFd(), PA_IO_EVENT_INPUT,
            [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *data) {
                auto *st = static_cast<Stream *>(data);
                const bool writerOpen = st->ring->takeDataWake();
                if (st->retired)
                    return;
                st->loop->dataWoke(*st, writerOpen);
            },
            &stream));
    stream.dataEvent.enable(false);
}

void PulseOutput::Loop::streamStateChanged(Stream &stream)
{
    pa_stream *s = stream.stream.get();
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
        BufferFigures granted;
        if (const pa_buffer_attr *attr = pa_stream_get_buffer_attr(s)) {
            granted.maxLength = attr->maxlength;
            granted.targetLength = attr->tlength;
            granted.prebuffer = attr->prebuf;
            granted.minimumRequest = attr->minreq;
        }
        m_listener.started(stream.id, granted);
        // The listener learns the volume the stream has: one asked for meanwhile is set now,
        // ahead of the first sound, else the one it was made with or the server gave it (the
        // application's own).
        if (stream.volumeLate && stream.volume)
            sendVolume(stream, *stream.volume);
        else
            queryVolume(stream.id);
        stream.volumeLate = false;
        feed(stream);
        break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        const bool serverGone = !m_context || pa_context_get_state(m_context.get()) != PA_CONTEXT_READY;
        fail(stream, serverGone ? OutputFailure::ServerLost : OutputFailure::Refused,
            serverGone ? contextError("The sound server was lost") : contextError("The sound server ended the stream"));
        break;
    }
    default:
        break;
    }
}

void PulseOutput::Loop::dataWoke(Stream &stream, bool writerOpen)
{
    if (!writerOpen) {
        // The writer shut its end: that end reads as ready for good, and no wake-up comes
        // any more. What it wrote is still played, found at the server's requests; a ring
        // that runs dry then is the engine's to answer for.
        stream.dataEvent.reset();
    }
    const SoundRingReader::Look look = stream.ring->look();
    if (!look.broken) {
        const std::uint64_t written = stream.ring->readIndex() + look.available;
        const std::uint64_t trifle = std::max<std::uint64_t>(bytesFor(kTrifleMs, stream.format), stream.format.frameBytes());
        const bool idle = written < stream.writtenAtWake + trifle;
        stream.writtenAtWake = written;
        if (idle && stream.idleWakes.add(WindowCount::Clock::now())) {
            fail(stream, OutputFailure::BrokenPeer,
                "wake-ups of the sound ring that brought no sound: more than " + std::to_string(kIdleWakes) + " within "
                    + std::to_string(kIdleWakeWindow.count()) + " ms");
            return;
        }
    }
    feed(stream);
}

void PulseOutput::Loop::feed(Stream &stream)
{
    pa_stream *s = stream.stream.get();
    if (stream.retired || !s || pa_stream_get_state(s) != PA_STREAM_READY)
        return;
    SoundRingReader &ring = *stream.ring;
    const std::size_t frame = ring.frameBytes();
    bool wrote = false;
    for (;;) {
        std::size_t wanted = pa_stream_writable_size(s);
        if (wanted == std::size_t(-1)) {
            fail(stream, OutputFailure::ServerLost, contextError("The sound server was lost"));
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
                stream.dataEvent.enable(true);
                // Tell what the server has heard of what went before all the same: the
                // writer paces itself by it, and a server that asks for more than the ring
                // holds (PipeWire's takes a new stream's whole target at once) would
                // otherwise hear nothing more until it ran dry.
                if (wrote)
                    updateHeard(stream);
                return;
            }
        }
        if (look.broken) {
            fail(stream, OutputFailure::BrokenPeer, "the sound ring: a write index outside what it may be");
            return;
        }
        if (!writeFromRing(stream, std::size_t(std::min<std::uint64_t>(wanted, look.available))))
            return;
        stream.underrunTold = false;
        wrote = true;
    }
    if (wrote)
        updateHeard(stream);
    stream.dataEvent.enable(false);
}

bool PulseOutput::Loop::writeFromRing(Stream &stream, std::size_t bytes)
{
    pa_stream *s = stream.stream.get();
    SoundRingReader &ring = *stream.ring;
    const std::size_t frame = ring.frameBytes();
    bytes -= bytes % frame;
    while (bytes > 0) {
        // Straight into the server's shared memory block where it offers one.
        void *buffer = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer) {
            fail(stream, OutputFailure::ServerLost, contextError("The sound server was lost"));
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
        if (stream.firstWriteNs == 0) {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            stream.firstWriteNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        }
        if (pa_stream_write(s, buffer, got, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            fail(stream, OutputFailure::ServerLost, contextError("The sound server was lost"));
            return false;
        }
        stream.written += got;
        bytes -= got;
    }
    return true;
}

void PulseOutput::Loop::drop(StreamId id)
{
    // Removing the stream makes the server discard what it holds of it.
    retire(id);
}

void PulseOutput::Loop::updateHeard(Stream &stream)
{
    // A fresh timing report from the server, asked for now: how much of what was written it
    // still holds, in its queue and in the sink. The writer reckons on from what it tells.
    pa_operation *operation = pa_stream_update_timing_info(
        stream.stream.get(),
        [](pa_stream *s, int success, void *data) {
            auto *st = static_cast<Stream *>(data);
            if (st->retired)
                return;
            const pa_timing_info *timing = success ? pa_stream_get_timing_info(s) : nullptr;
            if (timing) {
                const pa_sample_spec *sampleFormat = pa_stream_get_sample_spec(s);
                std::int64_t queued = 0;
                if (!timing->write_index_corrupt && !timing->read_index_corrupt)
                    queued = std::max<std::int64_t>(0, timing->write_index - timing->read_index);
                const std::int64_t inSink = std::int64_t(pa_usec_to_bytes(timing->sink_usec, sampleFormat));
                std::int64_t played = std::clamp<std::int64_t>(std::int64_t(st->written) - queued - inSink, 0, std::int64_t(st->written));
                played -= played % std::int64_t(st->format.frameBytes());
                timespec now {};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                // Never more than has had time to play since the first write: PipeWire's pulse
                // server takes what a new stream is given at once, and its first reports make
                // it look played. From here the writer reckons on at the sound's pace, never
                // beyond what the server was given.
                const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
                const double bytesPerSecond = double(st->format.rate) * double(st->format.frameBytes());
                const auto couldHavePlayed = std::int64_t(double(std::max<std::int64_t>(0, nowNs - st->firstWriteNs)) / 1e9 * bytesPerSecond);
                played = std::min(played, couldHavePlayed);
                played -= played % std::int64_t(st->format.frameBytes());
                st->ring->tellHeard(std::uint64_t(played), nowNs);
            }
        },
        &stream);
    if (operation)
        stream.operations.keep(operation);
}

void PulseOutput::Loop::setVolume(StreamId id, double volume)
{
    Stream *stream = find(id);
    if (!stream)
        return;
    ++stream->volumeSetsTaken;
    pa_stream *s = stream->stream.get();
    if (!s || pa_stream_get_state(s) != PA_STREAM_READY) {
        // Sent once the stream exists, so that the server keeps it.
        stream->volume = volume;
        stream->volumeLate = true;
        return;
    }
    sendVolume(*stream, volume);
}

void PulseOutput::Loop::sendVolume(Stream &stream, double volume)
{
    // Through the server's own control of the stream, as a desktop mixer sets it: both
    // then show the same.
    pa_stream *s = stream.stream.get();
    stream.volume = volume;
    pa_cvolume cv;
    pa_cvolume_set(&cv, pa_stream_get_sample_spec(s)->channels, toPulseVolume(volume));
    pa_operation *operation = pa_context_set_sink_input_volume(
        m_context.get(), pa_stream_get_index(s), &cv,
        [](pa_context *, int, void *loop) {
            // Read back once the change is done (PipeWire's pulse server answers a query
            // sent straight after the change with the volume from before it, and so only
            // a query sent after this answer counts the change).
            auto *self = static_cast<Loop *>(loop);
            if (self->m_volumeChanges.empty())
                return;
            const VolumeAsked change = self->m_volumeChanges.front();
            self->m_volumeChanges.pop_front();
            if (Stream *st = self->findBySinkInput(change.sinkInput)) {
                st->volumeSetsDone = std::max(st->volumeSetsDone, change.sets);
                self->queryVolume(st->id);
            }
        },
        this);
    if (operation) {
        m_volumeChanges.push_back({ pa_stream_get_index(s), stream.volumeSetsTaken });
        pa_operation_unref(operation);
    } else {
        // Refused: the listener still hears what the volume is.
        stream.volumeSetsDone = stream.volumeSetsTaken;
        queryVolume(stream.id);
    }
}

void PulseOutput::Loop::sinkInputChanged(pa_subscription_event_type_t type, std::uint32_t index)
{
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT
        || (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    // Every other program's streams change too: only the output's own are read.
    if (Stream *stream = findBySinkInput(index))
        queryVolume(stream->id);
}

void PulseOutput::Loop::queryVolume(StreamId id)
{
    Stream *stream = find(id);
    if (!stream)
        return;
    pa_stream *s = stream->stream.get();
    if (!s || pa_stream_get_state(s) != PA_STREAM_READY) {
        m_listener.volume(id, stream->volume.value_or(1.0), stream->volumeSetsTaken);
        return;
    }
    pa_operation *operation = pa_context_get_sink_input_info(
        m_context.get(), pa_stream_get_index(s),
        [](pa_context *, const pa_sink_input_info *info, int eol, void *loop) {
            auto *self = static_cast<Loop *>(loop);
            if (self->m_volumeQueries.empty())
                return;
            // The info for the sink input, then the end of the list (or only a failure).
            if (eol != 0) {
                self->m_volumeQueries.pop_front();
                return;
            }
            const VolumeAsked query = self->m_volumeQueries.front();
            if (!info || info->index != query.sinkInput)
                return;
            if (Stream *st = self->findBySinkInput(info->index))
                self->m_listener.volume(st->id, double(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM, query.sets);
        },
        this);
    if (operation) {
        m_volumeQueries.push_back({ pa_stream_get_index(s), stream->volumeSetsDone });
        pa_operation_unref(operation);
    }
}

PulseOutput::PulseOutput(PulseOutputListener &listener) : m_loop(std::make_unique<Loop>(listener)) { }

PulseOutput::~PulseOutput() = default;

void PulseOutput::start(StreamId id, const SoundFormat &format, const StreamProperties &properties,
    std::shared_ptr<SoundRingReader> ring, std::optional<double> volume)
{
    m_loop->post([loop = m_loop.get(), id, format, properties, ring = std::move(ring), volume]() mutable {
        loop->start(id, format, properties, std::move(ring), volume);
    });
}

ConnectionStanding PulseOutput::connect(const StreamProperties &properties, std::chrono::steady_clock::time_point deadline)
{
    ConnectionWatch &watch = m_loop->connection();
    const ConnectionWatch::Asked asked = watch.ask();
    if (asked.attempt)
        m_loop->post([loop = m_loop.get(), properties, attempt = *asked.attempt] { loop->connect(properties, attempt); });
    // A server that hung once is not waited for again: the new attempt is made meanwhile,
    // and the next caller finds it made or asks again.
    if (asked.hung)
        return { Connection::Connecting, kNoAnswer };
    return watch.waitUntil(deadline);
}

void PulseOutput::drop(StreamId id)
{
    m_loop->post([loop = m_loop.get(), id] { loop->drop(id); });
}

void PulseOutput::setVolume(StreamId id, double volume)
{
    m_loop->post([loop = m_loop.get(), id, volume] { loop->setVolume(id, volume); });
}

void PulseOutput::queryVolume(StreamId id)
{
    m_loop->post([loop = m_loop.get(), id] { loop->queryVolume(id); });
}

} // namespace media::output
