#pragma once

#include "core/medialayer.h"
#include "media/border/enginemessages.h"
#include "media/ipc/protocol.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

class QSocketNotifier;

namespace media {

class EngineProcess;

// The request's name, for the log.
const char *opName(ipc::Op op);

// The player's end of the engine's socket (SOCK_SEQPACKET, a message a packet): requests
// go out within their deadline, and whatever the engine sends comes in through the border
// (EngineBorder), while the player waits for an answer or, between calls, a bounded share
// at each wake-up of the event loop. What comes in is handed to the owner: the latest state
// of each device (a burst of states costs one update), notices, and the engine's loss, after
// which the owner lets the engine go and closes the channel.
class EngineChannel final : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    class Listener {
    public:
        virtual ~Listener() = default;
        // Where one of the engine's devices stands, told unasked.
        virtual void stateTold(const engine::State &state) = 0;
        // A command the player asked to hear the end of has ended.
        virtual void noticeTold(const engine::Notice &notice) = 0;
        // A device's cover is in the buffer its open brought.
        virtual void coverTold(const engine::Cover &cover) = 0;
        // The engine ended, broke the border's rules or missed a deadline: it is to be let go.
        // `logged`: the cause is in the log already.
        virtual void engineLost(ErrorCode why, bool logged) = 0;
        // A wait ended before the engine greeted; it may still get ready in the background.
        virtual void greetingLate() = 0;
        // The engine greeted as this build's, and is ready from now on.
        virtual void greeted() {}
    };

    // The time a call has: its deadline, and the bound it was given (which the user action
    // under way may have cut to that deadline).
    struct CallTime {
        Clock::time_point deadline;
        std::chrono::milliseconds bound;
    };

    // The request being answered, for the words on an engine that misses its deadline: its
    // bound, and what it had of it when it was sent.
    struct UnderWay {
        ipc::Op op;
        std::chrono::milliseconds bound;
        std::chrono::milliseconds had;
        // "within 2000 ms", and what was left of that when it was sent: never a time past.
        QString within() const;
    };

    EngineChannel(Listener &listener, EngineProcess &process);
    ~EngineChannel() override;

    EngineChannel(const EngineChannel &) = delete;
    EngineChannel &operator=(const EngineChannel &) = delete;

    // Takes the player's end of a newly started engine's socket and greets the engine. False
    // when the engine has gone before the greeting could be sent (the owner was told).
    bool open(int fd);
    // Shuts the socket; whatever the engine still had to say is not read.
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Waits for the engine's greeting until the deadline.
    bool waitForGreeting(Clock::time_point deadline);
    // Sends a request and waits for its answer until the deadline, taking in whatever the
    // engine tells first. Nothing when the engine ended, broke the border's rules or missed
    // the deadline (the owner was told). The send never waits past the deadline either: an
    // engine that stops reading fills its socket, and is then lost.
    std::optional<engine::Answer> sendAndWait(ipc::Request r, CallTime time, std::span<const int> passed = {});

    // The engine's process has ended (whatever else still holds its socket): what it sent
    // before is taken in, and then it is lost.
    void engineEnded();
    // The engine broke a rule of the player's (`rule`: words for the log naming it): it is
    // lost, and the log says so.
    void dropEngine(const QString &rule);

    // A token the player hands out with a command; a notice must carry one of them.
    void tokenIssued(std::uint32_t token) { m_border.issued(token); }
    const std::optional<UnderWay> &underWay() const { return m_underWay; }

private:
    enum class Incoming {
        Nothing, // nothing was waiting
        Message, // a notice or a state, taken in
        Answer, // the answer awaited
        Greeted, // the engine's greeting, and it is ready
        Lost, // the engine ended, or is broken and was let go
    };

    std::optional<engine::Answer> awaitAnswer(engine::EngineBorder::Awaited awaited, Clock::time_point deadline);
    Incoming readOnePacket(engine::EngineBorder::Awaited awaited, std::optional<engine::Answer> &answer);
    void applyFoldedStates();
    void readIdle();
    void lostAtItsEnd();

    Listener &m_listener;
    EngineProcess &m_process;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::optional<UnderWay> m_underWay;
    engine::EngineBorder m_border; // what the running engine was given and has said
    std::map<DeviceId, engine::State> m_folded; // by engine id: states not yet taken in
};

} // namespace media
