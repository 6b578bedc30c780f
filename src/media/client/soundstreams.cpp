#include "media/client/soundstreams.h"

#include "core/shownline.h"
#include "core/volume.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <system_error>
#include <utility>

Q_LOGGING_CATEGORY(lcSound, "tonekasteel.sound", QtWarningMsg)

namespace media {

namespace {

// The most of a file's title or name the mixer is told: a line in its list of streams.
constexpr qsizetype kMostMediaNameChars = 512;

// The player as the sound server knows it. The id is the program's reverse-domain name; the
// icon is the one its desktop entry names. No media role: the servers remember a stream's
// volume by its role first, and a role of "music" would share one volume with every other
// music program, where the mixer is the only volume knob this player has. The media name
// is the file's title or name, which the file's maker chose: one bounded line of it.
output::StreamProperties properties(const QString &mediaName = {})
{
    return { "ToNeKaStEeL", "nl.zarvik.tonekasteel", "tonekasteel",
        shownLine(mediaName, kMostMediaNameChars).toStdString() };
}

int copyOf(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

} // namespace

// Reports from the sound output's thread, brought over to the streams' own.
class SoundStreams::Listener final : public output::PulseOutputListener {
public:
    explicit Listener(SoundStreams &streams) : m_streams(streams) { }

    void started(output::StreamId, const output::BufferFigures &granted) override
    {
        qCDebug(lcSound) << "stream granted: target" << granted.targetLength << "request" << granted.minimumRequest
                         << "prebuffer" << granted.prebuffer;
    }
    void failed(output::StreamId id, output::OutputFailure failure, const std::string &text) override
    {
        const bool broken = failure == output::OutputFailure::BrokenPeer;
        QMetaObject::invokeMethod(
            &m_streams, [streams = &m_streams, id, broken, why = QString::fromStdString(text)] { streams->lost(id, broken, why); },
            Qt::QueuedConnection);
    }
    void applicationVolume(double volume) override
    {
        QMetaObject::invokeMethod(
            &m_streams, [streams = &m_streams, volume] { streams->remembered(volume); }, Qt::QueuedConnection);
    }
    void underrun(output::StreamId id) override
    {
        // The server played everything it was given before more came: heard as a gap.
        qCWarning(lcSound) << "sound" << id << "ran dry while playing: the engine fell behind";
    }
    void volume(output::StreamId id, double volume, std::uint64_t sets) override
    {
        QMetaObject::invokeMethod(
            &m_streams, [streams = &m_streams, id, volume, sets] { streams->volumeTold(id, volume, sets); },
            Qt::QueuedConnection);
    }

private:
    SoundStreams &m_streams;
};

SoundStreams::SoundStreams(LostHandler lost)
    : m_lost(std::move(lost))
    , m_listener(std::make_unique<Listener>(*this))
{
}

SoundStreams::~SoundStreams()
{
    m_output.reset(); // its thread ends: no report comes after this
}

void SoundStreams::prepare()
{
    connect(Clock::now());
}

std::optional<QString> SoundStreams::connect(Clock::time_point deadline)
{
    if (!m_output) {
        try {
            m_output = std::make_unique<output::PulseOutput>(*m_listener);
        } catch (const std::system_error &e) {
            return QStringLiteral("No sound output: %1").arg(QString::fromLocal8Bit(e.what()));
        }
    }
    const output::ConnectionStanding standing = m_output->connect(properties(), deadline);
    if (standing.connection != output::Connection::Ready)
        return QString::fromStdString(standing.why);
    return std::nullopt;
}

std::optional<SoundStreams::Ring> SoundStreams::start(
    DeviceId device, SoundFormat format, const QString &mediaName, Clock::time_point deadline, QString *why)
{
    drop(device);
    if (auto error = connect(deadline)) {
        *why = *error;
        return std::nullopt;
    }
    const output::RequestSizes sizes = output::requestSizesFor(format);
    std::string error;
    std::shared_ptr<output::SoundRingReader> ring = output::SoundRingReader::create(
        sizes.ringCapacity, format.frameBytes(), sizes.ringSpaceThreshold, &error);
    if (!ring) {
        *why = QString::fromStdString(error);
        return std::nullopt;
    }
    Ring copies { copyOf(ring->memoryFd()), copyOf(ring->dataFd()), copyOf(ring->spaceFd()) };
    if (copies.memory < 0 || copies.data < 0 || copies.space < 0) {
        for (int fd : { copies.memory, copies.data, copies.space })
            if (fd >= 0)
                ::close(fd);
        *why = QStringLiteral("no descriptors left for the sound ring");
        return std::nullopt;
    }
    const output::StreamId id = ++m_lastStream;
    Stream &stream = m_streams[device] = { id, ring, format.bytesPerSecond() };
    // At the run's volume. One set while nothing played is set as a change of the new
    // stream's volume, ahead of its sound, which the server keeps; any other is the one it
    // is made with.
    if (m_volume && std::exchange(m_volumeUnsent, false)) {
        m_output->start(id, format, properties(mediaName), std::move(ring));
        ++stream.volumeSets;
        m_output->setVolume(id, *m_volume);
    } else {
        m_output->start(id, format, properties(mediaName), std::move(ring), m_volume);
    }
    return copies;
}

void SoundStreams::drop(DeviceId device)
{
    const auto it = m_streams.find(device);
    if (it == m_streams.end())
        return;
    m_output->drop(it->second.id);
    m_streams.erase(it);
}

std::optional<std::int64_t> SoundStreams::heardMs(DeviceId device) const
{
    const auto it = m_streams.find(device);
    if (it == m_streams.end() || it->second.bytesPerSecond == 0)
        return std::nullopt;
    const std::uint64_t heard = it->second.ring->heardNow(it->second.bytesPerSecond);
    return std::int64_t(heard * 1000 / it->second.bytesPerSecond);
}

bool SoundStreams::soundWaiting(DeviceId device) const
{
    const auto it = m_streams.find(device);
    return it != m_streams.end() && it->second.ring->unread() > 0;
}

void SoundStreams::dropAll()
{
    for (const auto &[device, stream] : m_streams)
        m_output->drop(stream.id);
    m_streams.clear();
}

void SoundStreams::setVolume(double asked)
{
    const std::optional<double> bounded = boundedVolume(asked);
    if (!bounded)
        return;
    const double volume = *bounded;
    // Sent even when it seems unchanged: the mixer may have changed it a moment ago.
    for (auto &[device, stream] : m_streams) {
        ++stream.volumeSets;
        m_output->setVolume(stream.id, volume);
    }
    m_volumeUnsent = m_streams.empty();
    volumeChanged(volume);
}

void SoundStreams::volumeTold(output::StreamId stream, double volume, std::uint64_t sets)
{
    // A report older than the last change the player made is not the volume any more (keys
    // held down send changes faster than the server answers); nor is one from a stream
    // dropped since, which may be older than a change made while nothing played.
    for (const auto &[device, playing] : m_streams) {
        if (playing.id == stream) {
            if (sets == playing.volumeSets)
                volumeChanged(volume);
            return;
        }
    }
}

void SoundStreams::remembered(double volume)
{
    // The volume the next stream would get from the server; one set or told meanwhile is newer.
    if (!m_volume)
        volumeChanged(volume);
}

void SoundStreams::volumeChanged(double volume)
{
    // The server keeps a volume in steps of 1/65536 (PipeWire's in a float of its own), so
    // what it reads back after a change is a hair off the volume asked for: that is no
    // change, and the volume stays as asked. A mixer moves it by whole per cents.
    constexpr double kSameVolume = 0.001;
    if (m_volume && std::abs(*m_volume - volume) < kSameVolume)
        return;
    m_volume = volume;
    if (m_volumeWatcher.wanted())
        QMetaObject::invokeMethod(m_volumeWatcher.context, m_volumeWatcher.handler, Qt::QueuedConnection);
}

void SoundStreams::lost(output::StreamId stream, bool brokenPeer, const QString &why)
{
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if (it->second.id != stream)
            continue; // (a stream dropped meanwhile is over already)
        const DeviceId device = it->first;
        m_streams.erase(it);
        qCWarning(lcSound).noquote() << "the sound of device" << device << "ended:" << why;
        if (m_lost)
            m_lost(device, brokenPeer, why);
        return;
    }
}

} // namespace media
