#include "media/client/enginechannel.h"

#include "media/client/enginelog.h"
#include "media/client/engineprocess.h"

#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace media {

namespace {

using std::chrono::milliseconds;
using ipc::Op;

// Of the engine's standard error, what a wait takes in at each wake-up.
constexpr qsizetype kErrorBytesWhileWaiting = 16 * 1024;
// Of the engine's messages, what one wake-up of the event loop takes in before it goes
// back to the window: far more than a working engine ever has waiting.
constexpr int kPacketsPerWake = 64;

// Of the time a call has, the engine gets all but this share (at least 20 ms, at most
// 300 ms), kept for its answer to travel and for a loaded machine to run the player.
milliseconds engineShare(milliseconds left)
{
    return left - std::clamp(left / 5, milliseconds(20), milliseconds(300));
}

} // namespace

QString EngineChannel::UnderWay::within() const
{
    // The bound, and what was left of it where the user action had spent most of it already
    // (a player held up meanwhile: stopped, or a machine suspended) -- never a time past.
    const QString words = QStringLiteral("within %1 ms").arg(bound.count());
    if (had.count() <= 0)
        return words + QStringLiteral(", of which none was left for it");
    if (had < bound * 9 / 10)
        return words + QStringLiteral(", of which %1 ms were left for it").arg(had.count());
    return words;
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

EngineChannel::EngineChannel(Listener &listener, EngineProcess &process)
    : m_listener(listener)
    , m_process(process)
{
}

EngineChannel::~EngineChannel()
{
    close();
}

bool EngineChannel::open(int fd)
{
    m_fd = fd;
    m_border.restart();
    m_folded.clear();
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EngineChannel::readIdle);
    // A program that is no engine may have ended before the greeting is even sent.
    if (!ipc::sendPacket(m_fd, ipc::encode(ipc::greeting()))) {
        m_listener.engineLost(errors::EngineMissing, false);
        return false;
    }
    return true;
}

void EngineChannel::close()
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
    m_underWay.reset();
    m_folded.clear();
}

bool EngineChannel::waitForGreeting(Clock::time_point deadline)
{
    return awaitAnswer({}, deadline).has_value();
}

std::optional<engine::Answer> EngineChannel::sendAndWait(ipc::Request r, CallTime time, std::span<const int> passed)
{
    const Clock::time_point deadline = time.deadline;
    const milliseconds left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    r.budgetMs = std::uint32_t(std::max(engineShare(left), milliseconds(1)).count());
    qCDebug(lcIpc) << "->" << opName(r.op) << "serial" << r.serial << "device" << r.device << "budget" << r.budgetMs << "ms";
    m_underWay = UnderWay { r.op, time.bound, left };
    switch (ipc::sendPacket(m_fd, ipc::encode(r), passed, deadline)) {
    case ipc::Sent::Sent:
        break;
    case ipc::Sent::Closed:
        m_listener.engineLost(errors::EngineCrashed, false);
        return std::nullopt;
    case ipc::Sent::TimedOut:
        qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) could not be sent %2 %3: it reads nothing it is sent; killed")
                                             .arg(m_process.pid())
                                             .arg(QLatin1String(opName(r.op)))
                                             .arg(m_underWay->within());
        m_listener.engineLost(errors::EngineHung, /*logged*/ true);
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
std::optional<engine::Answer> EngineChannel::awaitAnswer(engine::EngineBorder::Awaited awaited, Clock::time_point deadline)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const int fd = m_fd;
    bool ended = false; // the engine's process, whoever still holds its socket
    for (;;) {
        if (m_fd != fd || m_fd < 0)
            return std::nullopt; // lost while taking in what it told
        std::optional<engine::Answer> answer;
        const Incoming came = readOnePacket(awaited, answer);
        if (came == Incoming::Lost)
            return std::nullopt;
        if (came == Incoming::Answer) {
            m_underWay.reset();
            return answer;
        }
        if (came == Incoming::Greeted && awaited.serial == 0)
            return engine::Answer {};
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            applyFoldedStates();
            if (m_process.starting())
                m_listener.greetingLate();
            else
                m_listener.engineLost(errors::EngineHung, false);
            return std::nullopt;
        }
        if (came != Incoming::Nothing)
            continue;
        applyFoldedStates();
        if (ended) {
            // All it sent before its end is in.
            lostAtItsEnd();
            return std::nullopt;
        }
        // What the engine writes to its standard error meanwhile is taken in too: a full
        // pipe would hold it up. (poll() passes over a descriptor given as -1.)
        pollfd waiting[3] = { { m_fd, POLLIN, 0 }, { m_process.errorsOpen() ? m_process.errorFd() : -1, POLLIN, 0 },
            { m_process.pidfd(), POLLIN, 0 } };
        ::poll(waiting, 3, int(left));
        ended = waiting[2].revents != 0;
        if (waiting[1].revents != 0)
            m_process.readErrors(kErrorBytesWhileWaiting);
    }
}

