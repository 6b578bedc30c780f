#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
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

// The codes are a small fixed set, one for each kind of failure. The words for a failure
// come from the engine where it has its own (a decoder's message, say): the layer keeps
// the last text for each device, and for the last refused open, and errorText() gives it.
namespace errors {
inline constexpr ErrorCode None = 0;
inline constexpr ErrorCode InvalidDevice = 1; // no device with that identifier
inline constexpr ErrorCode Unsupported = 2; // the device cannot do that (record, door, step)
inline constexpr ErrorCode NotReady = 3; // the device is not in a state for that command
inline constexpr ErrorCode FileRefused = 4; // the engine cannot read or decode the file
inline constexpr ErrorCode NotLocal = 5; // the file refers to a network address or another source
inline constexpr ErrorCode NotRegularFile = 6; // a folder, pipe, socket or device, not a file
inline constexpr ErrorCode NoMedia = 7; // no sound in the file (a still, or moving pictures only)
inline constexpr ErrorCode NoSoundOutput = 8; // no sound server or device to play on
inline constexpr ErrorCode EngineIncomplete = 9; // the engine lacks parts it needs
inline constexpr ErrorCode CommandFailed = 10; // the engine could not carry out the command
inline constexpr ErrorCode OpenTimedOut = 11; // the file did not become ready in time
inline constexpr ErrorCode SeekRefused = 12;
inline constexpr ErrorCode TooManyDevices = 13;
inline constexpr ErrorCode EngineHung = 14; // the engine stopped answering and was replaced
inline constexpr ErrorCode EngineCrashed = 15; // the engine ended unexpectedly and was replaced
inline constexpr ErrorCode EngineMissing = 16; // the engine program could not be started
inline constexpr ErrorCode PlaybackFailed = 17; // an error while playing
inline constexpr ErrorCode EngineNotStarted = 18; // the engine program started but never became ready
inline constexpr ErrorCode EngineMismatch = 19; // the engine on disk belongs to another build of the player
inline constexpr ErrorCode Last = EngineMismatch;
} // namespace errors

// What a refused open was about, as far as the engine could tell from GStreamer's report:
// the player puts it in its own words (core/errorwords.h) and keeps the engine's text for
// whatever is not told here.
enum class Cause : std::int32_t {
    Unknown = 0,
    FileGone, // the file is not there (any more)
    EmptyFile,
    NotMedia, // neither sound nor video: a text, a picture the engine cannot read, random bytes
    Playlist, // a list of other files, which the player does not follow
    NoDecoder, // no decoder installed for this kind of file; the detail names the format
    Damaged, // of a known kind, but its contents cannot be read
    NoSound, // moving pictures without a sound track: nothing to hear
    NoPermission, // the user may not read the file
    Last = NoPermission,
};

struct FailureCause {
    Cause cause = Cause::Unknown;
    QString detail;
};

// The values travel between the player and the engine: keep each one as it is.
enum class Mode : int { NotReady = 0, Stopped = 1, Playing = 2, Paused = 3, Other = 5 };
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

// What a file's tags tell of it besides its title: as the tags give them, bounded by the
// layer; empty, or 0 for the track number, where they tell nothing.
struct TrackTags {
    QStringList artists;
    QString album;
    QStringList albumArtists;
    int trackNumber = 0;
    bool operator==(const TrackTags &) const = default;
};

// A file's cover picture as the layer decoded it: `width` x `height` pixels of RGBA (8 bits
// each, not premultiplied), row after row without gaps.
struct Picture {
    int width = 0;
    int height = 0;
    QByteArray rgba;
};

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

// What changed on a device without a command of the caller's asking: the file played to
// its end or failed, its length or tags became known late, its cover was decoded, or its
// position jumped (whatever moved it). The bits of a change report.
namespace changes {
inline constexpr unsigned Mode = 1;
inline constexpr unsigned Length = 2;
inline constexpr unsigned Title = 4;
inline constexpr unsigned Jump = 8; // the position moved other than by playing on
inline constexpr unsigned Cover = 16; // the cover picture was decoded
} // namespace changes

