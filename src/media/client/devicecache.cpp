#include "media/client/devicecache.h"

#include "core/mediaerrortexts.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cstdlib>

namespace media {

namespace {

using std::chrono::milliseconds;

// Between two words from the engine a playing device's position is reckoned on from the
// last, for at most this long: an engine that has stopped telling does not make it run on.
constexpr milliseconds kReckonAhead { 2 * ipc::kStateIntervalMs };
// A position told while playing that lies this far from the reckoned one moved by a jump.
constexpr std::int64_t kJumpMs = 1000;

} // namespace

QString Device::mediaName() const
{
    if (title.isEmpty())
        return QFileInfo(QFile::decodeName(path)).fileName();
    if (tags.artists.isEmpty())
        return title;
    return tags.artists.join(QStringLiteral(", ")) + QStringLiteral(" - ") + title;
}

std::int64_t Device::positionNow() const
{
    if (mode != Mode::Playing)
        return position;
    std::int64_t now = position;
    if (advancing) {
        const auto played = std::min(std::chrono::duration_cast<milliseconds>(Clock::now() - since), kReckonAhead);
        now = length > 0 ? std::min(position + played.count(), length) : position + played.count();
    }
    shown = std::max(shown, now);
    return shown;
}

DeviceCache::DeviceCache(HeardMs heard)
    : m_heard(std::move(heard))
{
}

DeviceId DeviceCache::freeId()
{
    return nextDeviceId(m_lastId, [this](DeviceId id) { return m_devices.count(id) != 0; });
}

Device *DeviceCache::find(DeviceId id)
{
    const auto it = m_devices.find(id);
    return it == m_devices.end() ? nullptr : &it->second;
}

Device *DeviceCache::findByEngineId(DeviceId engineId)
{
    for (auto &[id, device] : m_devices) {
        if (device.engineId == engineId)
            return &device;
    }
    return nullptr;
}

DeviceId DeviceCache::idOf(const Device &device) const
{
    for (const auto &[id, known] : m_devices) {
        if (&known == &device)
            return id;
    }
    return 0;
}

std::int64_t DeviceCache::positionOf(DeviceId id, const Device &device) const
{
    if (device.mode == Mode::Playing && device.engineId != 0) {
        if (const std::optional<std::int64_t> heard = m_heard(id)) {
            std::int64_t now = device.soundFrom + *heard;
            if (device.length > 0)
                now = std::min(now, device.length);
            device.shown = std::max(device.shown, now);
            return device.shown;
        }
    }
    return device.positionNow();
}

DeviceCache::Noted DeviceCache::noteWhereItStands(Device &device, const engine::Standing &word, bool jumped, const engine::State *state)
{
    if (!word.mode)
        return {};
    const Clock::time_point now = Clock::now();
    const Mode mode = *word.mode;
    const DeviceId id = idOf(device);
    const std::int64_t reckoned = positionOf(id, device);
    unsigned changed = 0;
    if (mode != device.mode)
        changed |= changes::Mode;
    if (word.length != device.length && (word.length > 0 || device.length == 0))
        changed |= changes::Length;
    if (word.position != reckoned && (jumped || std::abs(word.position - reckoned) > kJumpMs))
        changed |= changes::Jump;
    const bool wasPlaying = device.mode == Mode::Playing;
    if (changed & changes::Jump || mode != Mode::Playing || !wasPlaying)
        device.shown = word.position;
    // Reckoned on only once two words have found it moving: a stream takes a while to
    // start, and reckoning on from the play itself would run ahead of the sound, to be
    // taken back by the place the pause or stop then reports.
    device.advancing = mode == Mode::Playing && wasPlaying && word.position > device.position;
    if (mode == Mode::Playing && (!wasPlaying || word.position != device.position))
        device.lastMoved = now;
    device.mode = mode;
    device.position = word.position;
    device.since = now;
    device.outputStalled = state && state->outputStalled;
    if (changed & changes::Length)
        device.length = word.length;
    if (state && (state->title != device.title || state->tags != device.tags)) {
        device.title = state->title;
        device.tags = state->tags;
        changed |= changes::Title;
    }
    if (changed)
        notifyWatcher(id, changed);
    return { true, wasPlaying && mode != Mode::Playing };
}

void DeviceCache::takeCover(Device &device, const engine::Cover &cover)
{
    // One cover for each open: a second word finds no buffer.
    if (!device.coverBuffer)
        return;
    device.cover = device.coverBuffer->take(cover);
    device.coverBuffer.reset();
    if (device.cover)
        notifyWatcher(idOf(device), changes::Cover);
}

void DeviceCache::markAllLost()
{
    for (auto &[id, device] : m_devices) {
        if (device.engineId == 0)
            continue;
        const Mode was = device.mode;
        device.position = positionOf(id, device);
        device.mode = Mode::Stopped;
        device.advancing = false;
        device.since = Clock::now();
        device.engineId = 0;
        if (was != Mode::Stopped)
            notifyWatcher(id, changes::Mode);
    }
}

void DeviceCache::notifyWatcher(DeviceId id, unsigned changed) const
{
    if (id == 0 || !m_watcher.wanted())
        return;
    QMetaObject::invokeMethod(
        m_watcher.context, [handler = m_watcher.handler, id, changed] { handler(id, changed); }, Qt::QueuedConnection);
}

} // namespace media
