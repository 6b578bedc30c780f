#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "support/sessionbus.h"

#include <memory>
#include <optional>
#include <vector>

// A private sound server with one null sink ("test") for tests that play sound: PulseAudio,
// or PipeWire with its pulse server and WirePlumber as Debian's desktops run them (chosen
// with TK_SOUND_SERVER=pipewire). It runs in the test's own temporary directory, never
// touches a desktop's server, and sets PULSE_SERVER in this process so that everything
// opened afterwards plays into it. What reaches the sink can be recorded from its monitor
// and measured.
class SoundServer {
public:
    enum class Kind { PulseAudio, PipeWire };

    SoundServer();
    ~SoundServer(); // stops the server and puts PULSE_SERVER back
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    Kind kind() const { return m_kind; }
    static QString kindName(Kind kind);

    // Starts the server and waits (bounded) until it answers. On failure, *error says why.
    bool start(QString *error);
    void stop();
    // Ends the server outright, as a crash would; start() brings it back at the same address.
    void kill();
    bool isRunning() const;
    QByteArray address() const { return m_address; }
    QProcessEnvironment environment() const { return m_env; }

    // Records the sink's monitor into a WAV file (16-bit stereo at 44.1 kHz, written as it
    // comes, so the file's size tells how much has been recorded) until stopRecording().
    bool startRecording(const QString &wavPath);
    bool stopRecording();

    // How many playback streams the server has now (corked ones too); -1 when it cannot tell.
    int playbackStreams() const;
    // `pactl list sink-inputs` as the server prints it: every playback stream's properties.
    QString playbackStreamDetails() const;
    // `pactl list clients`: every client connected, with its process id.
    QString clientDetails() const;
    // The volume of the playback stream with this media name as the mixer shows it, in
    // per cent of its 100 % (the first channel's); nothing when there is no such stream.
    std::optional<int> playbackStreamVolume(const QString &mediaName) const;
    // Sets that stream's volume as a desktop's mixer does, in per cent.
    bool setPlaybackStreamVolume(const QString &mediaName, int percent) const;
    // Lets the server remember each program's stream volume, as a desktop's does: PulseAudio's
    // stream-restore module, loaded now unless it is; PipeWire's session manager does already.
    bool rememberStreamVolumes() const;

    struct Measure {
        double rms = 0; // RMS amplitude, 0..1
        double frequency = 0; // sox's rough frequency, Hz
    };
    // Measures a stretch of a WAV file (mixed to mono first, or sox's figure is wrong);
    // nothing when sox cannot read it. seconds < 0: to the end.
    static std::optional<Measure> measure(const QString &wavPath, double from = 0, double seconds = -1);

    static constexpr int kRecordRate = 44100;
    // How many seconds of sound a recording in progress holds so far.
    static double recordedSeconds(const QString &wavPath);
    // A recording's samples, mixed to mono, -1..1.
    static std::vector<float> recordedSamples(const QString &wavPath);
    // Where sound starts after `from` (seconds): the first 5 ms whose peak passes
    // `threshold`; nothing if none does.
    static std::optional<double> onset(const std::vector<float> &samples, double from, double threshold = 0.05);
    // The longest stretch between `from` and `to` in which no 5 ms block passes `threshold`.
    static double longestSilence(const std::vector<float> &samples, double from, double to, double threshold = 0.05);
    // Where sound ends after `from`: the start of the first stretch of at least `quiet`
    // seconds in which no 5 ms block passes `threshold`; nothing if there is none.
    static std::optional<double> silenceFrom(
        const std::vector<float> &samples, double from, double quiet = 0.2, double threshold = 0.05);

    struct Tone {
        double start = 0; // seconds into the recording
        double end = 0;
        double rms = 0; // while it sounds, 0..1
        double frequency = 0; // Hz
    };
    // The tone heard after `from`: from its onset to where it falls silent (or the recording
    // ends), its loudness there and its pitch, the median length of its periods. A click or a
    // short gap (the abrupt start of a stream, a glitch on a busy machine) moves a few periods
    // and not the median, while sox's rough frequency takes the whole stretch's slope and goes
    // up with every click. Nothing when nothing sounds.
    static std::optional<Tone> tone(const std::vector<float> &samples, double from = 0);

private:
    bool startPulseAudio(QString *error);
    bool startPipeWire(QString *error);
    bool startSessionBus(QString *error);
    bool waitUntilAnswering(const QString &socket, QProcess &watched, QString *error);
    bool pactl(const QStringList &args, QString *output = nullptr) const;
    void endServers(bool gently);

    Kind m_kind = Kind::PulseAudio;
    QTemporaryDir m_runtime;
    QProcessEnvironment m_env;
    PrivateSessionBus m_bus; // PipeWire only: its private session bus
    // PulseAudio alone, or PipeWire, WirePlumber and PipeWire's pulse server.
    std::vector<std::unique_ptr<QProcess>> m_servers;
    QProcess m_recorder;
    QByteArray m_address;
    std::optional<QByteArray> m_savedPulseServer;
    bool m_hadPulseServer = false;
    bool m_envSet = false;
};
