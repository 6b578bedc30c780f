#include "media/gst/gstmedialayer.h"

#include "media/gst/gstdevice.h"
#include "core/mediaerrortexts.h"
#include "media/gst/gstsetup.h"

#include <map>

namespace media {

namespace {

class GstMediaLayer final : public MediaLayer {
public:
    GstMediaLayer() = default;
    ~GstMediaLayer() override
    {
        // Stops every file still playing; the owed notices are posted as aborted.
        m_devices.clear();
    }

    OpenResult open(const QByteArray &localPath) override
    {
        gst::ensureInitialised();
        const DeviceId id = freeId();
        if (id == 0)
            return { keep(0, gst::Failure { errors::TooManyDevices, {} }), 0 };
        auto device = std::make_unique<gst::Device>(id);
        if (auto refusal = device->open(localPath))
            return { keep(0, *refusal), 0 };
        m_devices.emplace(id, std::move(device));
        m_lastTexts.erase(id);
        return { errors::None, id };
    }

    ErrorCode close(DeviceId id) override
    {
        const auto it = m_devices.find(id);
        if (it == m_devices.end())
            return errors::InvalidDevice;
        m_devices.erase(it);
        m_lastTexts.erase(id);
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
            if (track != 1)
                return { keep(id, gst::Failure { errors::NotReady, QStringLiteral("The file holds one track only") }), 0 };
            return { errors::None, 0 };
        }
        return { errors::Unsupported, 0 };
    }

    QString title(DeviceId id) override
    {
        gst::Device *device = find(id);
        return device ? device->title() : QString();
    }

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
    ErrorCode step(DeviceId id, std::int64_t frames, bool reverse) override
    {
        gst::Device *device = find(id);
        if (!device)
            return errors::InvalidDevice;
        if (!device->hasVideo())
            return errors::Unsupported;
        return run(id, [&](gst::Device &d) { return d.step(frames, reverse); });
    }
    ErrorCode record(DeviceId id, Notify) override { return find(id) ? errors::Unsupported : errors::InvalidDevice; }
    ErrorCode openDoor(DeviceId id) override { return find(id) ? errors::Unsupported : errors::InvalidDevice; }

    std::optional<QString> errorText(ErrorCode code, DeviceId id) const override
    {
        const auto it = m_lastTexts.find(id);
        if (it != m_lastTexts.end() && it->second.code == code && !it->second.text.isEmpty())
            return it->second.text;
        return standardErrorText(code);
    }

private:
    gst::Device *find(DeviceId id)
    {
        const auto it = m_devices.find(id);
        return it == m_devices.end() ? nullptr : it->second.get();
    }

    template <typename Command>
    ErrorCode run(DeviceId id, Command command)
    {
        gst::Device *device = find(id);
        if (!device)
            return errors::InvalidDevice;
        const gst::Outcome refusal = command(*device);
        return refusal ? keep(id, *refusal) : errors::None;
    }

    // Keeps the words of the last failure on a device (0: the last refused open).
    ErrorCode keep(DeviceId id, const gst::Failure &failure)
    {
        m_lastTexts[id] = failure;
        return failure.code;
    }

    DeviceId freeId()
    {
        // Identifiers go round the 16-bit range, skipping 0 and those still in use, so a
        // closed device's number is not handed out again at once.
        for (int tries = 0; tries < 0xFFFF; ++tries) {
            m_lastId = DeviceId(m_lastId == 0xFFFF ? 1 : m_lastId + 1);
            if (!m_devices.count(m_lastId))
                return m_lastId;
        }
        return 0;
    }

    std::map<DeviceId, std::unique_ptr<gst::Device>> m_devices;
    std::map<DeviceId, gst::Failure> m_lastTexts;
    DeviceId m_lastId = 0;
};

} // namespace

std::unique_ptr<MediaLayer> createGstMediaLayer()
{
    return std::make_unique<GstMediaLayer>();
}

} // namespace media
