#include "media/output/streamvolume.h"

#include "core/volume.h"

#include <pulse/ext-stream-restore.h>

#include <cmath>

namespace media::output {

pa_volume_t toPulseVolume(double volume)
{
    return pa_volume_t(std::lround(boundedVolume(volume).value_or(0.0) * PA_VOLUME_NORM));
}

StreamVolumes::~StreamVolumes()
{
    assert(m_thread.current());
    disconnected();
}

void StreamVolumes::connected(pa_context *context, const std::string &applicationId)
{
    assert(m_thread.current());
    m_context = context;
    // A desktop's mixer may change a stream's volume at any time: the server tells of every
    // change to a sink input, and the output reads the volume of its own again.
    pa_context_set_subscribe_callback(
        context,
        [](pa_context *, pa_subscription_event_type_t type, std::uint32_t index, void *volumes) {
            static_cast<StreamVolumes *>(volumes)->sinkInputChanged(type, index);
        },
        this);
    m_following = false;
    followChanges();
    // The volume the server restores for the application's next stream, kept under the name
    // its stream-restore database gives a stream with an application id and no role. A
    // server without the database answers with an error, and nothing is told.
    if (applicationId.empty())
        return;
    m_keptAsked.issue(std::make_unique<KeptAsked>(KeptAsked { this, "sink-input-by-application-id:" + applicationId }),
        [context](KeptAsked *asked) {
            return pa_ext_stream_restore_read(
                context,
                [](pa_context *, const pa_ext_stream_restore_info *info, int eol, void *data) {
                    auto *a = static_cast<KeptAsked *>(data);
                    if (eol != 0) {
                        a->volumes->m_keptAsked.finish(a);
                        return;
                    }
                    if (info && info->name && pa_cvolume_valid(&info->volume) && info->name == a->name)
                        a->volumes->m_listener.applicationVolume(double(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM);
                },
                asked);
        });
}

void StreamVolumes::disconnected()
{
    assert(m_thread.current());
    m_requests.cancel();
    m_keptAsked.cancel();
    if (m_context)
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    m_context = nullptr;
    m_following = false;
}

void StreamVolumes::followChanges()
{
    // Only while the output has streams of its own: the server tells of every change to any
    // program's stream, and an idle player is not to be woken by others' sound.
    const bool wanted = m_context && !m_streams.empty();
    if (wanted == m_following)
        return;
    m_following = wanted;
    if (pa_operation *operation = pa_context_subscribe(
            m_context, wanted ? PA_SUBSCRIPTION_MASK_SINK_INPUT : PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
        pa_operation_unref(operation);
}

void StreamVolumes::add(StreamId id, std::optional<double> volume)
{
    assert(m_thread.current());
    Stream stream;
    stream.volume = volume;
    m_streams[id] = stream;
    followChanges();
}

std::optional<double> StreamVolumes::toMakeWith(StreamId id) const
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end() || it->second.late)
        return std::nullopt;
    return it->second.volume;
}

void StreamVolumes::ready(StreamId id, std::uint32_t sinkInput, std::uint8_t channels)
{
    assert(m_thread.current());
    Stream *stream = find(id);
    if (!stream)
        return;
    stream->sinkInput = sinkInput;
    stream->channels = channels;
    if (std::exchange(stream->late, false) && stream->volume)
        send(id, *stream, *stream->volume);
    else
        read(id, *stream);
}

void StreamVolumes::remove(StreamId id)
{
    assert(m_thread.current());
    // Its answers still to come find no stream, and are dropped.
    m_streams.erase(id);
    followChanges();
}

StreamVolumes::Stream *StreamVolumes::find(StreamId id)
{
    const auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : &it->second;
}

void StreamVolumes::set(StreamId id, double volume)
{
    assert(m_thread.current());
    Stream *stream = find(id);
    if (!stream)
        return;
    ++stream->setsTaken;
    if (!stream->sinkInput || !m_context) {
        // Sent once the stream exists, so that the server keeps it.
        stream->volume = volume;
        stream->late = true;
        return;
    }
    send(id, *stream, volume);
}

void StreamVolumes::send(StreamId id, Stream &stream, double volume)
{
    assert(m_thread.current());
    stream.volume = volume;
    const bool sent = m_requests.issue(std::make_unique<Request>(Request { this, id, *stream.sinkInput, volume, stream.setsTaken }),
        [this, channels = stream.channels](Request *request) {
            pa_cvolume cv;
            pa_cvolume_set(&cv, channels, toPulseVolume(*request->asked));
            return pa_context_set_sink_input_volume(
                m_context, request->sinkInput, &cv,
                [](pa_context *, int, void *data) {
                    auto *r = static_cast<Request *>(data);
                    if (const std::unique_ptr<Request> done = r->volumes->m_requests.finish(r))
                        done->volumes->changeDone(*done);
                },
                request);
        });
    if (!sent) {
        // Refused: the listener still hears what the volume is.
        stream.setsDone = stream.setsTaken;
        read(id, stream);
    }
}

void StreamVolumes::changeDone(const Request &request)
{
    // Read back once the change is done (PipeWire's pulse server answers a read sent straight
    // after the change with the volume from before it, and so only a read sent after this
    // answer counts the change).
    Stream *stream = find(request.id);
    if (!stream || stream->sinkInput != request.sinkInput)
        return;
    stream->setsDone = std::max(stream->setsDone, request.sets);
    read(request.id, *stream);
}

void StreamVolumes::sinkInputChanged(pa_subscription_event_type_t type, std::uint32_t index)
{
    assert(m_thread.current());
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT
        || (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    // Every other program's streams change too: only the output's own are read.
    for (const auto &[id, stream] : m_streams) {
        if (stream.sinkInput == index) {
            read(id, stream);
            return;
        }
    }
}

void StreamVolumes::query(StreamId id)
{
    if (const Stream *stream = find(id))
        read(id, *stream);
}

void StreamVolumes::read(StreamId id, const Stream &stream)
{
    assert(m_thread.current());
    if (!stream.sinkInput || !m_context) {
        m_listener.volume(id, stream.volume.value_or(1.0), stream.setsTaken);
        return;
    }
    m_requests.issue(std::make_unique<Request>(Request { this, id, *stream.sinkInput, std::nullopt, stream.setsDone }),
        [this](Request *request) {
            return pa_context_get_sink_input_info(
                m_context, request->sinkInput,
                [](pa_context *, const pa_sink_input_info *info, int eol, void *data) {
                    // The info for the sink input, then the end of the list (or only a failure).
                    auto *r = static_cast<Request *>(data);
                    StreamVolumes *self = r->volumes;
                    if (eol != 0) {
                        self->m_requests.finish(r);
                        return;
                    }
                    const Stream *st = self->find(r->id);
                    if (info && st && info->index == r->sinkInput && st->sinkInput == r->sinkInput)
                        self->m_listener.volume(r->id, double(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM, r->sets);
                },
                request);
        });
}

} // namespace media::output
