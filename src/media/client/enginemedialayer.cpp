#include "media/client/enginemedialayer.h"

#include "core/logtext.h"
#include "core/mediaerrortexts.h"
#include "media/border/enginemessages.h"
#include "media/client/devicecache.h"
#include "media/client/enginechannel.h"
#include "media/client/engineprocess.h"
#include "media/client/fileopener.h"
#include "media/client/playwatchdog.h"
#include "media/client/soundstreams.h"
#include "media/ipc/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include <unistd.h>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ipc::Op;
using ipc::Request;

const char kEngineName[] = "tonekasteel-engine";

// What the closes at the layer's end may take together: a working engine answers each in a
// few milliseconds.
constexpr milliseconds kClosingBound { 500 };
// What an action keeps for a close that follows its open, which takes tens of milliseconds.
constexpr milliseconds kCloseShare { 200 };

struct PendingNotice {
    Notify notify;
    DeviceId device = 0; // the player's identifier, which the notice carries
};

class EngineMediaLayer final : public QObject, public MediaLayer, private EngineChannel::Listener {
public:
    EngineMediaLayer(QString enginePath, EngineDeadlines deadlines)
        : m_deadlines(deadlines)
        , m_process(
              std::move(enginePath), deadlines.start, [this] { giveUpStart(); }, [this] { m_channel.engineEnded(); },
              [this](const QString &rule) { m_channel.dropEngine(rule); })
    {
    }

    ~EngineMediaLayer() override
    {
        // Every sound stream ends at once; then what is open is closed and the engine let go.
        // The closes share kClosingBound: an engine that has not answered them by then is
        // killed, as it would be a moment later anyway, and the player's end waits no longer.
        m_sound.dropAll();
        if (m_channel.isOpen() && !m_process.starting()) {
            const EngineChannel::CallTime closing { Clock::now() + kClosingBound, kClosingBound };
            for (auto &[id, device] : m_devices.all()) {
                if (device.engineId != 0 && m_channel.isOpen())
                    callEngine(request(Op::Close, device.engineId), closing);
            }
        }
        m_devices.clear();
        stopEngine();
        // The engine posts the notices that the closes ended after answering them, and is
        // no longer read: they are posted here, as every layer does when it goes.
        for (const auto &[token, pending] : m_notices)
            queueNotify(pending, NotifyResult::Aborted);
        // The engines let go are collected as m_process goes.
    }

    void prepare() override
    {
        if (!m_channel.isOpen() && !m_process.mismatched())
            spawnEngine();
        m_sound.prepare();
    }

    OpenResult open(const QByteArray &localPath) override
    {
        const DeviceId id = m_devices.freeId();
        if (id == 0)
            return { recordFailure(0, { errors::TooManyDevices, {} }), 0 };
        Device device;
        device.path = localPath;
        if (const std::optional<Failure> failure = openInEngine(device)) {
            // The name and the engine's words are the file's maker's: escaped for the log.
            qCWarning(lcEngine).noquote() << "open of" << logtext::escaped(localPath) << "refused:"
                                          << logtext::escaped(failure->text.isEmpty() ? standardErrorText(failure->code).value_or(QString()) : failure->text)
                                          << QStringLiteral("(code %1)").arg(failure->code);
            return { recordFailure(0, *failure), 0 };
        }
        m_devices.add(id, std::move(device));
        m_words.forget(id);
        return { errors::None, id };
    }

    ErrorCode close(DeviceId id) override
    {
        Device *device = m_devices.find(id);
        if (!device)
            return errors::InvalidDevice;
        m_sound.drop(id);
        if (device->engineId != 0) {
            const std::optional<engine::Answer> reply = callEngine(request(Op::Close, device->engineId), callTime(m_deadlines.command));
            // A refusal leaves the device open. An engine lost on the way took the device with it.
            if (reply && reply->error != errors::None)
                return recordFailure(id, { reply->error, reply->text });
        }
        m_devices.remove(id);
        m_words.forget(id);
        m_watchdog.arm();
        return errors::None;
    }

