/*
 * Stands in for a media layer with no file or sound behind it: device commands such as play and
 * seek are logged, checked against the scripted refusals and then applied to an in-memory model.
 * They share enter(), which logs before it checks, so refused calls and calls on unknown ids show
 * in the log too. Notices and change reports are queued to the event loop, so they reach their
 * handlers only after the call that caused them has returned.
 */
#include "support/scriptedmedialayer.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

using namespace media;

namespace {
// Indexed by the value of media::StatusItem, so the order has to follow that of its enumerators;
// the table below depends on media::CapabilityItem in the same way.
const char *const statusNames[] = { "Length", "Position", "Mode", "TimeFormat", "NumberOfTracks", "TrackPosition" };
const char *const capabilityNames[] = { "CanPlay", "CanRecord", "CanEject", "HasVideo", "DeviceType" };
} // namespace

ScriptedMediaLayer::ScriptedMediaLayer()
    : m_log(std::make_shared<QStringList>())
    , m_watching(std::make_shared<Watching>())
{
}

QStringList ScriptedMediaLayer::commands() const
{
    QStringList out;
    for (const QString &line : *m_log) {
        if (!line.startsWith(QLatin1String("status ")) && !line.startsWith(QLatin1String("capability ")))
            out << line;
    }
    return out;
}

ScriptedMediaLayer::Device *ScriptedMediaLayer::device(DeviceId id)
{
    const auto it = m_devices.find(id);
    return it == m_devices.end() ? nullptr : &it->second;
}

void ScriptedMediaLayer::postNotice(NotifyResult result)
{
    if (!m_notice.wanted())
        return;
    // Handler and id are copied, so a later play() that replaces m_notice does not alter a notice
    // already on its way. m_notice is kept, and a second call posts it again.
    const auto handler = m_notice.handler;
    const DeviceId id = m_noticeDevice;
    QMetaObject::invokeMethod(m_notice.context.data(), [handler, id, result] { handler(id, result); },
                              Qt::QueuedConnection);
}

void ScriptedMediaLayer::finishPlayback()
{
    // Before the first play m_noticeDevice is 0, which no open device has. If the device was
    // closed meanwhile, the model is left alone but the notice is still posted.
    if (Device *d = device(m_noticeDevice)) {
        d->position = d->length;
        d->mode = Mode::Stopped;
        reportChange(m_noticeDevice, changes::Mode);
    }
    postNotice();
}

void ScriptedMediaLayer::reportChange(DeviceId id, unsigned bits)
{
    if (!m_watching->watcher.wanted())
        return;
    unsigned &unreported = m_watching->unreported[id];
    // Bits waiting here mean that a delivery is already queued. A Jump followed by a Mode before
    // the event loop turns posts once, and the watcher gets both bits in one call.
    const bool posted = unreported != 0;
    unreported |= bits;
    if (posted)
        return;
    // The watcher is read when the report is delivered (a newer one gets it); a report
    // that outlives this layer is dropped.
    QMetaObject::invokeMethod(
        m_watching->watcher.context.data(),
        [watching = std::weak_ptr<Watching>(m_watching), id] {
            const std::shared_ptr<Watching> w = watching.lock();
            if (!w)
                return;
            // Cleared before the handler runs, so that a change made by the handler itself queues
            // a new report and is not lost.
            const unsigned all = std::exchange(w->unreported[id], 0);
            if (w->watcher.wanted())
                w->watcher.handler(id, all);
        },
        Qt::QueuedConnection);
}

void ScriptedMediaLayer::setVolume(double volume)
{
    note(QStringLiteral("volume %1").arg(volume));
    mixerVolume(volume);
}

// setVolume() ends here as well, so the volume watcher also hears of changes made through the
// layer.
void ScriptedMediaLayer::mixerVolume(double volume)
{
    volumeNow = volume;
    if (m_volumeWatcher.wanted())
        QMetaObject::invokeMethod(m_volumeWatcher.context, m_volumeWatcher.handler, Qt::QueuedConnection);
}

void ScriptedMediaLayer::note(const QString &line)
{
    // Line and deadline are added together, which keeps deadlines()[i] belonging to line i of the
    // log.
    m_log->append(line);
    m_deadlines.push_back(ActionBudget::deadline());
}

