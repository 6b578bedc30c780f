#include "media/output/pulseoutput.h"

#include "media/output/commandqueue.h"
#include "media/output/outputstream.h"
#include "media/output/pulsehandles.h"
#include "media/output/serverconnection.h"
#include "media/output/streamvolume.h"

#include <pthread.h>

#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace media::output {

// The output's thread: it runs libpulse's main loop, takes the callers' commands from the
// queue and hands them to its units (the connection, the streams, their volume), and tells
// the listener what they report. The units are made on the thread itself, when it starts.
class PulseOutput::Loop final : public ServerConnection::Events, public OutputStream::Owner {
public:
    explicit Loop(PulseOutputListener &listener);
    ~Loop() override;

    void post(std::function<void()> command) { m_commands.post(std::move(command)); }
    ConnectionWatch &connection() { return m_watch; }

    void start(StreamId id, const SoundFormat &format, const StreamProperties &properties,
        std::shared_ptr<SoundRingReader> ring, std::optional<double> volume);
    void drop(StreamId id);
    // Attempt number `attempt` (see ConnectionWatch).
    void connect(const StreamProperties &properties, std::uint64_t attempt);
    void setVolume(StreamId id, double volume);
    void queryVolume(StreamId id);

private:
    void run();
    void close();
    void connected(pa_context *context) override;
    void ended(const std::string &text, bool wasReady) override;
    void streamReady(OutputStream &stream) override;
    // Told once: a stream that failed already (the connection's end fails every stream, in
    // the middle of another failure's handling too) has been told.
    void streamFailed(OutputStream &stream, OutputFailure failure, const std::string &text) override;
    void open(OutputStream &stream);
    // Whether the stream was there to retire.
    bool retire(StreamId id);
    OutputStream *find(StreamId id);

    PulseOutputListener &m_listener;
    CommandQueue m_commands;
    ConnectionWatch m_watch;
    std::thread m_thread;

    // The output thread's own, made when it runs.
    MainloopHandle m_mainloop;
    pa_mainloop_api *m_api = nullptr;
    IoEvent m_commandEvent;
    std::unique_ptr<ServerConnection> m_connection;
    std::unique_ptr<StreamVolumes> m_volumes;
    std::map<StreamId, std::unique_ptr<OutputStream>> m_streams;
    // Freed after the loop's present iteration, never inside one of their own callbacks.
    std::vector<std::unique_ptr<OutputStream>> m_retiredStreams;
    bool m_quit = false;
};

PulseOutput::Loop::Loop(PulseOutputListener &listener) : m_listener(listener)
{
    m_thread = std::thread([this] { run(); });
}

PulseOutput::Loop::~Loop()
{
    post([this] { close(); });
    m_thread.join();
}

void PulseOutput::Loop::run()
{
    pthread_setname_np(pthread_self(), "sound output");
    m_mainloop.reset(pa_mainloop_new());
    m_api = pa_mainloop_get_api(m_mainloop.get());
    m_connection = std::make_unique<ServerConnection>(m_api, m_watch, *this);
    m_volumes = std::make_unique<StreamVolumes>(m_listener);
    m_commandEvent = IoEvent(m_api,
        m_api->io_new(m_api, m_commands.fd(), PA_IO_EVENT_INPUT,
            [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *commands) {
                static_cast<CommandQueue *>(commands)->runPosted();
            },
            &m_commands));

    while (!m_quit) {
        if (pa_mainloop_iterate(m_mainloop.get(), 1, nullptr) < 0)
            break;
        m_retiredStreams.clear();
        m_connection->freeGivenUp();
    }
    m_retiredStreams.clear();
    m_streams.clear();
    m_volumes.reset();
    m_connection.reset();
    m_commandEvent.reset();
    m_mainloop.reset();
}

void PulseOutput::Loop::close()
{
    for (auto &[id, stream] : m_streams) {
        stream->retire();
        m_retiredStreams.push_back(std::move(stream));
    }
    m_streams.clear();
    m_volumes->disconnected();
    m_connection->close("No sound output: the player is closing");
    m_quit = true;
}

OutputStream *PulseOutput::Loop::find(StreamId id)
{
    const auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : it->second.get();
}

bool PulseOutput::Loop::retire(StreamId id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end())
        return false;
    it->second->retire();
    m_volumes->remove(id);
    m_retiredStreams.push_back(std::move(it->second));
    m_streams.erase(it);
    return true;
}

void PulseOutput::Loop::streamFailed(OutputStream &stream, OutputFailure failure, const std::string &text)
{
    const StreamId id = stream.id();
    if (retire(id))
        m_listener.failed(id, failure, text);
}

void PulseOutput::Loop::streamReady(OutputStream &stream)
{
    if (const std::optional<std::uint32_t> sinkInput = stream.sinkInput())
        m_volumes->ready(stream.id(), *sinkInput, stream.channels());
}

void PulseOutput::Loop::start(StreamId id, const SoundFormat &format, const StreamProperties &properties,
    std::shared_ptr<SoundRingReader> ring, std::optional<double> volume)
{
    if (find(id)) {
        m_listener.failed(id, OutputFailure::Refused, "a stream with this id already plays");
        return;
    }
    if (!OutputStream::playable(format, ring.get())) {
        m_listener.failed(id, OutputFailure::Refused, "the sound's format cannot be played");
        return;
    }
    m_streams.emplace(id,
        std::make_unique<OutputStream>(id, format, properties, std::move(ring), m_api, *m_connection, m_listener, *this));
    m_volumes->add(id, volume);

    // A connection failed at once fails the stream with it.
    if (!m_connection->context())
        m_connection->connect(properties, m_watch.begin());
    if (OutputStream *made = find(id); made && m_connection->ready())
        open(*made);
    // else connected() opens it
}

void PulseOutput::Loop::open(OutputStream &stream)
{
    stream.open(m_volumes->toMakeWith(stream.id()));
}

void PulseOutput::Loop::connect(const StreamProperties &properties, std::uint64_t attempt)
{
    m_connection->connect(properties, attempt);
}

void PulseOutput::Loop::connected(pa_context *context)
{
    m_volumes->connected(context, m_connection->properties().applicationId);
    std::vector<StreamId> waiting;
    for (auto &[id, stream] : m_streams)
        if (!stream->opened())
            waiting.push_back(id);
    for (StreamId id : waiting)
        if (OutputStream *stream = find(id))
            open(*stream);
}

void PulseOutput::Loop::ended(const std::string &text, bool wasReady)
{
    m_volumes->disconnected();
    std::vector<StreamId> ids;
    for (auto &[id, stream] : m_streams)
        ids.push_back(id);
    for (StreamId id : ids)
        if (OutputStream *stream = find(id))
            streamFailed(*stream, wasReady ? OutputFailure::ServerLost : OutputFailure::NoServer, text);
}

void PulseOutput::Loop::drop(StreamId id)
{
    // Removing the stream makes the server discard what it holds of it.
    retire(id);
}

void PulseOutput::Loop::setVolume(StreamId id, double volume)
{
    m_volumes->set(id, volume);
}

void PulseOutput::Loop::queryVolume(StreamId id)
{
    m_volumes->query(id);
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
