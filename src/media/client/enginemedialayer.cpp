#include "media/client/enginemedialayer.h"

#include "core/logtext.h"
#include "core/mediaerrortexts.h"
#include "media/client/engineenvironment.h"
#include "media/client/enginelines.h"
#include "media/client/enginemessages.h"
#include "media/client/devicecache.h"
#include "media/client/engineprocess.h"
#include "media/client/fileopener.h"
#include "media/client/playwatchdog.h"
#include "media/client/soundstreams.h"
#include "media/ipc/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <span>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

Q_LOGGING_CATEGORY(lcEngine, "tonekasteel.engine", QtWarningMsg)
Q_LOGGING_CATEGORY(lcIpc, "tonekasteel.ipc", QtWarningMsg)

namespace media {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ipc::Op;
using ipc::Request;

const char kEngineName[] = "tonekasteel-engine";

// Of the time a call has, the engine gets all but this share (at least 20 ms, at most
// 300 ms), kept for its answer to travel and for a loaded machine to run the player.
std::chrono::milliseconds engineShare(milliseconds left)
{
    return left - std::clamp(left / 5, milliseconds(20), milliseconds(300));
}

const char *opName(Op op)
{
    switch (op) {
    case Op::Open:
        return "open";
    case Op::Close:
        return "close";
    case Op::Play:
        return "play";
    case Op::Stop:
        return "stop";
    case Op::Pause:
        return "pause";
    case Op::Resume:
        return "resume";
    case Op::Seek:
        return "seek";
    case Op::Step:
        return "step";
    case Op::Record:
        return "record";
    case Op::Door:
        return "door";
    }
    return "?";
}

struct PendingNotice {
    Notify notify;
    DeviceId device = 0; // the player's identifier, which the notice carries
};

class EngineMediaLayer final : public QObject, public MediaLayer {
public:
    EngineMediaLayer(QString enginePath, EngineDeadlines deadlines)
        : m_deadlines(deadlines)
        , m_process(std::move(enginePath), deadlines.start, [this] { giveUpStart(); })
    {
    }

    ~EngineMediaLayer() override
    {
        // Every sound stream ends at once; then what is open is closed and the engine let go.
        m_sound.dropAll();
        if (m_fd >= 0 && !m_process.starting()) {
            for (auto &[id, device] : m_devices.all()) {
                if (device.engineId != 0 && m_fd >= 0)
                    ask(request(Op::Close, device.engineId), callDeadline(m_deadlines.command));
            }
        }
        m_devices.clear();
        stopEngine();
        // The engine posts the notices that the closes ended after answering them, and is
        // no longer read: they are posted here, as every layer does when it goes.
        for (const auto &[token, pending] : m_notices)
            post(pending, NotifyResult::Aborted);
        // The engines let go are collected as m_process goes.
    }

    void prepare() override
    {
        if (m_fd < 0 && !m_process.mismatched())
            spawnEngine();
    }

    OpenResult open(const QByteArray &localPath) override
    {
        const DeviceId id = m_devices.freeId();
        if (id == 0)
            return { keep(0, { errors::TooManyDevices, {} }), 0 };
        Device device;
        device.path = localPath;
        if (const std::optional<Failure> failure = openInEngine(device)) {
            // The name and the engine's words are the file's maker's: escaped for the log.
            qCWarning(lcEngine).noquote() << "open of" << logtext::escaped(localPath) << "refused:"
                                          << logtext::escaped(failure->text.isEmpty() ? standardErrorText(failure->code).value_or(QString()) : failure->text)
                                          << QStringLiteral("(code %1)").arg(failure->code);
            return { keep(0, *failure), 0 };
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
            const std::optional<engine::Answer> reply = ask(request(Op::Close, device->engineId), callDeadline(m_deadlines.command));
            // A refusal leaves the device open. An engine lost on the way took the device with it.
            if (reply && reply->error != errors::None)
                return keep(id, { reply->error, reply->text });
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
                return { keep(id, { errors::NotReady, QStringLiteral("The file holds one track only") }), 0 };
            return { errors::None, 0 };
        }
        return { errors::Unsupported, 0 };
    }

