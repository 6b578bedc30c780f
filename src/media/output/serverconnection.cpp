#include "media/output/serverconnection.h"

namespace media::output {

std::uint64_t ConnectionWatch::begin()
{
    std::lock_guard lock(m_mutex);
    return beginLocked();
}

ConnectionWatch::Asked ConnectionWatch::ask()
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

void ConnectionWatch::settle(std::uint64_t attempt, Connection connection, std::string why)
{
    {
        std::lock_guard lock(m_mutex);
        if (attempt != m_attempt)
            return;
        m_standing = { connection, std::move(why) };
    }
    m_changed.notify_all();
}

ConnectionStanding ConnectionWatch::waitUntil(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, std::min(deadline, m_patientUntil),
        [this] { return m_standing.connection != Connection::Connecting; });
    if (m_standing.connection == Connection::Connecting)
        return { Connection::Connecting, kNoAnswer };
    return m_standing;
}

std::uint64_t ConnectionWatch::beginLocked()
{
    m_standing = { Connection::Connecting, {} };
    m_patientUntil = Clock::now() + kConnectPatience;
    return ++m_attempt;
}

ServerConnection::ServerConnection(pa_mainloop_api *api, ConnectionWatch &watch, Events &events)
    : m_api(api), m_watch(watch), m_events(events)
{
}

ServerConnection::~ServerConnection()
{
    assert(m_thread.current());
}

void ServerConnection::connect(const StreamProperties &properties, std::uint64_t attempt)
{
    assert(m_thread.current());
    m_attempt = attempt;
    if (m_ready) {
        m_watch.settle(attempt, Connection::Ready);
        return;
    }
    // An attempt still under way is to a server that does not answer: the streams that
    // wait for it wait for this one instead.
    if (m_context)
        m_givenUp.push_back(std::move(m_context));
    m_properties = properties;
    ProplistHandle list = makeProperties({ properties.applicationName, properties.applicationId,
        properties.iconName, std::string() });
    m_context.reset(pa_context_new_with_proplist(
        m_api, properties.applicationName.empty() ? "sound output" : properties.applicationName.c_str(), list.get()));
    if (!m_context) {
        end("No sound output: libpulse could not start");
        return;
    }
    pa_context_set_state_callback(
        m_context.get(),
        [](pa_context *context, void *connection) { static_cast<ServerConnection *>(connection)->stateChanged(context); },
        this);
    // Never start a server of our own: the desktop's is the one to play to. A connection
    // that fails at once may have been told to stateChanged() already.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && m_context)
        end(error("No sound output"));
}

void ServerConnection::close(const std::string &why)
{
    assert(m_thread.current());
    m_ready = false;
    if (m_context)
        m_givenUp.push_back(std::move(m_context));
    m_watch.settle(m_attempt, Connection::Failed, why);
}

void ServerConnection::freeGivenUp()
{
    assert(m_thread.current());
    m_givenUp.clear();
}

std::string ServerConnection::error(const char *what) const
{
    const int code = m_context ? pa_context_errno(m_context.get()) : PA_ERR_CONNECTIONREFUSED;
    return std::string(what) + ": " + pa_strerror(code);
}

void ServerConnection::end(const std::string &text)
{
    const bool wasReady = m_ready;
    m_ready = false;
    if (m_context)
        m_givenUp.push_back(std::move(m_context));
    m_watch.settle(m_attempt, Connection::Failed, text);
    m_events.ended(text, wasReady);
    // A server lost is looked for again at once, so that the next stream finds it ready.
    // (One that fails to connect is not: the next caller asks again.)
    if (wasReady)
        connect(m_properties, m_watch.begin());
}

void ServerConnection::stateChanged(pa_context *context)
{
    assert(m_thread.current());
    if (context != m_context.get())
        return; // an attempt given up, or a connection lost, already retired
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        m_ready = true;
        m_watch.settle(m_attempt, Connection::Ready);
        m_events.connected(context);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        end(m_ready ? error("The sound server was lost") : error("No sound output"));
        break;
    default:
        break;
    }
}

} // namespace media::output
