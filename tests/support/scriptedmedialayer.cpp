#include "support/scriptedmedialayer.h"

#include <QMetaObject>

#include <algorithm>

using namespace media;

namespace {
const char *const statusNames[] = { "Length", "Position", "Mode", "TimeFormat", "NumberOfTracks", "TrackPosition" };
const char *const capabilityNames[] = { "CanPlay", "CanRecord", "CanEject", "HasVideo", "DeviceType" };
} // namespace

ScriptedMediaLayer::ScriptedMediaLayer()
    : m_log(std::make_shared<QStringList>())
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
    const auto handler = m_notice.handler;
    const DeviceId id = m_noticeDevice;
    QMetaObject::invokeMethod(m_notice.context.data(), [handler, id, result] { handler(id, result); },
                              Qt::QueuedConnection);
}

void ScriptedMediaLayer::finishPlayback()
{
    if (Device *d = device(m_noticeDevice)) {
        d->position = d->length;
        d->mode = Mode::Stopped;
    }
    postNotice();
}

ErrorCode ScriptedMediaLayer::enter(const QString &name, DeviceId id, const QString &detail)
{
    QString line = name + QLatin1Char(' ') + QString::number(id);
    if (!detail.isEmpty())
        line += QLatin1Char(' ') + detail;
    m_log->append(line);
    if (!device(id))
        return errors::InvalidDevice;
    const auto it = refusals.find(name);
    return it == refusals.end() ? errors::None : it->second;
}

OpenResult ScriptedMediaLayer::open(const QByteArray &localPath)
{
    m_log->append(QLatin1String("open ") + QString::fromLocal8Bit(localPath));
    if (openError != errors::None)
        return { openError, 0 };
    const DeviceId id = ++m_lastId;
    m_devices[id] = nextDevice;
    return { errors::None, id };
}

ErrorCode ScriptedMediaLayer::close(DeviceId id)
{
    const ErrorCode code = enter(QStringLiteral("close"), id);
    if (code == errors::None)
        m_devices.erase(id);
    return code;
}

Answer ScriptedMediaLayer::capability(DeviceId id, CapabilityItem item)
{
    m_log->append(QStringLiteral("capability %1 %2").arg(id).arg(QLatin1String(capabilityNames[int(item)])));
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
    m_log->append(line);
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
        if (track < 1 || track > d->trackStarts.size())
            return { errors::NotReady, 0 };
        return { errors::None, d->trackStarts[track - 1] };
    }
    return { errors::Unsupported, 0 };
}

QString ScriptedMediaLayer::title(DeviceId id)
{
    m_log->append(QStringLiteral("title %1").arg(id));
    const Device *d = device(id);
    return d ? d->title : QString();
}

ErrorCode ScriptedMediaLayer::play(DeviceId id, std::optional<std::int64_t> from, Notify notify)
{
    const ErrorCode code = enter(QStringLiteral("play"), id, from ? QStringLiteral("from %1").arg(*from) : QString());
    if (code != errors::None)
        return code;
    Device *d = device(id);
    if (from)
        d->position = *from;
    d->mode = Mode::Playing;
    m_notice = std::move(notify);
    m_noticeDevice = id;
    return errors::None;
}

ErrorCode ScriptedMediaLayer::stop(DeviceId id)
{
    const ErrorCode code = enter(QStringLiteral("stop"), id);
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
    d->position = target == SeekTarget::Start ? 0 : target == SeekTarget::End ? d->length : position;
    d->mode = Mode::Stopped;
    return errors::None;
}

ErrorCode ScriptedMediaLayer::step(DeviceId id, std::int64_t ms, bool reverse)
{
    const ErrorCode code = enter(QStringLiteral("step"), id,
                                 QString::number(ms) + (reverse ? QStringLiteral(" reverse") : QString()));
    if (code != errors::None)
        return code;
    Device *d = device(id);
    d->position = std::clamp<std::int64_t>(d->position + (reverse ? -ms : ms), 0, d->length);
    d->mode = Mode::Paused;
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
    return enter(QStringLiteral("door"), id);
}

std::optional<QString> ScriptedMediaLayer::errorText(ErrorCode code, DeviceId) const
{
    const auto it = texts.find(code);
    if (it == texts.end())
        return std::nullopt;
    return it->second;
}
