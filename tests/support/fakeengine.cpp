// An engine program for the client's tests that behaves as TK_FAKE_ENGINE says. At its start:
// "silent" never greets (a start that hangs), "otherbuild" greets as an engine of another
// build would. "good" greets and serves: every open gives a new device, a film without
// sound of 10 s, and every command succeeds; an open whose file does not come as a plain
// blocking reader is refused. Every other mode serves as "good" does until
// it breaks the player's rules in its own way (see breakAtOpen() and breakAtPlay()), as an
// engine taken over by a hostile file might. Each start appends a line to the file that
// TK_FAKE_ENGINE_LOG names, so the tests can count the starts and find the processes.

#include "media/ipc/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace media;
using namespace media::ipc;

namespace {

constexpr int kFd = kEngineDescriptor;
constexpr std::int64_t kLength = 10000;

std::string g_mode;

bool is(const char *mode)
{
    return g_mode == mode;
}

void sendRaw(const QByteArray &packet)
{
    if (!sendPacket(kFd, packet))
        std::exit(0); // the player has gone
}

void send(const EngineMessage &message)
{
    sendRaw(encode(message));
}

StateMessage state(DeviceId device)
{
    StateMessage s;
    s.device = device;
    s.standing = { int(Mode::Stopped), 0, kLength };
    return s;
}

AnswerMessage answerTo(const Request &r)
{
    AnswerMessage a;
    a.serial = r.serial;
    a.standing = { int(r.op == Op::Play ? Mode::Playing : Mode::Stopped), 0, kLength };
    return a;
}

AnswerMessage openAnswer(std::uint32_t serial, std::uint32_t device)
{
    AnswerMessage a;
    a.serial = serial;
    a.device = device;
    a.standing = { int(Mode::Stopped), 0, kLength };
    a.capabilities[int(CapabilityItem::CanPlay)] = 1;
    a.capabilities[int(CapabilityItem::DeviceType)] = int(DeviceType::WaveAudio);
    return a;
}

// Sends states for the device for as long as the player reads them.
[[noreturn]] void flood(DeviceId device)
{
    const QByteArray packet = encode(state(device));
    for (;;)
        sendRaw(packet);
}

// What the open is answered with in the modes that break there.
void breakAtOpen(AnswerMessage &a)
{
    if (is("device65537"))
        a.device = 65537;
    else if (is("negativelength"))
        a.standing.length = -5;
    else if (is("badcapability"))
        a.capabilities[int(CapabilityItem::CanPlay)] = 2;
    else if (is("baddevicetype"))
        a.capabilities[int(CapabilityItem::DeviceType)] = 99;
    else if (is("badrate")) {
        a.rate = 1000000;
        a.channels = 2;
    }
}

// What comes of a play in the modes that break there: before its answer (the player waits
// for it) or after (the player is idle). False: the play is not answered.
bool breakAtPlay(const Request &r, DeviceId device, AnswerMessage &a)
{
    StateMessage s = state(device);
    if (is("unknowndevice")) {
        s.device = device + 6;
        send(s);
    } else if (is("positionmin")) {
        s.standing = { int(Mode::Playing), std::numeric_limits<std::int64_t>::min(), kLength };
        send(s);
    } else if (is("pastlength")) {
        s.standing.position = kLength + 10000;
        send(s);
    } else if (is("badmode")) {
        s.standing.mode = 9;
        send(s);
    } else if (is("badutf8")) {
        s.title = "Sonate \xff\xfe";
        send(s);
    } else if (is("controltitle")) {
        s.title = "Sonate\x07";
        send(s);
    } else if (is("longtitle")) {
        s.title = QByteArray(5000, 'x');
        send(s);
    } else if (is("manyartists")) {
        s.tags.artists.assign(kMaxTagNames + 1, "Duo");
        send(s);
    } else if (is("controlalbum")) {
        s.tags.album = "Album\x1b[2J";
        send(s);
    } else if (is("hugecover") || is("widecover") || is("shortcover")) {
        CoverMessage c;
        c.device = device;
        c.width = is("hugecover") ? 65536 : is("widecover") ? kMaxCoverSide + 1 : 64;
        c.height = is("hugecover") ? 65536 : 64;
        c.length = is("shortcover") ? 64 * 64 * 4 - 1 : std::int64_t(c.width) * c.height * 4;
        send(c);
    } else if (is("oversized")) {
        sendRaw(QByteArray(kMaxPacket + 1, 'x'));
    } else if (is("unknownkind")) {
        QByteArray packet = encode(s);
        packet[1] = 9;
        sendRaw(packet);
    } else if (is("baderror")) {
        a.error = 999;
    } else if (is("badcause")) {
        a.error = errors::FileRefused;
        a.cause = 99;
    } else if (is("floodcall")) {
        flood(device);
    } else if (is("descriptors")) {
        const int stray = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        a.standing.mode = int(Mode::Stopped);
        if (!sendPacket(kFd, encode(a), stray))
            std::exit(0);
        return false;
    } else if (is("floodidle") || is("badresult") || is("strangetoken")) {
        a.standing.mode = int(Mode::Stopped); // no watchdog waits for it to move
        send(a);
        if (is("floodidle"))
            flood(device);
        NoticeMessage n;
        n.token = is("strangetoken") ? r.notice + 1000 : r.notice;
        n.result = is("badresult") ? 9 : int(NotifyResult::Successful);
        n.standing = a.standing;
        send(n);
        return false;
    }
    return true;
}

// Reads the player's greeting alone, then answers every request it would send, 1, 2, 3...,
// without ever reading one: the player's requests pile up unread until its socket is full.
[[noreturn]] void answerWithoutReading()
{
    send(openAnswer(1, 1));
    for (std::uint32_t serial = 2;; ++serial) {
        AnswerMessage a;
        a.serial = serial;
        a.standing = { int(Mode::Stopped), 0, kLength };
        send(a);
    }
}

} // namespace

