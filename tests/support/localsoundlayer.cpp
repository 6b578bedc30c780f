/*
 * Puts real sound output beside a GStreamer media layer in the same process, so that tests can
 * hear what it plays. Queries pass straight through to the wrapped layer, while commands that
 * change playback also manage a sound stream for the same device id. Play and resume start the
 * stream, attach a writer to its ring and hand that to the layer before the layer runs. The stream
 * is dropped again on close, stop, pause, seek and step, and when a play or resume is refused or
 * found no longer playing. Devices without sound channels never get a stream.
 */
#include "support/localsoundlayer.h"

#include "media/client/devicecache.h"
#include "media/client/soundstreams.h"

#include <QMap>
#include <QPointer>

#include <unistd.h>

using namespace media;

namespace {

// How long an open or a play waits for the test's sound server to connect.
constexpr std::chrono::seconds kSoundServerWait { 5 };

// The QObject base is there for the QPointer in dropping(), which lets a late notice find out
// whether this object still exists.
class LocalSoundLayer final : public QObject, public MediaLayer {
public:
    // The callback stops the device on the wrapped layer directly; going through this class's own
    // stop() would call back into m_sound to drop the stream.
    LocalSoundLayer()
        : m_layer(createGstMediaLayer())
        , m_sound([this](DeviceId id, bool, const QString &) { m_layer->stop(id); })
    {
    }
    ~LocalSoundLayer() override { m_sound.dropAll(); }

    OpenResult open(const QByteArray &localPath) override
    {
        OpenResult result = m_layer->open(localPath);
        if (result.error != errors::None || m_layer->soundFormat(result.id).channels == 0)
            return result;
        // A true result from connect() means failure. The device was already opened by then, so it
        // is closed again and the caller gets id 0 with nothing left to close.
        if (m_sound.connect(SoundStreams::Clock::now() + kSoundServerWait)) {
            m_layer->close(result.id);
            return { errors::NoSoundOutput, 0 };
        }
        m_paths.insert(result.id, localPath);
        return result;
    }
    ErrorCode close(DeviceId id) override
    {
        m_sound.drop(id);
        return m_layer->close(id);
    }
    Answer capability(DeviceId id, CapabilityItem item) override { return m_layer->capability(id, item); }
    Answer status(DeviceId id, StatusItem item, std::uint32_t track) override { return m_layer->status(id, item, track); }
    QString title(DeviceId id) override { return m_layer->title(id); }
    TrackTags tags(DeviceId id) override { return m_layer->tags(id); }

    // The order matters: the layer must hold its ring before it starts playing, and only
    // afterwards can settle() tell whether the stream is still needed.
    ErrorCode play(DeviceId id, std::optional<std::int64_t> from, Notify notify) override
    {
        if (const ErrorCode error = startSound(id); error != errors::None)
            return error;
        return settle(id, m_layer->play(id, from, dropping(id, std::move(notify))));
    }
    // The layer's call is an argument, so it runs before silenced() drops the stream; seek() and
    // step() do it the other way round.
    ErrorCode stop(DeviceId id) override { return silenced(id, m_layer->stop(id)); }
    ErrorCode pause(DeviceId id) override { return silenced(id, m_layer->pause(id)); }
    ErrorCode resume(DeviceId id, Notify notify) override
    {
        if (const ErrorCode error = startSound(id); error != errors::None)
            return error;
        return settle(id, m_layer->resume(id, dropping(id, std::move(notify))));
    }
    ErrorCode seek(DeviceId id, SeekTarget target, std::int64_t position) override
    {
        m_sound.drop(id);
        return m_layer->seek(id, target, position);
    }
    ErrorCode step(DeviceId id, std::int64_t ms, bool reverse) override
    {
        m_sound.drop(id);
        return m_layer->step(id, ms, reverse);
    }
    ErrorCode record(DeviceId id, Notify notify) override { return m_layer->record(id, std::move(notify)); }
    ErrorCode openDoor(DeviceId id) override { return m_layer->openDoor(id); }
    std::optional<QString> errorText(ErrorCode code, DeviceId id) const override { return m_layer->errorText(code, id); }
    void watch(Watcher watcher) override { m_layer->watch(std::move(watcher)); }
    FailureCause cause(ErrorCode code, DeviceId id) const override { return m_layer->cause(code, id); }

private:
    ErrorCode startSound(DeviceId id)
    {
        const SoundFormat format = m_layer->soundFormat(id);
        if (format.channels == 0)
            return errors::None; // nothing to hear (or no such device: the layer says so)
        // Named in the mixer as the player names it.
        Device named;
        named.path = m_paths.value(id);
        named.title = m_layer->title(id);
        named.tags = m_layer->tags(id);
        QString why;
        // The deadline is absolute, taken from the SoundStreams clock, so start() gets five
        // seconds from here, not from when the command came in.
        const auto ring = m_sound.start(id, format, named.mediaName(),
            SoundStreams::Clock::now() + kSoundServerWait, &why);
        if (!ring)
            return errors::NoSoundOutput;
        std::string error;
        auto writer = output::SoundRingWriter::attach(UniqueFd(ring->memory), UniqueFd(ring->data),
            UniqueFd(ring->space), format.frameBytes(), &error);
        // The stream is already running at this point, so a ring that cannot be attached must also
        // give the stream back.
        if (!writer) {
            qWarning("the sound ring is not usable: %s", error.c_str());
            m_sound.drop(id);
            return errors::NoSoundOutput;
        }
        m_layer->giveRing(id, std::move(writer));
        return errors::None;
    }
    // A refused play or resume, or one that ended at once, holds no stream.
    ErrorCode settle(DeviceId id, ErrorCode error)
    {
        // The mode is checked as well as the error, because a play can succeed and yet be over
        // already, for example when it starts at the end.
        if (error != errors::None || m_layer->status(id, StatusItem::Mode).value != std::int64_t(Mode::Playing))
            m_sound.drop(id);
        return error;
    }
    ErrorCode silenced(DeviceId id, ErrorCode error)
    {
        m_sound.drop(id);
        return error;
    }
    // The end of a play (or its failure) ends its stream too. The notice keeps its receiver:
    // one that comes as the layer goes still reaches it.
    Notify dropping(DeviceId id, Notify notify)
    {
        if (!notify.wanted())
            return notify;
        return { notify.context, [self = QPointer<LocalSoundLayer>(this), id, handler = notify.handler](DeviceId device, NotifyResult result) {
                    // A notice may arrive when the device is playing again; the stream then
                    // belongs to the newer play and must stay.
                    if (self && self->m_layer->status(id, StatusItem::Mode).value != std::int64_t(Mode::Playing))
                        self->m_sound.drop(id);
                    handler(device, result);
                } };
    }

    // Declared before m_sound, and so destroyed after it, because the callback held by m_sound
    // uses this pointer.
    std::unique_ptr<GstMediaLayer> m_layer;
    SoundStreams m_sound;
    QMap<DeviceId, QByteArray> m_paths;
};

} // namespace

std::unique_ptr<MediaLayer> createLocalSoundLayer()
{
    return std::make_unique<LocalSoundLayer>();
}
