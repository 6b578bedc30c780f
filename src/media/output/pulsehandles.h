#pragma once

#include "media/output/pulseoutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// libpulse's objects, each held by one owner and freed through libpulse's own calls, and the
// check that only the sound output's thread touches them: libpulse's plain main loop and
// everything made on it belong to the one thread that runs it.
namespace media::output {

// The thread an object was made on. The output's units are made on its thread and check,
// in the builds that check (debug and the sanitizers'), that they are called on it alone.
class OwnThread {
public:
    bool current() const { return std::this_thread::get_id() == m_id; }

private:
    std::thread::id m_id = std::this_thread::get_id();
};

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
// What libpulse frees with one call.
template <auto Free>
struct FreedBy {
    template <class T>
    void operator()(T *object) const { Free(object); }
};
using ContextHandle = std::unique_ptr<pa_context, ContextFree>;
using StreamHandle = std::unique_ptr<pa_stream, StreamFree>;
using ProplistHandle = std::unique_ptr<pa_proplist, FreedBy<pa_proplist_free>>;
using MainloopHandle = std::unique_ptr<pa_mainloop, FreedBy<pa_mainloop_free>>;

// An I/O event of the main loop, freed through the loop's own interface.
class IoEvent {
public:
    IoEvent() = default;
    IoEvent(const pa_mainloop_api *api, pa_io_event *event) : m_api(api), m_event(event) { }
    IoEvent(IoEvent &&other) noexcept
        : m_api(other.m_api), m_event(std::exchange(other.m_event, nullptr)), m_on(other.m_on) { }
    IoEvent &operator=(IoEvent &&other) noexcept
    {
        reset();
        m_api = other.m_api;
        m_event = std::exchange(other.m_event, nullptr);
        m_on = other.m_on; // what the event was set to goes with it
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

// Operations under way, each with the data its callback is handed, which lives until the
// callback's last call takes it back (finish()), or until the list is cancelled or goes:
// that cancels every operation still running, so that no callback comes with data freed.
// (A context that fails cancels its operations without calling them: their data is freed
// here then.) libpulse's dispatch holds operations of its own while it calls them, so the
// list's reference may go inside a callback.
template <class Data>
class Operations {
public:
    Operations() = default;
    Operations(const Operations &) = delete;
    Operations &operator=(const Operations &) = delete;
    ~Operations() { cancel(); }

    // `call(data)` asks libpulse for the operation, with the data as its callback's. Whether
    // libpulse took it: when not, the data is freed at once.
    template <class Call>
    bool issue(std::unique_ptr<Data> data, Call call)
    {
        pa_operation *operation = call(data.get());
        if (!operation)
            return false;
        std::erase_if(m_running, [](const Running &r) {
            if (pa_operation_get_state(r.operation) == PA_OPERATION_RUNNING)
                return false;
            pa_operation_unref(r.operation);
            return true;
        });
        m_running.push_back({ operation, std::move(data) });
        return true;
    }
    // In the callback's last call: its data, freed when the caller is done with it.
    std::unique_ptr<Data> finish(Data *data)
    {
        const auto it = std::find_if(m_running.begin(), m_running.end(), [data](const Running &r) { return r.data.get() == data; });
        if (it == m_running.end())
            return nullptr;
        std::unique_ptr<Data> taken = std::move(it->data);
        pa_operation_unref(it->operation);
        m_running.erase(it);
        return taken;
    }
    void cancel()
    {
        for (Running &r : std::exchange(m_running, {})) {
            if (pa_operation_get_state(r.operation) == PA_OPERATION_RUNNING)
                pa_operation_cancel(r.operation);
            pa_operation_unref(r.operation);
        }
    }

private:
    struct Running {
        pa_operation *operation = nullptr;
        std::unique_ptr<Data> data;
    };
    std::vector<Running> m_running;
};

// How a desktop's mixer shows the connection or the stream.
inline ProplistHandle makeProperties(const StreamProperties &properties)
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

} // namespace media::output