    Answer capability(DeviceId id, CapabilityItem item) override
    {
        Device *device = find(id);
        if (!device)
            return { errors::InvalidDevice, 0 };
        // What a file can do does not change while it is open: the engine told it at the open.
        const auto index = std::size_t(item);
        if (index >= device->capabilities.size())
            return { errors::Unsupported, 0 };
        return { errors::None, device->capabilities[index] };
    }

    // From what the engine last told: no round trip, and the same answers while it is lost.
    Answer status(DeviceId id, StatusItem item, std::uint32_t track) override
    {
        Device *device = find(id);
        if (!device)
            return { errors::InvalidDevice, 0 };
        switch (item) {
        case StatusItem::Length:
            return { errors::None, device->length };
        case StatusItem::Position:
            return { errors::None, positionOf(id, *device) };
        case StatusItem::Mode:
            return { errors::None, std::int64_t(device->mode) };
        case StatusItem::TimeFormat:
            return { errors::None, std::int64_t(TimeFormat::Milliseconds) };
        case StatusItem::NumberOfTracks:
            return { errors::None, 1 };
        case StatusItem::TrackPosition:
            if (track != 1)
                return { recordFailure(id, { errors::NotReady, QStringLiteral("The file holds one track only") }), 0 };
            return { errors::None, 0 };
        }
        return { errors::Unsupported, 0 };
    }

    QString title(DeviceId id) override
    {
        Device *device = find(id);
        return device ? device->title : QString();
    }

    TrackTags tags(DeviceId id) override
    {
        Device *device = find(id);
        return device ? device->tags : TrackTags();
    }

    std::optional<Picture> cover(DeviceId id) override
    {
        Device *device = find(id);
        return device ? device->cover : std::nullopt;
    }

    ErrorCode play(DeviceId id, std::optional<std::int64_t> from, Notify notify) override
    {
        Request r = request(Op::Play);
        r.hasValue = from.has_value();
        r.value = from.value_or(0);
        return command(id, r, std::move(notify));
    }
    ErrorCode stop(DeviceId id) override { return command(id, request(Op::Stop)); }
    ErrorCode pause(DeviceId id) override { return command(id, request(Op::Pause)); }
    ErrorCode resume(DeviceId id, Notify notify) override { return command(id, request(Op::Resume), std::move(notify)); }
    ErrorCode seek(DeviceId id, SeekTarget target, std::int64_t position) override
    {
        Request r = request(Op::Seek);
        r.item = std::int32_t(target);
        r.value = position;
        return command(id, r);
    }
    ErrorCode step(DeviceId id, std::int64_t ms, bool reverse) override
    {
        Request r = request(Op::Step);
        r.value = ms;
        r.reverse = reverse;
        return command(id, r);
    }
    ErrorCode record(DeviceId id, Notify notify) override { return command(id, request(Op::Record), std::move(notify)); }
    ErrorCode openDoor(DeviceId id) override { return command(id, request(Op::Door)); }

    void watch(Watcher watcher) override { m_devices.watch(std::move(watcher)); }

    // The sound streams carry the volume: it is theirs at the sound server.
    std::optional<double> volume() const override { return m_sound.volume(); }
    void setVolume(double volume) override { m_sound.setVolume(volume); }
    void watchVolume(VolumeWatcher watcher) override { m_sound.watchVolume(std::move(watcher)); }

    std::optional<QString> errorText(ErrorCode code, DeviceId id) const override
    {
        return m_words.text(code, id);
    }
    FailureCause cause(ErrorCode code, DeviceId id) const override { return m_words.cause(code, id); }

private:
    Request request(Op op, DeviceId engineId = 0)
    {
        Request r;
        r.serial = ++m_serial;
        r.op = op;
        r.device = engineId;
        return r;
    }

    Device *find(DeviceId id) { return m_devices.find(id); }

    ErrorCode recordFailure(DeviceId id, Failure failure) { return m_words.keep(id, std::move(failure)); }

