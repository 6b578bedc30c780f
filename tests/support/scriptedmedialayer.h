#pragma once

#include "core/medialayer.h"

#include <QStringList>

#include <map>
#include <memory>
#include <vector>

// A media layer for tests: it keeps a small model of each open device (position, mode,
// capabilities), answers as scripted, refuses the commands it is told to refuse, and
// writes every call to a log that outlives it.
//
// Log lines: "open <path>", "close 1", "status 1 Position", "capability 1 CanPlay",
// "play 1", "play 1 from 500", "stop 1", "pause 1", "resume 1", "seek 1 start",
// "seek 1 end", "seek 1 to 500", "step 1 100", "step 1 100 reverse", "record 1", "door 1",
// "volume 0.55", "title 1", "tags 1", "cover 1".
//
// Like the real layers it tells its watcher, queued, of the position's jumps (a seek, a
// step, a play from a position), and of whatever a test reports with reportChange().
class ScriptedMediaLayer : public media::MediaLayer {
public:
    struct Device {
        std::int64_t length = 10000;
        std::int64_t position = 0;
        media::Mode mode = media::Mode::Stopped;
        media::TimeFormat timeFormat = media::TimeFormat::Milliseconds;
        std::vector<std::int64_t> trackStarts; // track 1 first; empty: no tracks
        bool canPlay = true;
        bool canRecord = false;
        bool canEject = false;
        bool hasVideo = false;
        media::DeviceType type = media::DeviceType::WaveAudio;
        QString title;
        media::TrackTags tags;
        std::optional<media::Picture> cover;
    };

    ScriptedMediaLayer();

    // --- script ---
    Device nextDevice; // what the next successful open gives
    media::ErrorCode openError = media::errors::None;
    std::map<QString, media::ErrorCode> refusals; // command name ("close", "resume"...) -> its code
    std::map<media::ErrorCode, QString> texts;

    // --- observation ---
    std::shared_ptr<QStringList> log() const { return m_log; }
    // For each line of the log, the deadline of the user action it was made in
    // (media::ActionBudget::deadline() at the call).
    const std::vector<std::optional<media::ActionBudget::Clock::time_point>> &deadlines() const
    {
        return m_deadlines;
    }
    // The log without the status and capability queries.
    QStringList commands() const;
    void clearLog()
    {
        m_log->clear();
        m_deadlines.clear();
    }
    Device *device(media::DeviceId id);
    media::DeviceId lastOpened() const { return m_lastId; }

    // Posts the notice of the last play, resume or record, queued, as the real layer does.
    void postNotice(media::NotifyResult result = media::NotifyResult::Successful);
    // The medium played to its end: position at the length, mode stopped, notice posted.
    void finishPlayback();
    // Tells the watcher, queued, that the device changed (bits of media::changes). Reports
    // not yet delivered add up into one, as a layer that keeps the state for its watcher
    // tells it once of all that changed since it last looked.
    void reportChange(media::DeviceId id, unsigned bits);
    // The volume, as a layer with sound of its own carries it; nothing until set.
    std::optional<double> volumeNow;
    // The desktop's mixer changed the volume: kept, and told to the volume watcher, queued.
    void mixerVolume(double volume);

    // --- media::MediaLayer ---
    media::OpenResult open(const QByteArray &localPath) override;
    media::ErrorCode close(media::DeviceId id) override;
    media::Answer capability(media::DeviceId id, media::CapabilityItem item) override;
    media::Answer status(media::DeviceId id, media::StatusItem item, std::uint32_t track) override;
    QString title(media::DeviceId id) override;
    media::TrackTags tags(media::DeviceId id) override;
    std::optional<media::Picture> cover(media::DeviceId id) override;
    media::ErrorCode play(media::DeviceId id, std::optional<std::int64_t> from, media::Notify notify) override;
    media::ErrorCode stop(media::DeviceId id) override;
    media::ErrorCode pause(media::DeviceId id) override;
    media::ErrorCode resume(media::DeviceId id, media::Notify notify) override;
    media::ErrorCode seek(media::DeviceId id, media::SeekTarget target, std::int64_t position) override;
    media::ErrorCode step(media::DeviceId id, std::int64_t ms, bool reverse) override;
    media::ErrorCode record(media::DeviceId id, media::Notify notify) override;
    media::ErrorCode openDoor(media::DeviceId id) override;
    std::optional<QString> errorText(media::ErrorCode code, media::DeviceId id) const override;
    void watch(media::Watcher watcher) override { m_watching->watcher = std::move(watcher); }
    std::optional<double> volume() const override { return volumeNow; }
    void setVolume(double volume) override;
    void watchVolume(media::VolumeWatcher watcher) override { m_volumeWatcher = std::move(watcher); }

private:
    // Logs the call and answers the refusal code, or InvalidDevice for an unknown id.
    media::ErrorCode enter(const QString &name, media::DeviceId id, const QString &detail = {});
    void note(const QString &line);

    std::shared_ptr<QStringList> m_log;
    std::map<media::DeviceId, Device> m_devices;
    media::DeviceId m_lastId = 0;
    media::DeviceId m_noticeDevice = 0;
    media::Notify m_notice;
    struct Watching {
        media::Watcher watcher;
        std::map<media::DeviceId, unsigned> unreported; // posted but not yet delivered
    };
    std::shared_ptr<Watching> m_watching;
    media::VolumeWatcher m_volumeWatcher;
    std::vector<std::optional<media::ActionBudget::Clock::time_point>> m_deadlines;
};
