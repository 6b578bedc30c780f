/*
 * Turns calls that name a device by number into calls on the gst::Device objects it owns, one for
 * each open file. An open enters the device into the map only once it has succeeded; from then on
 * each call looks the id up and an unknown one ends at the lookup. Playing, stopping and moving go
 * through run(), which keeps the words of a refusal for errorText() and cause() and reports jumps
 * in position. Changes reach the watcher, and finished covers are let go, by queued calls, so
 * neither happens inside the call that caused it.
 */
#include "media/gst/gstmedialayer.h"

#include "media/gst/gstcoverdecoder.h"
#include "media/gst/gstdevice.h"
#include "core/mediaerrortexts.h"
#include "media/gst/gstsetup.h"

#include <QMetaObject>

#include <map>

namespace media {

namespace {

class PlaybinLayer final : public GstMediaLayer {
public:
    PlaybinLayer() = default;
    ~PlaybinLayer() override
    {
        // Stops every file still playing; the owed notices are posted as aborted.
        m_covers.clear();
        // Emptied here and not left to member destruction: m_watcher is declared later and would
        // be destroyed first, while a device's change handler still leads to tell(), which reads
        // it.
        m_devices.clear();
    }

    OpenResult open(const QByteArray &localPath) override { return openFile(localPath, {}); }

    OpenResult openDescriptor(int descriptor, const QByteArray &localPath) override
    {
        return openFile(localPath, gst::Descriptor(descriptor));
    }

    // Both ways to open end here; an empty `file` means that only the path is given. A refused
    // device is destroyed on return and never gets into the map, so its words are kept under id 0,
    // which is also the id returned.
    OpenResult openFile(const QByteArray &localPath, gst::Descriptor file)
    {
        gst::ensureInitialised();
        const DeviceId id = freeId();
        if (id == 0)
            return { m_words.keep(0, { errors::TooManyDevices, {} }), 0 };
        auto device = std::make_unique<gst::Device>(id);
        if (auto refusal = device->open(localPath, std::move(file)))
            return { m_words.keep(0, *refusal), 0 };
        // Set only after the open succeeded, so nothing is told under an id the caller has not
        // been given. It captures the id, not the device.
        device->setChangeHandler([this, id](unsigned changed) { tell(id, changed); });
        m_devices.emplace(id, std::move(device));
        m_words.forget(id);
        return { errors::None, id };
    }

    ErrorCode close(DeviceId id) override
    {
        const auto it = m_devices.find(id);
        if (it == m_devices.end())
            return errors::InvalidDevice;
        // The cover goes before its device, in the same order as in the destructor.
        m_covers.erase(id);
        m_devices.erase(it);
        m_words.forget(id);
        return errors::None;
    }

    Answer capability(DeviceId id, CapabilityItem item) override
    {
        gst::Device *device = find(id);
        if (!device)
            return { errors::InvalidDevice, 0 };
        switch (item) {
        case CapabilityItem::CanPlay:
            return { errors::None, 1 };
        case CapabilityItem::CanRecord:
        case CapabilityItem::CanEject:
            return { errors::None, 0 };
        case CapabilityItem::HasVideo:
            return { errors::None, device->hasVideo() ? 1 : 0 };
        case CapabilityItem::DeviceType:
            return { errors::None,
                static_cast<std::int64_t>(device->hasVideo() ? DeviceType::DigitalVideo : DeviceType::WaveAudio) };
        }
        // Reached only by a value that has no case above.
        return { errors::Unsupported, 0 };
    }

    Answer status(DeviceId id, StatusItem item, std::uint32_t track) override
    {
        gst::Device *device = find(id);
        if (!device)
            return { errors::InvalidDevice, 0 };
        switch (item) {
        case StatusItem::Length:
            return { errors::None, device->lengthMs() };
        case StatusItem::Position:
            return { errors::None, device->positionMs() };
        case StatusItem::Mode:
            return { errors::None, static_cast<std::int64_t>(device->mode()) };
        case StatusItem::TimeFormat:
            return { errors::None, static_cast<std::int64_t>(TimeFormat::Milliseconds) };
        case StatusItem::NumberOfTracks:
            return { errors::None, 1 };
        case StatusItem::TrackPosition:
            // The single track is number 1 and starts at 0 ms. Asking for track 2 gives NotReady,
            // with the sentence kept for this device.
            if (track != 1)
                return { m_words.keep(id, { errors::NotReady, QStringLiteral("The file holds one track only") }), 0 };
            return { errors::None, 0 };
        }
        return { errors::Unsupported, 0 };
    }

    QString title(DeviceId id) override
    {
        gst::Device *device = find(id);
        return device ? device->title() : QString();
    }

    TrackTags tags(DeviceId id) override
    {
        gst::Device *device = find(id);
        return device ? device->tags() : TrackTags();
    }

    // A picture held by the device comes first, and `pictureFile` is used only without one. With
    // neither, `done` is still called, from the event loop and with no picture. For an unknown id
    // it is not called at all.
    void decodeCover(DeviceId id, int pictureFile, CoverDone done) override
    {
        gst::Descriptor file(pictureFile);
        gst::Device *device = find(id);
        if (!device)
            return;
        // The decoder tells from the event loop, and is let go after.
        auto finished = [this, id, done](std::optional<Picture> picture, const QString &why) {
            // Queued because the decoder is still running this very callback: erasing it here
            // would destroy it, and the callback with it, before `done` is reached.
            QMetaObject::invokeMethod(&m_coverContext, [this, id] { m_covers.erase(id); }, Qt::QueuedConnection);
            done(std::move(picture), why);
        };
        if (GstSample *picture = device->picture())
            m_covers[id] = gst::CoverDecoder::fromSample(picture, std::move(finished));
        else if (file)
            m_covers[id] = gst::CoverDecoder::fromFile(std::move(file), std::move(finished));
        else
            QMetaObject::invokeMethod(&m_coverContext, [done] { done(std::nullopt, QString()); }, Qt::QueuedConnection);
    }