// Whoever watches the devices of a layer: told after the change, queued on the context's
// thread (the UI thread); the new state is then read with status() and title().
struct Watcher {
    QPointer<QObject> context;
    std::function<void(DeviceId, unsigned changes)> handler;
    bool wanted() const { return context && handler; }
};

// Whoever shows the player's volume: told, queued on the context's thread (the UI thread),
// after it changed; the new volume is then read with volume().
struct VolumeWatcher {
    QPointer<QObject> context;
    std::function<void()> handler;
    bool wanted() const { return context && handler; }
};

// The time one user action (a click, a key, a call from the desktop's media controls)
// may keep the window waiting, shared by every layer call the action makes. Made at the
// start of the action; a budget made while another is alive leaves the outer one in
// force, so an action that runs others is still one action. UI thread only.
class ActionBudget {
public:
    using Clock = std::chrono::steady_clock;
    // Chosen so that the longest thing an action may have to do fits: bring back a device
    // whose engine was lost (an open, bounded at 3 s by the engine), a seek and the command.
    static constexpr std::chrono::milliseconds Default { 5000 };

    explicit ActionBudget(std::chrono::milliseconds budget = Default);
    ~ActionBudget();
    ActionBudget(const ActionBudget &) = delete;
    ActionBudget &operator=(const ActionBudget &) = delete;

    // The deadline of the action under way; nothing when no action is.
    static std::optional<Clock::time_point> deadline();

private:
    bool m_outermost = false;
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
    // The rest of what its tags tell (a late change is told as changes::Title).
    virtual TrackTags tags(DeviceId id)
    {
        (void)id;
        return {};
    }
    // Its cover picture, once decoded (told as changes::Cover); nothing while it has none.
    virtual std::optional<Picture> cover(DeviceId id)
    {
        (void)id;
        return std::nullopt;
    }

    // Returns at once; the end of playback, a stop or a superseding command is reported
    // later through the notice. Without a start position, plays from where the device stands.
    virtual ErrorCode play(DeviceId id, std::optional<std::int64_t> from, Notify notify) = 0;
    virtual ErrorCode stop(DeviceId id) = 0; // keeps the position
    virtual ErrorCode pause(DeviceId id) = 0;
    virtual ErrorCode resume(DeviceId id, Notify notify) = 0;
    virtual ErrorCode seek(DeviceId id, SeekTarget target, std::int64_t position = 0) = 0;
    // Moves by `ms` milliseconds, forwards or back, and stands paused there.
    virtual ErrorCode step(DeviceId id, std::int64_t ms, bool reverse) = 0;
    virtual ErrorCode record(DeviceId id, Notify notify) = 0;
    virtual ErrorCode openDoor(DeviceId id) = 0;

    // The text for a code as last met on a device (0: the last refused open), or nothing
    // when the layer has none for it.
    virtual std::optional<QString> errorText(ErrorCode code, DeviceId id = 0) const = 0;
    // Gets ready for the first open without waiting for it (an engine starts in the background).
    virtual void prepare() {}

    // Who is told of changes the layer learns of by itself (one watcher; a new one replaces it).
    virtual void watch(Watcher watcher) { (void)watcher; }

    // The player's volume: the one its sound has at the desktop's sound server, which the
    // desktop's mixer shows and changes, 1.0 being the mixer's 100 %. The player keeps none
    // of its own between runs (the server keeps it for the program); within a run the layer
    // carries it from each sound to the next, and a change made in the mixer while a sound
    // plays is the volume from then on. Nothing while the layer does not know it: none was
    // set and the server has not said yet. A layer without sound of its own has none.
    virtual std::optional<double> volume() const { return std::nullopt; }
    // Sets it, clamped to 0..1, for what plays now and whatever plays next; NaN is ignored.
    virtual void setVolume(double volume) { (void)volume; }
    // Who is told of every change of the volume, the mixer's too (one watcher; a new one
    // replaces it).
    virtual void watchVolume(VolumeWatcher watcher) { (void)watcher; }

    // What that failure was about, where the layer could tell; Unknown otherwise.
    virtual FailureCause cause(ErrorCode code, DeviceId id = 0) const
    {
        (void)code;
        (void)id;
        return {};
    }
};

} // namespace media