    QString title(DeviceId id) override
    {
        Device *device = find(id);
        return device ? device->title : QString();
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

    ErrorCode keep(DeviceId id, Failure failure) { return m_words.keep(id, std::move(failure)); }

    // A call's deadline: its own bound, cut to what the user action under way has left.
    static Clock::time_point callDeadline(milliseconds bound)
    {
        const Clock::time_point own = Clock::now() + bound;
        const std::optional<Clock::time_point> action = ActionBudget::deadline();
        return action ? std::min(own, *action) : own;
    }

    // --- what the engine tells ---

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
            // Only an engine that something has taken over writes such a ring.
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) broke the sound ring's rules (%2); killed").arg(m_process.pid()).arg(why);
            keep(id, { errors::EngineCrashed, {} });
            loseEngine(errors::EngineCrashed, /*logged*/ true);
            return;
        }
        // The sound server went away: the play ends in failure, and the next play finds out
        // whether it is back.
        for (auto it = m_notices.begin(); it != m_notices.end();) {
            if (it->second.device == id) {
                post(it->second, NotifyResult::Failure);
                it = m_notices.erase(it);
            } else {
                ++it;
            }
        }
        command(id, request(Op::Stop));
        keep(id, { errors::NoSoundOutput, {} });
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
        keep(id, why);
        loseEngine(why.code, /*logged*/ true);
    }

    // --- opening ---

    // Opens the device's file in the engine (starting one if needed) and learns what the
    // player answers for it from then on.
    std::optional<Failure> openInEngine(Device &device)
    {
        const Clock::time_point deadline = callDeadline(m_deadlines.open);
        Request r = request(Op::Open);
        r.path = device.path;
        // The engine may not open the user's files: the player opens the file (it has the
        // user's authority) and hands it over. A file the player cannot open goes by name,
        // and the engine's refusal then says why.
        const std::optional<FileOpener::Opened> file = FileOpener::open(device.path, deadline);
        if (!file) {
            qCWarning(lcEngine).noquote() << "the file" << logtext::escaped(device.path) << "did not open in time";
            return Failure { errors::OpenTimedOut, {} };
        }
        const std::optional<engine::Answer> reply = ask(r, deadline, file->fd >= 0 ? std::span<const int>(&file->fd, 1) : std::span<const int>());
        if (file->fd >= 0)
            ::close(file->fd);
        if (!reply)
            return m_lost;
        if (reply->error != errors::None)
            return Failure { reply->error, reply->text, reply->cause };
        // The answer carries what the player is asked at once, and answers while the engine is lost.
        device.engineId = reply->device;
        device.length = reply->standing.length;
        device.capabilities = reply->capabilities;
        device.title = reply->text;
        device.sound = reply->sound;
        noteWhereItStands(device, reply->standing);
        // A file with sound needs a sound server to play on: without one it is refused now,
        // at the open, rather than seeming to open and then playing nothing.
        if (device.sound.channels > 0) {
            if (const std::optional<QString> why = m_sound.connect()) {
                qCWarning(lcEngine).noquote() << "no sound output:" << *why;
                ask(request(Op::Close, device.engineId), callDeadline(m_deadlines.command));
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
        const std::optional<engine::Answer> reply = ask(r, callDeadline(m_deadlines.command));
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
                return keep(id, *failure);
        }
        r.device = device->engineId;
        // A play or resume starts a stream of its own at the sound server, at once, while the
        // engine starts decoding into its ring; every other command silences the device first.
        std::optional<SoundStreams::Ring> ring;
        if (r.op == Op::Play || r.op == Op::Resume) {
            if (device->sound.channels > 0) {
                QString why;
                ring = m_sound.start(id, device->sound, device->mediaName(), &why);
                if (!ring) {
                    qCWarning(lcEngine).noquote() << "no sound output for" << logtext::escaped(device->path) << ":" << why;
                    return keep(id, { errors::NoSoundOutput, {} });
                }
            }
        } else {
            m_sound.drop(id);
        }
        if (notify.wanted()) {
            r.notice = ++m_lastToken == 0 ? ++m_lastToken : m_lastToken;
            m_border.issued(r.notice);
            m_notices.emplace(r.notice, PendingNotice { std::move(notify), id });
        }
        const int ringFds[3] = { ring ? ring->memory : -1, ring ? ring->data : -1, ring ? ring->space : -1 };
        m_startingSound = ring ? id : 0;
        const std::optional<engine::Answer> reply = ask(r, callDeadline(m_deadlines.command), ring ? std::span<const int>(ringFds) : std::span<const int>());
        m_startingSound = 0;
        if (ring) {
            for (int fd : ringFds)
                ::close(fd);
        }
        if (!reply) // the engine was lost: the notice has been posted as a failure
            return keep(id, m_lost);
        if (reply->error != errors::None) {
            m_sound.drop(id);
            keep(id, { reply->error, reply->text, reply->cause });
            if (r.notice)
                m_notices.erase(r.notice); // a refused command owes no notice
        }
        const bool moves = r.op == Op::Seek || r.op == Op::Step || (r.op == Op::Play && r.hasValue);
        if (Device *still = find(id)) {
            if (ring) {
                // The engine's answer tells where the new stream's sound begins.
                still->soundFrom = reply->standing.position;
                still->lastHeard = reply->standing.position;
                still->shown = reply->standing.position;
            }
            noteWhereItStands(*still, reply->standing, moves);
            if (ring && still->mode != Mode::Playing)
                m_sound.drop(id); // over as it began (it stood at the end)
        }
        return reply->error;
    }

    // --- the engine process ---

    // Of the engine's standard error, what a wait takes in at each wake-up.
    static constexpr qsizetype kErrorBytesWhileWaiting = 16 * 1024;
    // Of the engine's messages, what one wake-up of the event loop takes in before it goes
    // back to the window: far more than a working engine ever has waiting.
    static constexpr int kPacketsPerWake = 64;

    // Sends a request and waits for its answer until the deadline, taking in whatever the
    // engine tells first. Nothing when the engine could not be started, ended, broke the
    // border's rules or missed the deadline; m_lost says which. The send never waits past
    // the deadline either: an engine that stops reading fills its socket, and is then lost.
    std::optional<engine::Answer> ask(Request r, Clock::time_point deadline, std::span<const int> passed = {})
    {
        if (m_process.mismatched()) {
            m_lost = { errors::EngineMismatch, {} };
            return std::nullopt;
        }
        if (m_fd < 0 && !spawnEngine())
            return std::nullopt;
        if (m_process.starting() && !awaitGreeting(deadline))
            return std::nullopt;
        const milliseconds left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        r.budgetMs = std::uint32_t(std::max(engineShare(left), milliseconds(1)).count());
        qCDebug(lcIpc) << "->" << opName(r.op) << "serial" << r.serial << "device" << r.device << "budget" << r.budgetMs << "ms";
        m_underWay = { r.op, left };
        switch (ipc::sendPacket(m_fd, ipc::encode(r), passed, deadline)) {
        case ipc::Sent::Sent:
            break;
        case ipc::Sent::Closed:
            loseEngine(errors::EngineCrashed);
            return std::nullopt;
        case ipc::Sent::TimedOut:
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) could not be sent %2 within %3 ms: it reads nothing it is sent; killed")
                                                 .arg(m_process.pid())
                                                 .arg(QLatin1String(opName(r.op)))
                                                 .arg(left.count());
            loseEngine(errors::EngineHung, /*logged*/ true);
            return std::nullopt;
        }
        std::optional<engine::Answer> answer = awaitAnswer({ r.serial, r.op }, deadline);
        if (answer && r.op == Op::Close && answer->error == errors::None)
            m_border.closed(r.device);
        return answer;
    }

    // Reads what the engine sends until the answer awaited (serial 0: none; the greeting
    // while starting) comes or the deadline passes. The deadline is looked at after every
    // packet: however fast the engine sends, the wait ends there.
    std::optional<engine::Answer> awaitAnswer(engine::EngineBorder::Awaited awaited, Clock::time_point deadline)
    {
        Q_ASSERT(thread() == QThread::currentThread());
        const int fd = m_fd;
        for (;;) {
            if (m_fd != fd || m_fd < 0)
                return std::nullopt; // lost while taking in what it told
            std::optional<engine::Answer> answer;
            const Took took = takeOne(awaited, answer);
            if (took == Took::Lost)
                return std::nullopt;
            if (took == Took::Answer) {
                m_underWay.reset();
                return answer;
            }
            if (took == Took::Greeted && awaited.serial == 0)
                return engine::Answer {};
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                takeFolded();
                if (m_process.starting())
                    m_lost = { errors::EngineNotStarted, {} }; // it may still get ready in the background
                else
                    loseEngine(errors::EngineHung);
                return std::nullopt;
            }
            if (took != Took::Nothing)
                continue;
            takeFolded();
            // What the engine writes to its standard error meanwhile is taken in too: a full
            // pipe would hold it up.
            pollfd waiting[2] = { { m_fd, POLLIN, 0 }, { m_process.errorFd(), POLLIN, 0 } };
            ::poll(waiting, m_process.errorsOpen() ? 2 : 1, int(left));
            if (waiting[1].revents != 0)
                m_process.readErrors(kErrorBytesWhileWaiting);
        }
    }

    bool awaitGreeting(Clock::time_point deadline)
    {
        // The start has its own, longer bound; an action waits for it only as long as it may,
        // and an engine still getting ready after that is left to go on in the background.
        if (awaitAnswer({}, std::min(deadline, m_process.startDeadline())))
            return true;
        if (m_process.starting() && Clock::now() >= m_process.startDeadline())
            giveUpStart();
        return false;
    }

    enum class Took {
        Nothing, // nothing was waiting
        Message, // a notice or a state, taken in
        Answer, // the answer awaited
        Greeted, // the engine's greeting, and it is ready
        Lost, // the engine ended, or is broken and was let go
    };

    // Takes one packet from the engine, if one waits, through the border. States are folded:
    // each device's latest waits in m_folded until something else comes or the reading
    // pauses, so a burst of them costs one update.
    Took takeOne(engine::EngineBorder::Awaited awaited, std::optional<engine::Answer> &answer)
    {
        QByteArray packet;
        std::vector<int> passed;
        switch (ipc::receivePacket(m_fd, packet, &passed)) {
        case ipc::Received::Nothing:
            return Took::Nothing;
        case ipc::Received::Closed:
            takeFolded();
            loseEngine(m_process.starting() ? errors::EngineMissing : errors::EngineCrashed);
            return Took::Lost;
        case ipc::Received::Oversized:
            takeFolded();
            dropEngine(QStringLiteral("a packet longer than the longest message (%1 bytes)").arg(ipc::kMaxPacket));
            return Took::Lost;
        case ipc::Received::Packet:
            break;
        }
        if (m_process.starting()) {
            if (!passed.empty()) {
                for (int fd : passed)
                    ::close(fd);
                dropEngine(QStringLiteral("descriptors sent with its greeting"));
                return Took::Lost;
            }
            return greeted(packet) ? Took::Greeted : Took::Lost;
        }
        engine::Verdict verdict = m_border.read(packet, passed, awaited, Clock::now());
        for (int fd : passed)
            ::close(fd);
        if (!verdict.message) {
            takeFolded(); // what came before passed the border
            dropEngine(verdict.broken);
            return Took::Lost;
        }
        if (auto *state = std::get_if<engine::State>(&*verdict.message)) {
            m_folded.insert_or_assign(state->device, std::move(*state));
            return Took::Message;
        }
        takeFolded();
        if (auto *a = std::get_if<engine::Answer>(&*verdict.message)) {
            answer = std::move(*a);
            return Took::Answer;
        }
        deliver(std::get<engine::Notice>(*verdict.message));
        return Took::Message;
    }

    // The latest state of each device that told one, in.
    void takeFolded()
    {
        for (const auto &[engineId, state] : std::exchange(m_folded, {})) {
            if (Device *device = m_devices.findByEngineId(engineId))
                noteWhereItStands(*device, state.standing, false, &state);
        }
    }

    // The engine broke a rule of the border: whatever has taken it over gets no more time.
    void dropEngine(const QString &rule)
    {
        qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) was dropped: %2; killed").arg(m_process.pid()).arg(rule);
        loseEngine(errors::EngineCrashed, /*logged*/ true);
    }

    void deliver(const engine::Notice &notice)
    {
        // A notice the player stopped waiting for (it gave the play up as its sound was lost).
        const auto it = m_notices.find(notice.token);
        if (it == m_notices.end())
            return;
        // Where the device stands after the end comes with it: whoever the notice runs reads that.
        if (Device *device = find(it->second.device); device && device->engineId != 0)
            noteWhereItStands(*device, notice.standing);
        post(it->second, notice.result);
        m_notices.erase(it);
    }

    static void post(const PendingNotice &pending, NotifyResult result)
    {
        if (!pending.notify.wanted())
            return;
        QMetaObject::invokeMethod(
            pending.notify.context, [handler = pending.notify.handler, id = pending.device, result] { handler(id, result); },
            Qt::QueuedConnection);
    }

    // What the engine tells while nobody waits for an answer, and the engine's end. A share
    // at a time: the notifier calls again while more waits, and the window has its turn
    // between.
    void readIdle()
    {
        Q_ASSERT(thread() == QThread::currentThread());
        const int fd = m_fd;
        for (int taken = 0; taken < kPacketsPerWake && m_fd >= 0 && m_fd == fd; ++taken) {
            std::optional<engine::Answer> answer; // none is awaited: one that comes is out of step
            const Took took = takeOne({}, answer);
            if (took == Took::Nothing || took == Took::Lost)
                break;
        }
        takeFolded();
    }

    // The engine's first word: its greeting. False when it is none or of another build;
    // the engine is then let go, and one of another build is not started again.
    bool greeted(const QByteArray &packet)
    {
        if (const std::optional<ErrorCode> fault = m_process.checkGreeting(packet)) {
            loseEngine(*fault, true);
            return false;
        }
        return true;
    }

    // Starts the engine without waiting for it: its greeting is taken in when it comes.
    bool spawnEngine()
    {
        const int fd = m_process.start();
        if (fd < 0) {
            m_lost = { errors::EngineMissing, {} };
            return false;
        }
        m_fd = fd;
        m_border.restart();
        m_folded.clear();
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &EngineMediaLayer::readIdle);
        // A program that is no engine may have ended before the greeting is even sent.
        if (!ipc::sendPacket(m_fd, ipc::encode(ipc::greeting()))) {
            loseEngine(errors::EngineMissing);
            return false;
        }
        return true;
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
        if (!logged && why == errors::EngineHung && m_underWay) {
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) did not answer %2 within %3 ms; killed")
                                                 .arg(m_process.pid())
                                                 .arg(QLatin1String(opName(m_underWay->op)))
                                                 .arg(m_underWay->deadline.count());
            logged = true;
        }
        stopEngine(logged);
        m_devices.markAllLost();
        m_folded.clear();
        m_sound.dropAll(); // their rings are the lost engine's
        m_watchdog.stop();
        const auto owed = std::exchange(m_notices, {});
        for (const auto &[token, pending] : owed)
            post(pending, NotifyResult::Failure);
    }

    // Lets the engine go: its socket is closed and it is killed; the kernel tells through
    // its pidfd when it has gone, and nothing waits for that. `logged`: the cause is told
    // already; otherwise how it ended is told when it is collected.
    void stopEngine(bool logged = true)
    {
        if (m_fd < 0)
            return;
        // May run inside the notifier's own signal: it is only switched off here.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_fd = -1;
        const QString context = logged ? QString()
            : m_underWay ? QStringLiteral(" while %1 was under way (deadline %2 ms)")
                               .arg(QLatin1String(opName(m_underWay->op)))
                               .arg(m_underWay->deadline.count())
                         : QStringLiteral(" while nothing was asked of it");
        m_underWay.reset();
        m_process.release(logged, context);
    }

    struct UnderWay {
        Op op;
        milliseconds deadline;
    };

    EngineDeadlines m_deadlines;
    EngineProcess m_process;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    Failure m_lost; // why the last call found no engine
    std::optional<UnderWay> m_underWay;
    std::uint32_t m_serial = 0;
    std::uint32_t m_lastToken = 0;
    std::map<std::uint32_t, PendingNotice> m_notices;
    engine::EngineBorder m_border; // what the running engine was given and has said
    std::map<DeviceId, engine::State> m_folded; // by engine id: states not yet taken in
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
