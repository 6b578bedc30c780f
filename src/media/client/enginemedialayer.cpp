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
#include <utility>
#include <vector>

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

class EngineMediaLayer final : public QObject, public MediaLayer {
public:
    EngineMediaLayer(QString enginePath, EngineDeadlines deadlines)
        : m_deadlines(deadlines)
        , m_program(std::move(enginePath))
        , m_engine(std::make_unique<Engine>(*this, m_program, deadlines.start))
    {
    }

    ~EngineMediaLayer() override
    {
        // Every sound stream ends at once; then what is open is closed and the engine let go.
        // The closes share kClosingBound: an engine that has not answered them by then is
        // killed, as it would be a moment later anyway, and the player's end waits no longer.
        m_sound.dropAll();
        dropSpare();
        if (channel().isOpen() && !process().starting()) {
            const EngineChannel::CallTime closing { Clock::now() + kClosingBound, kClosingBound };
            for (auto &[id, device] : m_devices.all()) {
                if (device.engineId != 0 && channel().isOpen())
                    callEngine(request(Op::Close, device.engineId), closing);
            }
        }
        m_devices.clear();
        stopEngine();
        // The engine posts the notices that the closes ended after answering them, and is
        // no longer read: they are posted here, as every layer does when it goes.
        for (const auto &[token, pending] : m_notices)
            queueNotify(pending, NotifyResult::Aborted);
        // The engines let go are collected as the engines' processes go.
    }

