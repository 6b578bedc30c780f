#pragma once

#include "core/medialayer.h"
#include "core/soundformat.h"
#include "media/output/pulseoutput.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace media {

// The player's side of its devices' sound: one stream at the sound server for each device
// that plays, fed from a sound ring the engine fills (media/output/pulseoutput.h). A stream
// is made for each play or resume and dropped at once when the device stops, pauses, jumps
// or closes, so that nothing the server held is heard after the command and nothing is
// held at the server while nothing plays. Everything here runs on the thread that made it;
// the sound output's own thread only reports, and its reports are brought over to this one.
class SoundStreams : public QObject {
public:
    // Told, on this thread, of a device whose stream ended by itself: the sound server went
    // away (`brokenPeer` false), or the engine broke the ring's rules (true).
    using LostHandler = std::function<void(DeviceId device, bool brokenPeer, const QString &why)>;
    explicit SoundStreams(LostHandler lost);
    ~SoundStreams() override;

    using Clock = std::chrono::steady_clock;

    // Begins to connect to the sound server in the background, so that the first play
    // finds it connected.
    void prepare();
    // Connects to the sound server unless connected: nothing when there is one, else why
    // not. Waits for a connection being made until `deadline` at most, and not for one to
    // a server that did not answer before (see output::PulseOutput::connect()).
    std::optional<QString> connect(Clock::time_point deadline);

    // The ring of a new stream, for the engine: copies of its three descriptors, the
    // caller's to send and close.
    struct Ring {
        int memory = -1;
        int data = -1;
        int space = -1;
    };
    // Drops the device's stream, if any, and starts a new one that plays what the engine
    // writes into the ring returned. Nothing (and *why) when no stream could be started;
    // waits for the sound server as connect() does.
    std::optional<Ring> start(DeviceId device, SoundFormat format, const QString &mediaName, Clock::time_point deadline, QString *why);
    // Drops the device's stream at once, if it has one.
    void drop(DeviceId device);
    void dropAll();
    bool playing(DeviceId device) const { return m_streams.count(device) != 0; }
    // How much of the device's present stream has been heard, in milliseconds of sound, as
    // the sound server last told it and reckoned on since; nothing without a stream.
    std::optional<std::int64_t> heardMs(DeviceId device) const;
    // Whether sound the engine wrote waits in the ring: the server does not take it.
    bool soundWaiting(DeviceId device) const;

    // The player's volume (see MediaLayer::volume()): the one its streams have at the
    // sound server, carried from each stream to the next within the run. The streams play
    // at it, the desktop's mixer shows it and changes it: a change there, told by the
    // server while the stream plays, is the volume from then on. Nothing until a stream has
    // told it, one was set or the server said, once connected, the one it keeps for the
    // player: the server then gives the next stream the player's own.
    std::optional<double> volume() const { return m_volume; }
    // Clamped to 0..1; NaN is ignored. The streams that play change at once, and the next
    // ones are made at it.
    void setVolume(double volume);
    // Told, queued on its context's thread, whenever the volume changed.
    void watchVolume(VolumeWatcher watcher) { m_volumeWatcher = std::move(watcher); }

private:
    class Listener;
    void lost(output::StreamId stream, bool brokenPeer, const QString &why);
    void volumeTold(output::StreamId stream, double volume, std::uint64_t sets);
    void volumeChanged(double volume);
    void remembered(double volume);

    struct Stream {
        output::StreamId id = 0;
        std::shared_ptr<output::SoundRingReader> ring;
        std::uint64_t bytesPerSecond = 0;
        std::uint64_t volumeSets = 0; // setVolume() calls sent to the output for it
    };

    LostHandler m_lost;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<output::PulseOutput> m_output; // made at the first need
    std::map<DeviceId, Stream> m_streams;
    output::StreamId m_lastStream = 0;
    std::optional<double> m_volume;
    // Set while no stream played: not yet at the server, which keeps the volume a stream
    // is changed to but not the one it is made with.
    bool m_volumeUnsent = false;
    VolumeWatcher m_volumeWatcher;
};

} // namespace media