    // run() calls the command at most once, so `notify` can be moved into it. For an unknown id it
    // is dropped without being called.
    ErrorCode play(DeviceId id, std::optional<std::int64_t> from, Notify notify) override
    {
        return run(id, [&](gst::Device &d) { return d.play(from, std::move(notify)); });
    }
    ErrorCode stop(DeviceId id) override
    {
        return run(id, [](gst::Device &d) { return d.stop(); });
    }
    ErrorCode pause(DeviceId id) override
    {
        return run(id, [](gst::Device &d) { return d.pause(); });
    }
    ErrorCode resume(DeviceId id, Notify notify) override
    {
        return run(id, [&](gst::Device &d) { return d.resume(std::move(notify)); });
    }
    // `position` counts only for SeekTarget::Position; the other two targets ignore it.
    ErrorCode seek(DeviceId id, SeekTarget target, std::int64_t position) override
    {
        return run(id, [&](gst::Device &d) {
            switch (target) {
            case SeekTarget::Start:
                return d.seekTo(0);
            case SeekTarget::End:
                return d.seekToEnd();
            case SeekTarget::Position:
                break;
            }
            return d.seekTo(position);
        });
    }
    ErrorCode step(DeviceId id, std::int64_t ms, bool reverse) override
    {
        gst::Device *device = find(id);
        if (!device)
            return errors::InvalidDevice;
        // Checked after the id, so an unknown device gives InvalidDevice and a file with sound
        // only gives Unsupported, before run() is entered.
        if (!device->hasVideo())
            return errors::Unsupported;
        return run(id, [&](gst::Device &d) { return d.step(ms, reverse); });
    }
    ErrorCode record(DeviceId id, Notify) override { return find(id) ? errors::Unsupported : errors::InvalidDevice; }
    ErrorCode openDoor(DeviceId id) override { return find(id) ? errors::Unsupported : errors::InvalidDevice; }

    void watch(Watcher watcher) override { m_watcher = std::move(watcher); }

    void setCallBudget(std::optional<std::chrono::milliseconds> budget) override { gst::setCallBudget(budget); }

    bool outputStalled(DeviceId id) override
    {
        gst::Device *device = find(id);
        return device && device->outputStalled();
    }

    void giveRing(DeviceId id, std::unique_ptr<output::SoundRingWriter> ring) override
    {
        if (gst::Device *device = find(id))
            device->giveRing(std::move(ring));
    }

    SoundFormat soundFormat(DeviceId id) override
    {
        gst::Device *device = find(id);
        return device ? device->soundFormat() : SoundFormat {};
    }

    std::optional<QString> errorText(ErrorCode code, DeviceId id) const override
    {
        return m_words.text(code, id);
    }
    FailureCause cause(ErrorCode code, DeviceId id) const override { return m_words.cause(code, id); }

private:
    // The pointer is borrowed from the map and holds until close() erases the id.
    gst::Device *find(DeviceId id)
    {
        const auto it = m_devices.find(id);
        return it == m_devices.end() ? nullptr : it->second.get();
    }

    // Compares the position before and after the command, and does so for a refused command too.
    // Playing from 10000 ms, ending at 10200 is playing on, while 10300 or 9990 is a jump. When
    // not playing, any difference is a jump.
    template <typename Command>
    ErrorCode run(DeviceId id, Command command)
    {
        gst::Device *device = find(id);
        if (!device)
            return errors::InvalidDevice;
        const std::int64_t before = device->positionMs();
        const gst::Outcome refusal = command(*device);
        // Whatever moved the position other than playing on is a jump, for those who show it.
        const std::int64_t after = device->positionMs();
        // The mode is read after the command, so a resume that has started playing gets the
        // allowance and a pause that took effect does not.
        const std::int64_t playedOn = device->mode() == Mode::Playing ? kPlayedOnMs : 0;
        if (after < before || after > before + playedOn)
            tell(id, changes::Jump);
        return refusal ? m_words.keep(id, *refusal) : errors::None;
    }

    // A command answers at once; playing on moves the position by no more than this in the meantime.
    static constexpr std::int64_t kPlayedOnMs = 250;

    // The handler is copied into the queued call, so a later watch() does not change who hears of
    // this one. It runs in the thread of the watcher's context, and Qt drops it if that context is
    // destroyed first.
    void tell(DeviceId id, unsigned changed)
    {
        if (!m_watcher.wanted())
            return;
        QMetaObject::invokeMethod(
            m_watcher.context, [handler = m_watcher.handler, id, changed] { handler(id, changed); }, Qt::QueuedConnection);
    }

    // Ids still in m_devices count as taken; openFile() reads 0 as none being free.
    DeviceId freeId()
    {
        return nextDeviceId(m_lastId, [this](DeviceId id) { return m_devices.count(id) != 0; });
    }

    std::map<DeviceId, std::unique_ptr<gst::Device>> m_devices;
    // Each device's cover while it is being decoded.
    std::map<DeviceId, std::unique_ptr<gst::CoverDecoder>> m_covers;
    // Context of the queued cover calls, which capture `this`: Qt discards those still pending
    // when it is destroyed with the layer.
    QObject m_coverContext;
    // Words of refusals by device id, with 0 for opens that failed.
    FailureWords m_words;
    DeviceId m_lastId = 0;
    Watcher m_watcher;
};

} // namespace

std::unique_ptr<GstMediaLayer> createGstMediaLayer()
{
    return std::make_unique<PlaybinLayer>();
}

} // namespace media