int main()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char *log = std::getenv("TK_FAKE_ENGINE_LOG")) {
        if (FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "started %d\n", int(::getpid()));
            std::fclose(file);
        }
    }
    const char *mode = std::getenv("TK_FAKE_ENGINE");
    g_mode = mode ? mode : "";
    char packet[kMaxPacket];
    if (is("otherbuild")) {
        if (::recv(kFd, packet, sizeof packet, 0) <= 0)
            return 1;
        media::ipc::Greeting other { kProtocolVersion + 1, QByteArrayLiteral("0.0-otherbuild") };
        sendRaw(encode(other));
    } else if (!is("silent") && !g_mode.empty()) {
        if (::recv(kFd, packet, sizeof packet, 0) <= 0)
            return 1;
        sendRaw(encode(greeting()));
        if (is("deaf"))
            answerWithoutReading();
        DeviceId lastDevice = 0;
        for (;;) {
            QByteArray got;
            std::vector<int> passed;
            const Received received = receivePacket(kFd, got, &passed);
            if (received == Received::Closed || received == Received::Oversized)
                return 0;
            // The file an open brings (the first descriptor; the cover's buffer and picture
            // may follow) is read as the engine reads it: waiting for its bytes.
            const bool fileAsRead = passed.empty() || (::fcntl(passed[0], F_GETFL) & (O_NONBLOCK | O_ACCMODE)) == O_RDONLY;
            for (int fd : passed)
                ::close(fd);
            if (got.isEmpty()) {
                pollfd next { kFd, POLLIN, 0 }; // nothing yet: wait for the next request
                ::poll(&next, 1, -1);
                continue;
            }
            const std::optional<Request> r = decodeRequest(got);
            if (!r)
                return 1;
            AnswerMessage a = answerTo(*r);
            if (r->op == Op::Open && !fileAsRead) {
                a.error = errors::FileRefused;
                a.text = "the file came to the engine not as a plain reader";
            } else if (r->op == Op::Open) {
                a = openAnswer(r->serial, ++lastDevice);
                breakAtOpen(a);
            } else if (r->op == Op::Play && !breakAtPlay(*r, r->device, a)) {
                continue;
            }
            send(a);
        }
    }
    // Until the player lets go.
    while (::recv(kFd, packet, sizeof packet, 0) > 0) {
    }
    return 0;
}