    // A call's deadline: its own bound, cut to what the user action under way has left.
    static EngineChannel::CallTime callTime(milliseconds bound)
    {
        const Clock::time_point own = Clock::now() + bound;
        const std::optional<Clock::time_point> action = ActionBudget::deadline();
        return { action ? std::min(own, *action) : own, bound };
    }

    // --- where the devices stand ---

    // Takes in where a device stands (see DeviceCache::noteWhereItStands()). A device that
    // stopped playing by itself (the end, an error) is silenced: what the sink wrote after
    // the end is not played. (A word that comes while a play is under way is older than the
    // play.)
    void noteWhereItStands(Device &device, const engine::Standing &word, bool jumped = false, const engine::State *state = nullptr)
    {
        const DeviceId id = m_devices.idOf(device);
        const DeviceCache::Noted noted = m_devices.noteWhereItStands(device, word, jumped, state);
        if (!noted.told)
            return;
        if (noted.stoppedPlaying && m_startingSound != id)
            m_sound.drop(id);
        m_watchdog.arm();
    }

    std::int64_t positionOf(DeviceId id, const Device &device) const { return m_devices.positionOf(id, device); }

    // --- the sound output ---

    // A device's stream ended by itself while it played.
    void soundLost(DeviceId id, bool brokenPeer, const QString &why)
    {
        Device *device = find(id);
        if (!device || device->engineId == 0)
            return;
        if (brokenPeer) {
            // Only an engine that something has taken over uses its ring so: the rule it
            // broke is named as the border names its own.
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) was dropped: %2; killed").arg(m_process.pid()).arg(why);
            recordFailure(id, { errors::EngineCrashed, {} });
            loseEngine(errors::EngineCrashed, /*logged*/ true);
            return;
        }
        // The sound server went away: the play ends in failure, and the next play finds out
        // whether it is back.
        for (auto it = m_notices.begin(); it != m_notices.end();) {
            if (it->second.device == id) {
                queueNotify(it->second, NotifyResult::Failure);
                it = m_notices.erase(it);
            } else {
                ++it;
            }
        }
        command(id, request(Op::Stop));
        recordFailure(id, { errors::NoSoundOutput, {} });
    }

    // The watchdog found a playing device standing still: the engine is replaced.
    void playStalled(DeviceId id, bool output)
    {
        const Device *device = find(id);
        if (!device)
            return;
        const Failure why = output ? Failure { errors::NoSoundOutput, {} } : Failure { errors::EngineHung, {} };
        qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) played %2 but its position stood still at %3 ms for %4 ms (%5); killed")
                                             .arg(m_process.pid())
                                             .arg(logtext::escaped(device->path))
                                             .arg(positionOf(id, *device))
                                             .arg(m_watchdog.stall().count())
                                             .arg(output ? QStringLiteral("the sound output took no sound") : QStringLiteral("the decoding stood still"));
        recordFailure(id, why);
        loseEngine(why.code, /*logged*/ true);
    }

    // --- opening ---

    // Opens the device's file in the engine (starting one if needed) and learns what the
    // player answers for it from then on.
    std::optional<Failure> openInEngine(Device &device)
    {
        const EngineChannel::CallTime time = callTime(m_deadlines.open);
        Request r = request(Op::Open);
        r.path = device.path;
        // The engine may not open the user's files: the player opens the file (it has the
        // user's authority) and hands it over. A file the player cannot open goes by name,
        // and the engine's refusal then says why.
        const std::optional<FileOpener::Opened> file = FileOpener::open(device.path, time.deadline);
        if (!file) {
            qCWarning(lcEngine).noquote() << "the file" << logtext::escaped(device.path) << "did not open in time";
            return Failure { errors::OpenTimedOut, {} };
        }
        // What the user may not read is refused here: the engine would only be refused too,
        // by its confinement, and could not tell why.
        if (file->fd < 0 && (file->error == EACCES || file->error == EPERM)) {
            qCWarning(lcEngine).noquote() << "the file" << logtext::escaped(device.path) << "may not be read:" << std::strerror(file->error);
            return Failure { errors::FileRefused, QString::fromLocal8Bit(std::strerror(file->error)), { Cause::NoPermission, {} } };
        }
        // A file that opened brings the buffer its cover comes back in, and the picture
        // beside it if there is one: the engine decodes what it finds.
        std::shared_ptr<CoverBuffer> coverBuffer;
        if (file->regular) {
            QString why;
            coverBuffer = CoverBuffer::make(&why);
            if (!coverBuffer)
                qCWarning(lcEngine).noquote() << "no cover for" << logtext::escaped(device.path) << ":" << why;
        }
        const int passed[] = { file->fd, coverBuffer ? coverBuffer->fd() : -1, file->picture };
        const std::size_t count = file->fd < 0 ? 0 : !coverBuffer ? 1 : file->picture < 0 ? 2 : 3;
        const std::optional<engine::Answer> reply = callEngine(r, time, std::span<const int>(passed, count));
        for (int fd : { file->fd, file->picture }) {
            if (fd >= 0)
                ::close(fd);
        }
        if (!reply)
            return m_lost;
        if (reply->error != errors::None)
            return Failure { reply->error, reply->text, reply->cause };
        // The answer carries what the player is asked at once, and answers while the engine is lost.
        device.engineId = reply->device;
        device.length = reply->standing.length;
        device.capabilities = reply->capabilities;
        device.title = reply->text;
        device.tags = reply->tags;
        device.sound = reply->sound;
        device.coverBuffer = std::move(coverBuffer);
        noteWhereItStands(device, reply->standing);
        // A file with sound needs a sound server to play on: without one it is refused now,
        // at the open, rather than seeming to open and then playing nothing. A server still
        // connecting is waited for, but not into the time the close of the refused file
        // needs: an engine that misses its deadline is killed.
        if (device.sound.channels > 0) {
            if (const std::optional<QString> why = m_sound.connect(time.deadline - kCloseShare)) {
                qCWarning(lcEngine).noquote() << "no sound output:" << *why;
                callEngine(request(Op::Close, device.engineId), callTime(m_deadlines.command));
                device.engineId = 0;
                return Failure { errors::NoSoundOutput, {} };
            }
        }
        return std::nullopt;
    }

    // A device the engine took with it is opened again where it stood, stopped there.
    std::optional<Failure> bringBack(Device &device)
    {
        const std::int64_t at = positionOf(m_devices.idOf(device), device);
        const std::int64_t length = device.length;
        if (auto failure = openInEngine(device))
            return failure;
        if (at <= 0)
            return std::nullopt;
        Request r = request(Op::Seek, device.engineId);
        r.item = std::int32_t(length > 0 && at >= length ? SeekTarget::End : SeekTarget::Position);
        r.value = at;
        const std::optional<engine::Answer> reply = callEngine(r, callTime(m_deadlines.command));
        if (!reply)
            return m_lost;
        noteWhereItStands(device, reply->standing);
        return std::nullopt;
    }

    ErrorCode command(DeviceId id, Request r, Notify notify = {})
    {
        Device *device = find(id);
        if (!device)
            return errors::InvalidDevice;
        if (device->engineId == 0) {
            if (const std::optional<Failure> failure = bringBack(*device))
                return recordFailure(id, *failure);
        }
        r.device = device->engineId;
        // A play or resume starts a stream of its own at the sound server, at once, while the
        // engine starts decoding into its ring; every other command silences the device first.
        std::optional<SoundStreams::Ring> ring;
        if (r.op == Op::Play || r.op == Op::Resume) {
            if (device->sound.channels > 0) {
                QString why;
                ring = m_sound.start(id, device->sound, device->mediaName(), callTime(m_deadlines.command).deadline, &why);
                if (!ring) {
                    qCWarning(lcEngine).noquote() << "no sound output for" << logtext::escaped(device->path) << ":" << why;
                    return recordFailure(id, { errors::NoSoundOutput, {} });
                }
            }
        } else {
            m_sound.drop(id);
        }
        if (notify.wanted()) {
            r.notice = ++m_lastToken == 0 ? ++m_lastToken : m_lastToken;
            m_channel.tokenIssued(r.notice);
            m_notices.emplace(r.notice, PendingNotice { std::move(notify), id });
        }
        const int ringFds[3] = { ring ? ring->memory : -1, ring ? ring->data : -1, ring ? ring->space : -1 };
        m_startingSound = ring ? id : 0;
        const std::optional<engine::Answer> reply = callEngine(r, callTime(m_deadlines.command), ring ? std::span<const int>(ringFds) : std::span<const int>());
        m_startingSound = 0;
        if (ring) {
            for (int fd : ringFds)
                ::close(fd);
        }
        if (!reply) // the engine was lost: the notice has been posted as a failure
            return recordFailure(id, m_lost);
        if (reply->error != errors::None) {
            m_sound.drop(id);
            recordFailure(id, { reply->error, reply->text, reply->cause });
            if (r.notice)
                m_notices.erase(r.notice); // a refused command owes no notice
        }
        const bool moves = r.op == Op::Seek || r.op == Op::Step || (r.op == Op::Play && r.hasValue);
        if (Device *still = find(id)) {
            if (ring) {
                // The engine's answer tells where the new stream's sound begins.
                still->soundFrom = reply->standing.position;
                still->lastHeard = reply->standing.position;
                still->lastLooked = std::chrono::steady_clock::now();
                still->shown = reply->standing.position;
            }
            noteWhereItStands(*still, reply->standing, moves);
            if (ring && still->mode != Mode::Playing)
                m_sound.drop(id); // over as it began (it stood at the end)
        }
        return reply->error;
    }

    // --- the engine ---

    // Sends a request and waits for its answer until the deadline (see
    // EngineChannel::sendAndWait()), starting the engine first if there is none. Nothing
    // when the engine could not be started, ended, broke the border's rules or missed the
    // deadline; m_lost says which.
    std::optional<engine::Answer> callEngine(Request r, EngineChannel::CallTime time, std::span<const int> passed = {})
    {
        if (m_process.mismatched()) {
            m_lost = { errors::EngineMismatch, {} };
            return std::nullopt;
        }
        if (!m_channel.isOpen() && !spawnEngine())
            return std::nullopt;
        if (m_process.starting() && !awaitGreeting(time.deadline))
            return std::nullopt;
        return m_channel.sendAndWait(r, time, passed);
    }

    bool awaitGreeting(Clock::time_point deadline)
    {
        // The start has its own, longer bound; an action waits for it only as long as it may,
        // and an engine still getting ready after that is left to go on in the background.
        if (m_channel.waitForGreeting(std::min(deadline, m_process.startDeadline())))
            return true;
        if (m_process.starting() && Clock::now() >= m_process.startDeadline())
            giveUpStart();
        return false;
    }

    // Starts the engine without waiting for it: its greeting is taken in when it comes.
    bool spawnEngine()
    {
        const int fd = m_process.start();
        if (fd < 0) {
            m_lost = { errors::EngineMissing, {} };
            return false;
        }
        return m_channel.open(fd);
    }

    // --- what the engine tells (EngineChannel::Listener) ---

    void stateTold(const engine::State &state) override
    {
        if (Device *device = m_devices.findByEngineId(state.device))
            noteWhereItStands(*device, state.standing, false, &state);
    }

    void noticeTold(const engine::Notice &notice) override
    {
        // A notice the player stopped waiting for (it gave the play up as its sound was lost).
        const auto it = m_notices.find(notice.token);
        if (it == m_notices.end())
            return;
        // Where the device stands after the end comes with it: whoever the notice runs reads that.
        if (Device *device = find(it->second.device); device && device->engineId != 0)
            noteWhereItStands(*device, notice.standing);
        queueNotify(it->second, notice.result);
        m_notices.erase(it);
    }

    void coverTold(const engine::Cover &cover) override
    {
        if (Device *device = m_devices.findByEngineId(cover.device))
            m_devices.takeCover(*device, cover);
    }

    void engineLost(ErrorCode why, bool logged) override { loseEngine(why, logged); }

    void greetingLate() override { m_lost = { errors::EngineNotStarted, {} }; }

    static void queueNotify(const PendingNotice &pending, NotifyResult result)
    {
        if (!pending.notify.wanted())
            return;
        QMetaObject::invokeMethod(
            pending.notify.context, [handler = pending.notify.handler, id = pending.device, result] { handler(id, result); },
            Qt::QueuedConnection);
    }

    void giveUpStart()
    {
        qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) did not get ready within %2 ms; killed")
                                             .arg(m_process.pid())
                                             .arg(m_process.startBound().count());
        loseEngine(errors::EngineNotStarted, true);
    }

    // The engine crashed, ended or stopped answering: it is killed, every device it held is
    // marked lost where it stood, and every notice still owed is posted as a failure.
    void loseEngine(ErrorCode why, bool logged = false)
    {
        m_lost = { why, {} };
        if (const auto &underWay = m_channel.underWay(); !logged && why == errors::EngineHung && underWay) {
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) did not answer %2 %3; killed")
                                                 .arg(m_process.pid())
                                                 .arg(QLatin1String(opName(underWay->op)))
                                                 .arg(underWay->within());
            logged = true;
        }
        stopEngine(logged);
        m_devices.markAllLost();
        m_sound.dropAll(); // their rings are the lost engine's
        m_watchdog.stop();
        const auto owed = std::exchange(m_notices, {});
        for (const auto &[token, pending] : owed)
            queueNotify(pending, NotifyResult::Failure);
    }

    // Lets the engine go: its socket is closed and it is killed; the kernel tells through
    // its pidfd when it has gone, and nothing waits for that. `logged`: the cause is told
    // already; otherwise how it ended is told when it is collected.
    void stopEngine(bool logged = true)
    {
        if (!m_channel.isOpen())
            return;
        const std::optional<EngineChannel::UnderWay> underWay = m_channel.underWay();
        m_channel.close();
        const QString context = logged ? QString()
            : underWay ? QStringLiteral(" while %1 was under way (to be answered %2)")
                             .arg(QLatin1String(opName(underWay->op)))
                             .arg(underWay->within())
                       : QStringLiteral(" while nothing was asked of it");
        m_process.release(logged, context);
    }

    EngineDeadlines m_deadlines;
    EngineProcess m_process;
    EngineChannel m_channel { *this, m_process };
    Failure m_lost; // why the last call found no engine
    std::uint32_t m_serial = 0;
    std::uint32_t m_lastToken = 0;
    std::map<std::uint32_t, PendingNotice> m_notices;
    FailureWords m_words;
    SoundStreams m_sound { [this](DeviceId id, bool brokenPeer, const QString &why) { soundLost(id, brokenPeer, why); } };
    DeviceCache m_devices { [this](DeviceId id) { return m_sound.heardMs(id); } };
    PlayWatchdog m_watchdog { m_devices, m_sound, m_deadlines.stall, [this](DeviceId id, bool output) { playStalled(id, output); } };
    DeviceId m_startingSound = 0; // the device whose play or resume is under way with a new stream
};

} // namespace

std::unique_ptr<MediaLayer> createEngineMediaLayer(const QString &enginePath, EngineDeadlines deadlines)
{
    return std::make_unique<EngineMediaLayer>(enginePath, deadlines);
}

QString findEngineProgram()
{
    // TK_ENGINE_FROM_PLAYER is the build's install folders put one against the other: the
    // path from the player's folder to the engine's in any installed tree.
    const QDir here(QCoreApplication::applicationDirPath());
    const QDir installed(here.filePath(QStringLiteral(TK_ENGINE_FROM_PLAYER)));
    for (const QString &candidate :
        { here.filePath(QLatin1String(kEngineName)),
            installed.filePath(QLatin1String(kEngineName)) }) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return {};
}

} // namespace media
