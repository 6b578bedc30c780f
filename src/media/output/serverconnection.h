#pragma once

#include "media/output/pulsehandles.h"
#include "media/output/pulseoutput.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace media::output {

// A connection to a server that answers is made in a few milliseconds; one still being made
// after this is to a server that hangs.
inline constexpr std::chrono::milliseconds kConnectPatience { 2000 };
inline constexpr char kNoAnswer[] = "No sound output: the sound server did not answer in time";

// Where the connection stands, shared between the output's thread, which makes it, and the
// callers, which read it. Each attempt has a number, and only the latest one's outcome
// counts: one begun by a caller while the output's thread was still at an older one is not
// settled by the older one's end.
class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A new attempt, whatever stands: its number.
    std::uint64_t begin();
    struct Asked {
        std::optional<std::uint64_t> attempt; // a new one, to make
        bool hung = false; // it replaces one that outlived its patience
    };
    // A new attempt after a failure, or in place of one that hangs; none while connected or
    // while one under way still has time.
    Asked ask();
    void settle(std::uint64_t attempt, Connection connection, std::string why = {});
    ConnectionStanding waitUntil(Clock::time_point deadline);

private:
    std::uint64_t beginLocked();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_attempt = 0;
    ConnectionStanding m_standing { Connection::Failed, "No sound output: not connected" };
    Clock::time_point m_patientUntil;
};

// The output's connection to the sound server, on the output's thread: one context at a
// time, made at an attempt's number (ConnectionWatch), made again at once after a loss so
// that the next stream finds it ready. The contexts it gives up are freed after the main
// loop's present iteration (freeGivenUp()), never inside one of their own callbacks.
class ServerConnection {
public:
    class Events {
    public:
        virtual ~Events() = default;
        virtual void connected(pa_context *context) = 0;
        // Failed to connect (`wasReady` false) or lost: told before the next attempt begins.
        virtual void ended(const std::string &text, bool wasReady) = 0;
    };
    ServerConnection(pa_mainloop_api *api, ConnectionWatch &watch, Events &events);
    ~ServerConnection();
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    // Attempt number `attempt`: drops an attempt still under way; settles at once when ready.
    void connect(const StreamProperties &properties, std::uint64_t attempt);
    // Gives the connection up for good, and tells the callers why.
    void close(const std::string &why);
    void freeGivenUp();

    pa_context *context() const { return m_context.get(); }
    bool ready() const { return m_ready; }
    const StreamProperties &properties() const { return m_properties; }
    // `what`, and libpulse's words for the connection's last error.
    std::string error(const char *what) const;

private:
    void stateChanged(pa_context *context);
    void end(const std::string &text);

    OwnThread m_thread;
    pa_mainloop_api *m_api;
    ConnectionWatch &m_watch;
    Events &m_events;
    ContextHandle m_context;
    bool m_ready = false;
    std::uint64_t m_attempt = 0;
    StreamProperties m_properties; // the connection's: application name, id and icon
    std::vector<ContextHandle> m_givenUp;
};

} // namespace media::output