void EngineChannel::engineEnded()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    readIdle();
    if (m_fd == fd)
        lostAtItsEnd();
}

void EngineChannel::lostAtItsEnd()
{
    applyFoldedStates();
    m_listener.engineLost(m_process.starting() ? errors::EngineMissing : errors::EngineCrashed, false);
}

// Takes one packet from the engine, if one waits, through the border. States are folded:
// each device's latest waits in m_folded until something else comes or the reading
// pauses, so a burst of them costs one update.
EngineChannel::Incoming EngineChannel::readOnePacket(engine::EngineBorder::Awaited awaited, std::optional<engine::Answer> &answer)
{
    QByteArray packet;
    std::vector<int> passed;
    switch (ipc::receivePacket(m_fd, packet, &passed)) {
    case ipc::Received::Nothing:
        return Incoming::Nothing;
    case ipc::Received::Closed:
        applyFoldedStates();
        m_listener.engineLost(m_process.starting() ? errors::EngineMissing : errors::EngineCrashed, false);
        return Incoming::Lost;
    case ipc::Received::Oversized:
        applyFoldedStates();
        dropEngine(QStringLiteral("a packet longer than the longest message (%1 bytes)").arg(ipc::kMaxPacket));
        return Incoming::Lost;
    case ipc::Received::Packet:
        break;
    }
    if (m_process.starting()) {
        if (!passed.empty()) {
            for (int fd : passed)
                ::close(fd);
            dropEngine(QStringLiteral("descriptors sent with its greeting"));
            return Incoming::Lost;
        }
        // The engine's first word: its greeting. One that is none or of another build is
        // let go (and one of another build is not started again).
        if (const std::optional<ErrorCode> fault = m_process.checkGreeting(packet)) {
            m_listener.engineLost(*fault, true);
            return Incoming::Lost;
        }
        m_listener.greeted();
        return Incoming::Greeted;
    }
    engine::Verdict verdict = m_border.read(packet, passed, awaited, Clock::now());
    for (int fd : passed)
        ::close(fd);
    if (!verdict.message) {
        applyFoldedStates(); // what came before passed the border
        dropEngine(verdict.broken);
        return Incoming::Lost;
    }
    if (auto *state = std::get_if<engine::State>(&*verdict.message)) {
        m_folded.insert_or_assign(state->device, std::move(*state));
        return Incoming::Message;
    }
    applyFoldedStates();
    if (auto *a = std::get_if<engine::Answer>(&*verdict.message)) {
        answer = std::move(*a);
        return Incoming::Answer;
    }
    if (auto *cover = std::get_if<engine::Cover>(&*verdict.message)) {
        m_listener.coverTold(*cover);
        return Incoming::Message;
    }
    m_listener.noticeTold(std::get<engine::Notice>(*verdict.message));
    return Incoming::Message;
}

// The latest state of each device that told one, in.
void EngineChannel::applyFoldedStates()
{
    for (const auto &[engineId, state] : std::exchange(m_folded, {}))
        m_listener.stateTold(state);
}

// The engine broke a rule of the border: whatever has taken it over gets no more time.
void EngineChannel::dropEngine(const QString &rule)
{
    qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) was dropped: %2; killed").arg(m_process.pid()).arg(rule);
    m_listener.engineLost(errors::EngineCrashed, /*logged*/ true);
}

// What the engine tells while nobody waits for an answer, and the engine's end. A share
// at a time: the notifier calls again while more waits, and the window has its turn
// between.
void EngineChannel::readIdle()
{
    Q_ASSERT(thread() == QThread::currentThread());
    const int fd = m_fd;
    for (int taken = 0; taken < kPacketsPerWake && m_fd >= 0 && m_fd == fd; ++taken) {
        std::optional<engine::Answer> answer; // none is awaited: one that comes is out of step
        const Incoming came = readOnePacket({}, answer);
        if (came == Incoming::Nothing || came == Incoming::Lost)
            break;
    }
    applyFoldedStates();
}

} // namespace media