// Refusals are looked up by the bare command name: play(3, 500) logs "play 3 from 500" but is
// refused by an entry for "play". An unknown id is answered first, whatever the refusals say.
ErrorCode ScriptedMediaLayer::enter(const QString &name, DeviceId id, const QString &detail)
{
    QString line = name + QLatin1Char(' ') + QString::number(id);
    if (!detail.isEmpty())
        line += QLatin1Char(' ') + detail;
    note(line);
    if (!device(id))
        return errors::InvalidDevice;
    const auto it = refusals.find(name);
    return it == refusals.end() ? errors::None : it->second;
}

OpenResult ScriptedMediaLayer::open(const QByteArray &localPath)
{
    note(QLatin1String("open ") + QString::fromLocal8Bit(localPath));
    if (openError != errors::None)
        return { openError, 0 };
    // Ids start at 1 and are not used again, so the id of a closed device stays invalid. The
    // device is a copy: changing nextDevice later does not touch it.
    const DeviceId id = ++m_lastId;
    m_devices[id] = nextDevice;
    return { errors::None, id };
}

ErrorCode ScriptedMediaLayer::close(DeviceId id)
{
    // A refused close leaves the device in the model, still open.
    const ErrorCode code = enter(QStringLiteral("close"), id);
    if (code == errors::None)
        m_devices.erase(id);
    return code;
}

Answer ScriptedMediaLayer::capability(DeviceId id, CapabilityItem item)
{
    // Queries do not pass through enter(), so an entry in refusals has no effect on them; only an
    // unknown id gives an error.
    note(QStringLiteral("capability %1 %2").arg(id).arg(QLatin1String(capabilityNames[int(item)])));
    const Device *d = device(id);
    if (!d)
        return { errors::InvalidDevice, 0 };
    switch (item) {
    case CapabilityItem::CanPlay:
        return { errors::None, d->canPlay };
    case CapabilityItem::CanRecord:
        return { errors::None, d->canRecord };
    case CapabilityItem::CanEject:
        return { errors::None, d->canEject };
    case CapabilityItem::HasVideo:
        return { errors::None, d->hasVideo };
    case CapabilityItem::DeviceType:
        return { errors::None, int(d->type) };
    }
    return { errors::Unsupported, 0 };
}

Answer ScriptedMediaLayer::status(DeviceId id, StatusItem item, std::uint32_t track)
{
    QString line = QStringLiteral("status %1 %2").arg(id).arg(QLatin1String(statusNames[int(item)]));
    if (item == StatusItem::TrackPosition)
        line += QLatin1Char(' ') + QString::number(track);
    note(line);
    const Device *d = device(id);
    if (!d)
        return { errors::InvalidDevice, 0 };
    switch (item) {
    case StatusItem::Length:
        return { errors::None, d->length };
    case StatusItem::Position:
        return { errors::None, d->position };
    case StatusItem::Mode:
        return { errors::None, int(d->mode) };
    case StatusItem::TimeFormat:
        return { errors::None, int(d->timeFormat) };
    case StatusItem::NumberOfTracks:
        return { errors::None, std::int64_t(d->trackStarts.size()) };
    case StatusItem::TrackPosition:
        // Tracks count from 1. With three starts, track 3 reads index 2, while 0 and 4 answer
        // NotReady.
        if (track < 1 || track > d->trackStarts.size())
            return { errors::NotReady, 0 };
        return { errors::None, d->trackStarts[track - 1] };
    }
    return { errors::Unsupported, 0 };
}

QString ScriptedMediaLayer::title(DeviceId id)
{
    note(QStringLiteral("title %1").arg(id));
    const Device *d = device(id);
    return d ? d->title : QString();
}

media::TrackTags ScriptedMediaLayer::tags(DeviceId id)
{
    note(QStringLiteral("tags %1").arg(id));
    const Device *d = device(id);
    return d ? d->tags : media::TrackTags();
}

