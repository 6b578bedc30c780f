#include "media/client/enginemedialayer.h"

#include "core/mediaerrortexts.h"
#include "media/ipc/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace media {

namespace {

using Clock = std::chrono::steady_clock;
using ipc::Op;
using ipc::Reply;
using ipc::ReplyKind;
using ipc::Request;

const char kEngineName[] = "tonekasteel-engine";

// What the player knows of a device, enough to answer for it and to open it again after
// the engine that held it was lost.
struct Device {
    DeviceId engineId = 0; // 0: lost with its engine; opened again by the next command
    QByteArray path;
    std::int64_t length = 0;
    std::int64_t position = 0; // where it stood at the last word from the engine
    Mode mode = Mode::Stopped;
    Clock::time_point since; // when that word came
    std::int64_t capabilities[5] = {}; // by CapabilityItem, as the engine answered at the open
    QString title;

    std::int64_t positionNow() const
    {
        if (mode != Mode::Playing)
            return position;
        const auto played = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
        return length > 0 ? std::min(position + played, length) : position + played;
    }
};

struct PendingNotice {
    Notify notify;
    DeviceId device = 0; // the player's identifier, which the notice carries
};

class EngineMediaLayer final : public QObject, public MediaLayer {
public:
    EngineMediaLayer(QString enginePath, EngineDeadlines deadlines)
        : m_enginePath(std::move(enginePath))
        , m_deadlines(deadlines)
    {
    }

    ~EngineMediaLayer() override
    {
        // Closes what is open, so every sound stream ends at once, then lets the engine go.
        for (auto &[id, device] : m_devices) {
            if (device.engineId != 0 && m_fd >= 0)
                ask(request(Op::Close, device.engineId), m_deadlines.command);
        }
        m_devices.clear();
        stopEngine(true);
        reapZombies(std::chrono::milliseconds(0));
        // The engine posts the notices that the closes ended after answering them, and is
        // no longer read: they are posted here, as every layer does when it goes.
        for (const auto &[token, pending] : m_notices)
            post(pending, NotifyResult::Aborted);
    }

    OpenResult open(const QByteArray &localPath) override
    {
        // A folder, pipe or device is refused here, before the engine could block on it.
        if (auto refusal = notARegularFile(localPath))
            return { keep(0, { errors::NotRegularFile, *refusal }), 0 };
        const DeviceId id = freeId();
        if (id == 0)
            return { keep(0, { errors::TooManyDevices, {} }), 0 };
        Device device;
        device.path = localPath;
        if (const std::optional<Failure> failure = openInEngine(device))
            return { keep(0, *failure), 0 };
        m_devices.emplace(id, std::move(device));
        m_words.forget(id);
        return { errors::None, id };
    }

    ErrorCode close(DeviceId id) override
    {
        const auto it = m_devices.find(id);
        if (it == m_devices.end())
            return errors::InvalidDevice;
        if (it->second.engineId != 0) {
            const std::optional<Reply> reply = ask(request(Op::Close, it->second.engineId), m_deadlines.command);
            // A refusal leaves the device open. An engine lost on the way took the device with it.
            if (reply && reply->error != errors::None)
                return keep(id, { reply->error, reply->text });
        }
        m_devices.erase(it);
        m_words.forget(id);
        return errors::None;
    }

    Answer capability(DeviceId id, CapabilityItem item) override
    {
        Device *device = find(id);
        if (!device)
            return { errors::InvalidDevice, 0 };
        // What a file can do does not change while it is open: the engine told it at the open.
        const auto index = std::size_t(item);
        if (index >= std::size(device->capabilities))
            return { errors::Unsupported, 0 };
        return { errors::None, device->capabilities[index] };
    }

