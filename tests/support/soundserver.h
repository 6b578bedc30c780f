#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A private PulseAudio server with one null sink ("test") for tests that play sound.
// It runs in the test's own temporary directory, never touches a desktop's server, and
// sets PULSE_SERVER in this process so that everything opened afterwards plays into it.
// What reaches the sink can be recorded from its monitor and measured with sox.
class SoundServer {
public:
    SoundServer() = default;
    ~SoundServer(); // stops the server and puts PULSE_SERVER back
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Starts the server and waits (bounded) until it answers. On failure, *error says why.
    bool start(QString *error);
    void stop();
    // Ends the server outright, as a crash would; start() brings it back at the same address.
    void kill();
    bool isRunning() const { return m_server.state() == QProcess::Running; }
    QByteArray address() const { return m_address; }

    // Records the sink's monitor into a WAV file until stopRecording().
    bool startRecording(const QString &wavPath);
    bool stopRecording();

    // How many playback streams the server has now (corked ones too); -1 when it cannot tell.
    int playbackStreams() const;

    struct Measure {
        double rms = 0; // RMS amplitude, 0..1
        double frequency = 0; // sox's rough frequency, Hz
    };
    // Measures a stretch of a WAV file (mixed to mono first, or sox's figure is wrong);
    // nothing when sox cannot read it. seconds < 0: to the end.
    static std::optional<Measure> measure(const QString &wavPath, double from = 0, double seconds = -1);

private:
    QTemporaryDir m_runtime;
    QProcess m_server;
    QProcess m_recorder;
    QByteArray m_address;
    std::optional<QByteArray> m_savedPulseServer;
    bool m_hadPulseServer = false;
    bool m_envSet = false;
};