std::optional<media::Picture> ScriptedMediaLayer::cover(DeviceId id)
{
    note(QStringLiteral("cover %1").arg(id));
    const Device *d = device(id);
    return d ? d->cover : std::nullopt;
}

ErrorCode ScriptedMediaLayer::play(DeviceId id, std::optional<std::int64_t> from, Notify notify)
{
    const ErrorCode code = enter(QStringLiteral("play"), id, from ? QStringLiteral("from %1").arg(*from) : QString());
    if (code != errors::None)
        return code;
    Device *d = device(id);
    // Without a start position the device plays on from where it is, and no jump is reported.
    if (from) {
        d->position = *from;
        reportChange(id, changes::Jump);
    }
    d->mode = Mode::Playing;
    // Replaces the notice of an earlier play, resume or record, which is dropped without being
    // called.
    m_notice = std::move(notify);
    m_noticeDevice = id;
    return errors::None;
}

ErrorCode ScriptedMediaLayer::stop(DeviceId id)
{
    const ErrorCode code = enter(QStringLiteral("stop"), id);
    // enter() answers None only for a known id, so device(id) cannot be null here. The position
    // stays where it was.
    if (code == errors::None)
        device(id)->mode = Mode::Stopped;
    return code;
}

ErrorCode ScriptedMediaLayer::pause(DeviceId id)
{
    const ErrorCode code = enter(QStringLiteral("pause"), id);
    if (code == errors::None)
        device(id)->mode = Mode::Paused;
    return code;
}

ErrorCode ScriptedMediaLayer::resume(DeviceId id, Notify notify)
{
    const ErrorCode code = enter(QStringLiteral("resume"), id);
    if (code != errors::None)
        return code;
    device(id)->mode = Mode::Playing;
    m_notice = std::move(notify);
    m_noticeDevice = id;
    return errors::None;
}

ErrorCode ScriptedMediaLayer::seek(DeviceId id, SeekTarget target, std::int64_t position)
{
    const QString detail = target == SeekTarget::Start ? QStringLiteral("start")
        : target == SeekTarget::End                    ? QStringLiteral("end")
                                                       : QStringLiteral("to %1").arg(position);
    const ErrorCode code = enter(QStringLiteral("seek"), id, detail);
    if (code != errors::None)
        return code;
    Device *d = device(id);
    // The position is taken as given, not held within the length as step() does.
    d->position = target == SeekTarget::Start ? 0 : target == SeekTarget::End ? d->length : position;
    // A seek leaves the device stopped even if it was playing; playing on takes another play or
    // resume.
    d->mode = Mode::Stopped;
    reportChange(id, changes::Jump);
    return errors::None;
}

ErrorCode ScriptedMediaLayer::step(DeviceId id, std::int64_t ms, bool reverse)
{
    const ErrorCode code = enter(QStringLiteral("step"), id,
                                 QString::number(ms) + (reverse ? QStringLiteral(" reverse") : QString()));
    if (code != errors::None)
        return code;
    Device *d = device(id);
    // Held within the medium: with a length of 10000, a step of 100 from 9950 ends at 10000, and
    // one of 100 in reverse from 50 ends at 0.
    d->position = std::clamp<std::int64_t>(d->position + (reverse ? -ms : ms), 0, d->length);
    d->mode = Mode::Paused;
    reportChange(id, changes::Jump);
    return errors::None;
}

ErrorCode ScriptedMediaLayer::record(DeviceId id, Notify notify)
{
    const ErrorCode code = enter(QStringLiteral("record"), id);
    if (code != errors::None)
        return code;
    device(id)->mode = Mode::Other;
    m_notice = std::move(notify);
    m_noticeDevice = id;
    return errors::None;
}

ErrorCode ScriptedMediaLayer::openDoor(DeviceId id)
{
    // Only logs and answers; canEject is not looked at, so a test that wants a failure scripts a
    // refusal for "door".
    return enter(QStringLiteral("door"), id);
}

std::optional<QString> ScriptedMediaLayer::errorText(ErrorCode code, DeviceId) const
{
    // A code with no scripted text gives nullopt, which differs from a text scripted as empty.
    const auto it = texts.find(code);
    if (it == texts.end())
        return std::nullopt;
    return it->second;
}