    void prepare() override
    {
        if (!channel().isOpen() && !process().mismatched())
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
        renewSoon();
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
    ErrorCode stop(DeviceId id) override
    {
        const ErrorCode error = command(id, request(Op::Stop));
        if (error == errors::None)
            renewSoon();
        return error;
    }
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
    // One engine program: its process and the channel to it. The serving engine answers
    // what the player asks; a spare is started ahead to take the devices over from one that
    // has grown (renewIfGrown()), and what it tells before then is not the player's; one
    // retired is let go and waits only to be collected.
    struct Engine final : EngineChannel::Listener {
        enum class Role { Serving, Spare, Retired };

        Engine(EngineMediaLayer &owner, const QString &program, milliseconds startBound)
            : layer(owner)
            , process(
                  program, startBound, [this] { layer.giveUpStart(*this); }, [this] { channel.engineEnded(); },
                  [this](const QString &rule) { channel.dropEngine(rule); })
        {
        }

        void stateTold(const engine::State &state) override
        {
            if (role == Role::Serving)
                layer.stateTold(state);
        }
        void noticeTold(const engine::Notice &notice) override
        {
            if (role == Role::Serving)
                layer.noticeTold(notice);
        }
        void coverTold(const engine::Cover &cover) override
        {
            if (role == Role::Serving)
                layer.coverTold(cover);
        }
        void engineLost(ErrorCode why, bool logged) override
        {
            if (role == Role::Serving)
                layer.loseEngine(why, logged);
            else if (role == Role::Spare)
                layer.dropSpare(logged);
        }
        void greetingLate() override
        {
            if (role == Role::Serving)
                layer.greetingLate();
        }
        void greeted() override
        {
            // Not inside the channel's own read: the move waits on this very channel.
            if (role == Role::Spare)
                QMetaObject::invokeMethod(&layer, [owner = &layer] { owner->moveToSpare(); }, Qt::QueuedConnection);
        }

        EngineMediaLayer &layer;
        EngineProcess process;
        EngineChannel channel { *this, process };
        Role role = Role::Serving;
        bool weighed = false; // its first open has been looked at
    };

    EngineProcess &process() { return m_engine->process; }
    EngineChannel &channel() { return m_engine->channel; }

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
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) was dropped: %2; killed").arg(process().pid()).arg(why);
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
                                             .arg(process().pid())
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
    std::optional<Failure> openInEngine(Device &device, Engine *to = nullptr)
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
        // A device moved to a spare brings a buffer only if its cover has not come yet.
        std::shared_ptr<CoverBuffer> coverBuffer;
        if (file->regular && (!to || device.coverBuffer)) {
            QString why;
            coverBuffer = CoverBuffer::make(&why);
            if (!coverBuffer)
                qCWarning(lcEngine).noquote() << "no cover for" << logtext::escaped(device.path) << ":" << why;
        }
        const int passed[] = { file->fd, coverBuffer ? coverBuffer->fd() : -1, file->picture };
        const std::size_t count = file->fd < 0 ? 0 : !coverBuffer ? 1 : file->picture < 0 ? 2 : 3;
        const std::optional<engine::Answer> reply = callEngine(r, time, std::span<const int>(passed, count), to);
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
        if (!to)
            weighFirstOpen(device);
        // A file with sound needs a sound server to play on: without one it is refused now,
        // at the open, rather than seeming to open and then playing nothing. A server still
        // connecting is waited for, but not into the time the close of the refused file
        // needs: an engine that misses its deadline is killed.
        if (device.sound.channels > 0) {
            if (const std::optional<QString> why = m_sound.connect(time.deadline - kCloseShare)) {
                qCWarning(lcEngine).noquote() << "no sound output:" << *why;
                callEngine(request(Op::Close, device.engineId), callTime(m_deadlines.command), {}, to);
                device.engineId = 0;
                return Failure { errors::NoSoundOutput, {} };
            }
        }
        return std::nullopt;
    }

    // A device the engine took with it is opened again where it stood, stopped there; in
    // the serving engine, or in `to`.
    std::optional<Failure> bringBack(Device &device, Engine *to = nullptr)
    {
        const std::int64_t at = positionOf(m_devices.idOf(device), device);
        const std::int64_t length = device.length;
        if (auto failure = openInEngine(device, to))
            return failure;
        if (at <= 0)
            return std::nullopt;
        Request r = request(Op::Seek, device.engineId);
        r.item = std::int32_t(length > 0 && at >= length ? SeekTarget::End : SeekTarget::Position);
        r.value = at;
        const std::optional<engine::Answer> reply = callEngine(r, callTime(m_deadlines.command), {}, to);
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
            channel().tokenIssued(r.notice);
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

    // --- memory back after a big file ---
    //
    // An engine keeps what a big file made it load and grow (a film's demuxer, decoders and
    // their buffers) for as long as it runs. One that has grown well past what a fresh one
    // weighs is replaced where nothing plays: at a stop or a close a spare is started in the
    // background, and once it has greeted the devices move over to it where they stand
    // (moveToSpare()), and the grown one is let go. A play that comes first plays on in the
    // grown one, and the spare is given up; the next stop or close tries again. While a film
    // is open nothing is replaced: a spare that opens it weighs what the grown one does
    // (within a MiB of a small film's 65 MiB, measured), so the film's close is the time.

    // Grown well past: more than half as much again as the reference, and this much more.
    static constexpr std::int64_t kGrownBytes = 20 * 1024 * 1024;
    // What a fresh engine weighs until one has been weighed (its first open was a film's):
    // 24 MiB with an MP3 open, measured on the release build. A build that weighs more (the
    // sanitizers') is replaced once needlessly, and the spare's weight is the figure then.
    static constexpr std::int64_t kFreshBytesUntilWeighed = 24 * 1024 * 1024;

    static bool hasPictures(const Device &device)
    {
        return device.capabilities[std::size_t(CapabilityItem::HasVideo)] != 0;
    }

    // Nothing plays, pauses or owes a notice, and no film is open: the devices stand where
    // a spare can take them, and it would be smaller for it.
    bool idle() const
    {
        if (!m_notices.empty())
            return false;
        return std::all_of(m_devices.all().begin(), m_devices.all().end(),
            [](const auto &entry) { return entry.second.mode == Mode::Stopped && !hasPictures(entry.second); });
    }

    // What a fresh engine weighs: the serving engine's size after its first open, when that
    // is of a sound file (a film loads more than it will ever give back).
    void weighFirstOpen(const Device &device)
    {
        if (std::exchange(m_engine->weighed, true) || device.sound.channels <= 0 || hasPictures(device))
            return;
        weighFresh();
    }

    // The serving engine's size, taken for a fresh one's (after its first open of a sound
    // file, or once it has taken devices over as a spare: no film among them); 0 when it
    // cannot be read.
    std::int64_t weighFresh()
    {
        const std::optional<std::int64_t> bytes = process().residentBytes();
        if (bytes)
            m_freshBytes = m_freshBytes > 0 ? std::min(m_freshBytes, *bytes) : *bytes;
        return bytes.value_or(0);
    }

    // At a stop or a close: looked at once the action is over, so that neither it nor a
    // close as the player ends waits for a spare's start.
    void renewSoon()
    {
        if (std::exchange(m_renewalPosted, true))
            return;
        QMetaObject::invokeMethod(
            this, [this] {
                m_renewalPosted = false;
                renewIfGrown();
            },
            Qt::QueuedConnection);
    }

    // A spare is started for an idle engine that has grown.
    void renewIfGrown()
    {
        std::erase_if(m_retired, [](const std::unique_ptr<Engine> &engine) { return engine->process.done(); });
        if (m_spare || m_sparesRefused || !channel().isOpen() || process().starting() || !idle())
            return;
        const std::int64_t fresh = m_freshBytes > 0 ? m_freshBytes : kFreshBytesUntilWeighed;
        const std::optional<std::int64_t> bytes = process().residentBytes();
        if (!bytes || *bytes <= fresh * 3 / 2 || *bytes <= fresh + kGrownBytes)
            return;
        qCDebug(lcEngine).noquote() << QStringLiteral("the engine (pid %1) has grown to %2 KiB (a fresh one: %3 KiB): a spare is started")
                                           .arg(process().pid())
                                           .arg(*bytes / 1024)
                                           .arg(fresh / 1024);
        m_spare = std::make_unique<Engine>(*this, m_program, m_deadlines.start);
        m_spare->role = Engine::Role::Spare;
        const int fd = m_spare->process.start();
        if (fd < 0) {
            dropSpare();
            return;
        }
        m_spare->channel.open(fd); // one that has gone already is dropped (Engine::engineLost())
    }

    // The spare has greeted: the devices move over to it, each opened there from the file
    // the player hands over and put where it stands, stopped. The waits read the spare
    // only: nothing of the player's runs meanwhile, so what was idle stays idle. Any
    // failure leaves every device with the grown engine, which serves on.
    void moveToSpare()
    {
        if (!m_spare || m_spare->process.starting())
            return;
        if (!channel().isOpen() || process().starting() || !idle()) {
            dropSpare(); // something plays: given up until the next stop or close
            return;
        }
        std::vector<std::pair<DeviceId, Device>> moved;
        for (auto &[id, device] : m_devices.all()) {
            if (device.engineId == 0)
                continue; // lost with an engine before: opened by its next command
            Device copy = device;
            copy.engineId = 0;
            const std::optional<Failure> failure = bringBack(copy, m_spare.get());
            if (!m_spare)
                return; // lost on the way
            if (failure || copy.engineId == 0) {
                qCDebug(lcEngine).noquote() << "the spare engine could not take" << logtext::escaped(device.path) << "over; the grown one serves on";
                dropSpare();
                return;
            }
            moved.emplace_back(id, std::move(copy));
        }
        const std::int64_t grownBytes = process().residentBytes().value_or(0);
        std::unique_ptr<Engine> grown = std::exchange(m_engine, std::move(m_spare));
        m_engine->role = Engine::Role::Serving;
        // One that took devices over weighs what a fresh one does with them open; one that
        // took none is weighed at its first open.
        m_engine->weighed = !moved.empty();
        const std::int64_t spareBytes = moved.empty() ? process().residentBytes().value_or(0) : weighFresh();
        // Where they stand, their length, title and sound are as before: only the engine's
        // own identifiers, and the buffer of a cover still to come, are new.
        for (auto &[id, copy] : moved) {
            Device &device = *m_devices.find(id);
            device.engineId = copy.engineId;
            if (copy.coverBuffer)
                device.coverBuffer = std::move(copy.coverBuffer);
        }
        qCDebug(lcEngine).noquote() << QStringLiteral("the engine (pid %1, %2 KiB) is let go: its %3 devices are in pid %4 (%5 KiB)")
                                           .arg(grown->process.pid())
                                           .arg(grownBytes / 1024)
                                           .arg(moved.size())
                                           .arg(process().pid())
                                           .arg(spareBytes / 1024);
        retire(std::move(grown));
    }

    // Gives the spare up (killed at once; `logged`: why is told already, else how it ended
    // is told when it is collected).
    void dropSpare(bool logged = true)
    {
        if (!m_spare)
            return;
        // The program on disk is another build's now: no spare of it will ever serve.
        m_sparesRefused = m_sparesRefused || m_spare->process.mismatched();
        retire(std::exchange(m_spare, nullptr), logged);
    }

    // Lets an engine that serves no more go, and keeps it until it has been collected.
    // It may be the one whose channel is telling of its loss: not destroyed here.
    void retire(std::unique_ptr<Engine> engine, bool logged = true)
    {
        engine->role = Engine::Role::Retired;
        stopEngine(logged, engine.get());
        // One whose channel was never opened has its process to let go still.
        engine->process.release(logged, {});
        m_retired.push_back(std::move(engine));
    }

    // --- the engine ---

    // Sends a request and waits for its answer until the deadline (see
    // EngineChannel::sendAndWait()), starting the engine first if there is none. Nothing
    // when the engine could not be started, ended, broke the border's rules or missed the
    // deadline; m_lost says which. `to`: a spare, ready, rather than the serving engine.
    std::optional<engine::Answer> callEngine(Request r, EngineChannel::CallTime time, std::span<const int> passed = {}, Engine *to = nullptr)
    {
        if (to)
            return to->channel.sendAndWait(r, time, passed);
        if (process().mismatched()) {
            m_lost = { errors::EngineMismatch, {} };
            return std::nullopt;
        }
        if (!channel().isOpen() && !spawnEngine())
            return std::nullopt;
        if (process().starting() && !awaitGreeting(time.deadline))
            return std::nullopt;
        return channel().sendAndWait(r, time, passed);
    }

    bool awaitGreeting(Clock::time_point deadline)
    {
        // The start has its own, longer bound; an action waits for it only as long as it may,
        // and an engine still getting ready after that is left to go on in the background.
        if (channel().waitForGreeting(std::min(deadline, process().startDeadline())))
            return true;
        if (process().starting() && Clock::now() >= process().startDeadline())
            giveUpStart(*m_engine);
        return false;
    }

    // Starts the engine without waiting for it: its greeting is taken in when it comes.
    bool spawnEngine()
    {
        m_engine->weighed = false;
        const int fd = process().start();
        if (fd < 0) {
            m_lost = { errors::EngineMissing, {} };
            return false;
        }
        return channel().open(fd);
    }

    // --- what the serving engine tells (through Engine) ---

    void stateTold(const engine::State &state)
    {
        if (Device *device = m_devices.findByEngineId(state.device))
            noteWhereItStands(*device, state.standing, false, &state);
    }

    void noticeTold(const engine::Notice &notice)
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

    void coverTold(const engine::Cover &cover)
    {
        if (Device *device = m_devices.findByEngineId(cover.device))
            m_devices.takeCover(*device, cover);
    }

    void greetingLate() { m_lost = { errors::EngineNotStarted, {} }; }

    static void queueNotify(const PendingNotice &pending, NotifyResult result)
    {
        if (!pending.notify.wanted())
            return;
        QMetaObject::invokeMethod(
            pending.notify.context, [handler = pending.notify.handler, id = pending.device, result] { handler(id, result); },
            Qt::QueuedConnection);
    }

    void giveUpStart(Engine &engine)
    {
        qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) did not get ready within %2 ms; killed")
                                             .arg(engine.process.pid())
                                             .arg(engine.process.startBound().count());
        if (&engine == m_spare.get())
            dropSpare();
        else if (&engine == m_engine.get())
            loseEngine(errors::EngineNotStarted, true);
    }

    // The engine crashed, ended or stopped answering: it is killed, every device it held is
    // marked lost where it stood, and every notice still owed is posted as a failure.
    void loseEngine(ErrorCode why, bool logged = false)
    {
        m_lost = { why, {} };
        if (const auto &underWay = channel().underWay(); !logged && why == errors::EngineHung && underWay) {
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) did not answer %2 %3; killed")
                                                 .arg(process().pid())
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

    // Lets the engine go (the serving one unless told): its socket is closed and it is
    // killed; the kernel tells through its pidfd when it has gone, and nothing waits for
    // that. `logged`: the cause is told already; otherwise how it ended is told when it is
    // collected.
    void stopEngine(bool logged = true, Engine *which = nullptr)
    {
        Engine &engine = which ? *which : *m_engine;
        if (!engine.channel.isOpen())
            return;
        const std::optional<EngineChannel::UnderWay> underWay = engine.channel.underWay();
        engine.channel.close();
        const QString context = logged ? QString()
            : underWay ? QStringLiteral(" while %1 was under way (to be answered %2)")
                             .arg(QLatin1String(opName(underWay->op)))
                             .arg(underWay->within())
                       : QStringLiteral(" while nothing was asked of it");
        engine.process.release(logged, context);
    }

    EngineDeadlines m_deadlines;
    QString m_program;
    std::unique_ptr<Engine> m_engine; // the serving one, never null
    std::unique_ptr<Engine> m_spare; // started ahead to take over from a grown one
    std::vector<std::unique_ptr<Engine>> m_retired; // let go, kept until collected
    std::int64_t m_freshBytes = 0; // what a fresh engine weighs with a sound file open; 0: not known yet
    bool m_sparesRefused = false;
    bool m_renewalPosted = false;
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