    Answer status(DeviceId id, StatusItem item, std::uint32_t track) override
    {
        Device *device = find(id);
        if (!device)
            return { errors::InvalidDevice, 0 };
        if (device->engineId == 0) // lost: answered from what was known, without starting an engine
            return lostStatus(*device, item, track);
        Request r = request(Op::Status, device->engineId);
        r.item = std::int32_t(item);
        r.track = track;
        const std::optional<Reply> reply = ask(r, m_deadlines.command);
        if (!reply)
            return lostStatus(*device, item, track);
        if (reply->error != errors::None)
            return { keep(id, { reply->error, reply->text }), 0 };
        if (item == StatusItem::Length)
            device->length = reply->value;
        else if (item == StatusItem::Position)
            noteWhereItStands(*device, int(device->mode), reply->value);
        else if (item == StatusItem::Mode)
            noteWhereItStands(*device, int(reply->value), device->positionNow());
        return { errors::None, reply->value };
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
    ErrorCode step(DeviceId id, std::int64_t frames, bool reverse) override
    {
        Request r = request(Op::Step);
        r.value = frames;
        r.reverse = reverse;
        return command(id, r);
    }
    ErrorCode record(DeviceId id, Notify notify) override { return command(id, request(Op::Record), std::move(notify)); }
    ErrorCode openDoor(DeviceId id) override { return command(id, request(Op::Door)); }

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

    Device *find(DeviceId id)
    {
        const auto it = m_devices.find(id);
        return it == m_devices.end() ? nullptr : &it->second;
    }

    ErrorCode keep(DeviceId id, Failure failure) { return m_words.keep(id, std::move(failure)); }

    static void noteWhereItStands(Device &device, int mode, std::int64_t position)
    {
        if (mode < int(Mode::NotReady) || mode > int(Mode::Other))
            return;
        device.mode = Mode(mode);
        device.position = position;
        device.since = Clock::now();
    }

    static Answer lostStatus(const Device &device, StatusItem item, std::uint32_t track)
    {
        switch (item) {
        case StatusItem::Length:
            return { errors::None, device.length };
        case StatusItem::Position:
            return { errors::None, device.positionNow() };
        case StatusItem::Mode:
            return { errors::None, std::int64_t(device.mode) };
        case StatusItem::TimeFormat:
            return { errors::None, std::int64_t(TimeFormat::Milliseconds) };
        case StatusItem::NumberOfTracks:
            return { errors::None, 1 };
        case StatusItem::TrackPosition:
            return { track == 1 ? errors::None : errors::NotReady, 0 };
        }
        return { errors::Unsupported, 0 };
    }

    // Opens the device's file in the engine (starting one if needed) and learns what the
    // player answers for it from then on.
    std::optional<Failure> openInEngine(Device &device)
    {
        Request r = request(Op::Open);
        r.path = device.path;
        // The engine may not open the user's files: the player opens the file (it has the
        // user's authority) and hands it over. A file the player cannot open goes by name,
        // and the engine's refusal then says why.
        int file = ::open(device.path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat info {};
        if (file >= 0 && (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(file); // replaced since it was looked at: the engine refuses it by name
            file = -1;
        }
        const std::optional<Reply> reply = ask(r, m_deadlines.open, file);
        if (file >= 0)
            ::close(file);
        if (!reply)
            return m_lost;
        if (reply->error != errors::None)
            return Failure { reply->error, reply->text, reply->cause };
        // The answer carries what the player is asked at once, and answers while the engine is lost.
        device.engineId = DeviceId(reply->value);
        noteWhereItStands(device, reply->mode, reply->position);
        device.length = reply->length;
        std::copy(std::begin(reply->capabilities), std::end(reply->capabilities), std::begin(device.capabilities));
        device.title = reply->text;
        return std::nullopt;
    }

    // A device the engine took with it is opened again where it stood, stopped there.
    std::optional<Failure> bringBack(Device &device)
    {
        const std::int64_t at = device.positionNow();
        const std::int64_t length = device.length;
        if (auto failure = openInEngine(device))
            return failure;
        if (at <= 0)
            return std::nullopt;
        Request r = request(Op::Seek, device.engineId);
        r.item = std::int32_t(length > 0 && at >= length ? SeekTarget::End : SeekTarget::Position);
        r.value = at;
        const std::optional<Reply> reply = ask(r, m_deadlines.command);
        if (!reply)
            return m_lost;
        noteWhereItStands(device, reply->mode, reply->position);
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
        if (notify.wanted()) {
            r.notice = ++m_lastToken == 0 ? ++m_lastToken : m_lastToken;
            m_notices.emplace(r.notice, PendingNotice { std::move(notify), id });
        }
        const std::optional<Reply> reply = ask(r, m_deadlines.command);
        if (!reply) // the engine was lost: the notice has been posted as a failure
            return keep(id, m_lost);
        if (reply->error != errors::None) {
            keep(id, { reply->error, reply->text });
            if (r.notice)
                m_notices.erase(r.notice); // a refused command owes no notice
        }
        noteWhereItStands(*device, reply->mode, reply->position);
        return reply->error;
    }

    // --- the engine process ---

    // Sends a request and waits for its answer, delivering notices that come first. Nothing
    // when the engine could not be started, ended, or missed the deadline; m_lost says which.
    std::optional<Reply> ask(const Request &r, std::chrono::milliseconds deadline, int file = -1)
    {
        if (m_fd < 0 && !startEngine())
            return std::nullopt;
        if (!ipc::sendPacket(m_fd, ipc::encode(r), file)) {
            loseEngine(errors::EngineCrashed);
            return std::nullopt;
        }
        return awaitAnswer(r.serial, Clock::now() + deadline);
    }

    std::optional<Reply> awaitAnswer(std::uint32_t serial, Clock::time_point deadline)
    {
        QByteArray packet;
        for (;;) {
            switch (ipc::receivePacket(m_fd, packet)) {
            case ipc::Received::Closed:
                loseEngine(errors::EngineCrashed);
                return std::nullopt;
            case ipc::Received::Packet: {
                const std::optional<Reply> reply = ipc::decodeReply(packet);
                if (!reply) {
                    loseEngine(errors::EngineCrashed);
                    return std::nullopt;
                }
                if (reply->kind == ReplyKind::Notice)
                    deliver(*reply);
                else if (reply->serial == serial)
                    return reply;
                continue;
            }
            case ipc::Received::Nothing:
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                loseEngine(errors::EngineHung);
                return std::nullopt;
            }
            pollfd waiting { m_fd, POLLIN, 0 };
            ::poll(&waiting, 1, int(left));
        }
    }

    void deliver(const Reply &notice)
    {
        const auto it = m_notices.find(notice.notice);
        if (it == m_notices.end())
            return;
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

    // Notices that arrive while nobody waits for an answer, and the engine's end.
    void readIdle()
    {
        QByteArray packet;
        while (m_fd >= 0) {
            switch (ipc::receivePacket(m_fd, packet)) {
            case ipc::Received::Nothing:
                return;
            case ipc::Received::Closed:
                loseEngine(errors::EngineCrashed);
                return;
            case ipc::Received::Packet:
                if (const std::optional<Reply> reply = ipc::decodeReply(packet); reply && reply->kind == ReplyKind::Notice)
                    deliver(*reply);
                else
                    loseEngine(errors::EngineCrashed); // an answer nobody asked for: out of step
                break;
            }
        }
    }

    bool startEngine()
    {
        reapZombies(std::chrono::milliseconds(0));
        int pair[2] = { -1, -1 };
        if (m_enginePath.isEmpty() || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            m_lost = { errors::EngineMissing, {} };
            return false;
        }
        // The engine's end goes to its descriptor 3; dup2 onto itself would keep the
        // close-on-exec mark, so it must not already be 3.
        int theirs = pair[1];
        if (theirs == ipc::kEngineDescriptor) {
            theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, ipc::kEngineDescriptor + 1);
            ::close(pair[1]);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs, ipc::kEngineDescriptor);
        const QByteArray program = QFile::encodeName(m_enginePath);
        char *argv[] = { const_cast<char *>(program.constData()), nullptr };
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(theirs);
        if (spawned != 0) {
            ::close(pair[0]);
            m_lost = { errors::EngineMissing, {} };
            return false;
        }
        m_pid = pid;
        m_fd = pair[0];
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &EngineMediaLayer::readIdle);

        Request hello;
        hello.serial = ++m_serial;
        hello.op = Op::Hello;
        // A program that is no engine may have ended before the greeting is even sent.
        if (!ipc::sendPacket(m_fd, ipc::encode(hello))) {
            loseEngine(errors::EngineMissing);
            return false;
        }
        if (!awaitAnswer(hello.serial, Clock::now() + m_deadlines.start)) {
            // Exec failed (no such program: the child ends at once), or it never got ready.
            if (m_lost.code == errors::EngineCrashed)
                m_lost = { errors::EngineMissing, {} };
            return false;
        }
        return true;
    }

    // The engine crashed, ended or stopped answering: it is killed, every device it held is
    // marked lost where it stood, and every notice still owed is posted as a failure.
    void loseEngine(ErrorCode why)
    {
        m_lost = { why, {} };
        stopEngine(false);
        for (auto &[id, device] : m_devices) {
            if (device.engineId == 0)
                continue;
            noteWhereItStands(device, int(Mode::Stopped), device.positionNow());
            device.engineId = 0;
        }
        const auto owed = std::exchange(m_notices, {});
        for (const auto &[token, pending] : owed)
            post(pending, NotifyResult::Failure);
    }

    void stopEngine(bool gently)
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
        // Told by the end of its socket, a healthy engine closes its pipelines and ends at once.
        if (!gently || !reap(m_pid, std::chrono::milliseconds(300)))
            ::kill(m_pid, SIGKILL);
        m_zombies.push_back(m_pid);
        m_pid = -1;
        reapZombies(std::chrono::milliseconds(200));
    }

    static bool reap(pid_t pid, std::chrono::milliseconds within)
    {
        const auto until = Clock::now() + within;
        for (;;) {
            const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno == ECHILD))
                return true;
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // A killed engine stuck in the kernel may take a moment to go; it is collected later.
    void reapZombies(std::chrono::milliseconds within)
    {
        std::erase_if(m_zombies, [within](pid_t pid) { return reap(pid, within); });
    }

    DeviceId freeId()
    {
        return nextDeviceId(m_lastId, [this](DeviceId id) { return m_devices.count(id) != 0; });
    }

    QString m_enginePath;
    EngineDeadlines m_deadlines;
    pid_t m_pid = -1;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::vector<pid_t> m_zombies;
    Failure m_lost; // why the last call found no engine
    std::uint32_t m_serial = 0;
    std::uint32_t m_lastToken = 0;
    std::map<DeviceId, Device> m_devices;
    std::map<std::uint32_t, PendingNotice> m_notices;
    FailureWords m_words;
    DeviceId m_lastId = 0;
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
