#include "media/gst/gstdevice.h"

#include "media/gst/gstdeviceparts.h"

#include <QMetaObject>
#include <QSocketNotifier> // (the bus's notifier goes with the device)

#include <algorithm>

// The device's lifetime and the commands it takes. The pipeline, the bus, the sound output
// and the length each have a file of their own (see gstdevice.h).
namespace media::gst {

namespace {

void postNotice(const Notify &notify, DeviceId id, NotifyResult result)
{
    if (!notify.wanted())
        return;
    QMetaObject::invokeMethod(
        notify.context, [handler = notify.handler, id, result] { handler(id, result); },
        Qt::QueuedConnection);
}

} // namespace

Device::Device(DeviceId id)
    : m_id(id)
{
}

Device::~Device()
{
    close();
}

Outcome Device::open(const QByteArray &localPath, Descriptor file)
{
    // Only a regular file reaches the engine: a named pipe would block its reader until a
    // writer comes, a device never ends, and opening some devices does things.
    m_file = std::move(file);
    struct stat info {};
    if (m_file && ::fstat(m_file.get(), &info) != 0)
        return failure(errors::NotRegularFile);
    if (auto refusal = m_file ? notARegularFileMode(info.st_mode) : std::nullopt)
        return failure(errors::NotRegularFile, refusal);
    if (auto refusal = m_file ? std::nullopt : notARegularFile(localPath))
        return failure(errors::NotRegularFile, refusal);
    // gst_filename_to_uri takes a relative path against the working directory: so does
    // the rebuild after an error, whatever the working directory is by then.
    m_path = localPath;
    if (StringHandle absolute { g_canonicalize_filename(localPath.constData(), nullptr) })
        m_path = QByteArray(absolute.get());
    m_openedSize = m_file ? std::int64_t(info.st_size) : fileSize(m_path, m_file);
    return build();
}

void Device::close()
{
    finishNotice(NotifyResult::Aborted);
    teardown();
}

Outcome Device::changeState(GstState state)
{
    GstStateChangeReturn result = gst_element_set_state(m_playbin.get(), state);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait));
    if (result == GST_STATE_CHANGE_FAILURE) {
        readBus(); // picks up the engine's own reason
        return failure(errors::CommandFailed, m_playbackError);
    }
    return std::nullopt;
}

Outcome Device::seekPipeline(std::int64_t ms)
{
    if (m_released) {
        // The place is kept until the pipeline comes back to play.
        m_lastPositionMs = ms;
        return std::nullopt;
    }
    if (!gst_element_seek_simple(m_playbin.get(), GST_FORMAT_TIME,
            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), toNs(ms)))
        return failure(errors::SeekRefused);
    // A flushing seek in PAUSED prerolls again; wait for it so the position reads true.
    if (gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait)) == GST_STATE_CHANGE_FAILURE)
        return failure(errors::SeekRefused);
    m_lastPositionMs = ms;
    return std::nullopt;
}

void Device::haltPlayback(NotifyResult result)
{
    if (m_mode == Mode::Playing) {
        positionMs(); // keep the last place in case the engine forgets it on the way
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait));
        // An end heard before the halt may still wait on the bus, unread: taken now, it
        // ends this play (heard to its end) instead of whatever the command starts next.
        readBus();
    }
    finishNotice(result);
}

Outcome Device::startPlaying(Notify notify)
{
    finishNotice(NotifyResult::Superseded);
    if (auto refusal = rebuildIfBroken())
        return refusal;
    m_pending = std::move(notify);
    if (m_atEnd) {
        // Nothing is left to play: the play is over as soon as it starts.
        m_mode = Mode::Stopped;
        finishNotice(NotifyResult::Successful);
        return std::nullopt;
    }
    m_playbackError.reset();
    if (auto error = takeNextRing()) {
        m_pending = {};
        m_mode = Mode::Stopped;
        return error;
    }
    if (auto error = reacquireOutput()) {
        m_pending = {};
        m_mode = Mode::Stopped;
        return error;
    }
    if (auto error = changeState(GST_STATE_PLAYING)) {
        m_pending = {};
        m_mode = Mode::Stopped;
        return error;
    }
    m_mode = Mode::Playing;
    return std::nullopt;
}

Outcome Device::play(std::optional<std::int64_t> from, Notify notify)
{
    if (from) {
        haltPlayback(NotifyResult::Superseded);
        if (auto error = (*from >= lengthMs() && m_lengthMs >= 0) ? seekToEnd() : seekTo(*from))
            return error;
    }
    return startPlaying(std::move(notify));
}

Outcome Device::stop()
{
    haltPlayback(NotifyResult::Aborted);
    releaseOutput();
    m_mode = Mode::Stopped;
    return std::nullopt;
}

Outcome Device::pause()
{
    if (m_mode == Mode::Stopped)
        return Failure { errors::NotReady, QStringLiteral("The device is not playing") };
    haltPlayback(NotifyResult::Aborted);
    if (m_mode == Mode::Stopped) // it came to its end before the pause
        return Failure { errors::NotReady, QStringLiteral("The device is not playing") };
    // Paused, as stopped, the device holds no stream at the server: resuming starts one
    // afresh from the place kept, which is as quick as uncorking and leaves no stream
    // standing corked (the sound server would keep working to its latency meanwhile).
    releaseOutput();
    m_mode = Mode::Paused;
    return std::nullopt;
}

Outcome Device::resume(Notify notify)
{
    if (m_mode != Mode::Paused)
        return Failure { errors::NotReady, QStringLiteral("The device is not paused") };
    return startPlaying(std::move(notify));
}

Outcome Device::seekTo(std::int64_t ms)
{
    haltPlayback(NotifyResult::Aborted);
    if (auto refusal = rebuildIfBroken())
        return refusal;
    releaseOutput();
    m_mode = Mode::Stopped;
    m_atEnd = false;
    return seekPipeline(std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(lengthMs(), 0)));
}

Outcome Device::seekToEnd()
{
    haltPlayback(NotifyResult::Aborted);
    if (auto refusal = rebuildIfBroken())
        return refusal;
    releaseOutput();
    m_mode = Mode::Stopped;
    auto error = seekPipeline(lengthMs());
    m_atEnd = true;
    return error;
}

Outcome Device::step(std::int64_t ms, bool reverse)
{
    // A step moves by a number of time units (milliseconds) and leaves the picture
    // standing there, as a paused film.
    const std::int64_t from = positionMs();
    const std::int64_t to = reverse ? from - ms : from + ms;
    auto error = to >= lengthMs() ? seekToEnd() : seekTo(to);
    m_mode = Mode::Paused;
    return error;
}

void Device::finishNotice(NotifyResult result)
{
    if (!m_pending.wanted()) {
        m_pending = {};
        return;
    }
    postNotice(m_pending, m_id, result);
    m_pending = {};
}

} // namespace media::gst
