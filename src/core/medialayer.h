#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The media layer: opens a local file as a device and answers the commands the media
// player component sends it. Its shape follows those commands one for one; nothing of
// the engine behind it (GStreamer) crosses this interface.
//
// Threads: every call is made on the UI thread and every completion notice is delivered
// on the UI thread, through a queued call on the notice's context object.
namespace media {

using DeviceId = std::uint16_t; // 0: no device
using ErrorCode = std::uint32_t; // 0: success

// Codes every implementation shares. An implementation may hand out further codes of
// its own (for example one per distinct engine message); errorText() names them.
namespace errors {
inline constexpr ErrorCode None = 0;
inline constexpr ErrorCode InvalidDevice = 1; // no device with that identifier
inline constexpr ErrorCode Unsupported = 2; // the device cannot do that (record, door, step)
inline constexpr ErrorCode NotReady = 3; // the device is not in a state for that command
} // namespace errors

enum class Mode : int { NotReady = 0, Stopped, Playing, Paused, Seeking, Other };
enum class TimeFormat : int { Milliseconds = 0, Frames, Tmsf };
enum class DeviceType : int { Other = 0, WaveAudio, Sequencer, CdAudio, DigitalVideo, Animation, Overlay, Vcr };
enum class NotifyResult : int { Successful = 0, Superseded, Aborted, Failure };

enum class StatusItem : int {
    Length, // milliseconds
    Position, // milliseconds
    Mode, // a Mode value
    TimeFormat, // a TimeFormat value
    NumberOfTracks,
    TrackPosition, // start of the track given as the status call's track argument
};

enum class CapabilityItem : int { CanPlay, CanRecord, CanEject, HasVideo, DeviceType };

enum class SeekTarget : int { Start, End, Position };

struct OpenResult {
    ErrorCode error = errors::None;
    DeviceId id = 0;
};

struct Answer {
    ErrorCode error = errors::None;
    std::int64_t value = 0;
};

// Where a completion notice goes. The layer posts the handler to the context object's
// thread (the UI thread) with a queued call; a notice whose context is gone is dropped.
struct Notify {
    QPointer<QObject> context;
    std::function<void(DeviceId, NotifyResult)> handler;
    bool wanted() const { return context && handler; }
};

class MediaLayer {
public:
    virtual ~MediaLayer() = default;

    // Blocks until the file is known to be playable or is refused. Local files only:
    // the bytes are the file system's own path, opened as that file and nothing else.
    virtual OpenResult open(const QByteArray &localPath) = 0;
    virtual ErrorCode close(DeviceId id) = 0;

    virtual Answer capability(DeviceId id, CapabilityItem item) = 0;
    virtual Answer status(DeviceId id, StatusItem item, std::uint32_t track = 0) = 0;
    // The title the file's own tags give it; empty when they give none or there is no such device.
    virtual QString title(DeviceId id) = 0;

    // Returns at once; the end of playback, a stop or a superseding command is reported
    // later through the notice. Without a start position, plays from where the device stands.
    virtual ErrorCode play(DeviceId id, std::optional<std::int64_t> from, Notify notify) = 0;
    virtual ErrorCode stop(DeviceId id) = 0; // keeps the position
    virtual ErrorCode pause(DeviceId id) = 0;
    virtual ErrorCode resume(DeviceId id, Notify notify) = 0;
    virtual ErrorCode seek(DeviceId id, SeekTarget target, std::int64_t position = 0) = 0;
    virtual ErrorCode step(DeviceId id, std::int64_t frames, bool reverse) = 0;
    virtual ErrorCode record(DeviceId id, Notify notify) = 0;
    virtual ErrorCode openDoor(DeviceId id) = 0;

    // The text for a code, or nothing when the layer has none for it.
    virtual std::optional<QString> errorText(ErrorCode code) const = 0;
};

} // namespace media
