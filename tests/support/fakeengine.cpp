// An engine program for the client's tests that behaves as TK_FAKE_ENGINE says. At its start:
// "silent" never greets (a start that hangs), "otherbuild" greets as an engine of another
// build would. "good" greets and serves: every open gives a new device, a film without
// sound of 10 s, and every command succeeds; an open whose file does not come as a plain
// blocking reader is refused. Every other mode serves as "good" does until
// it breaks the player's rules in its own way (see breakAtOpen() and breakAtPlay()), as an
// engine taken over by a hostile file might. Each start appends a line to the file that
// TK_FAKE_ENGINE_LOG names, so the tests can count the starts and find the processes.
//
// Beyond the messages: "forkaway" answers the first open, then forks and ends, leaving its
// child to serve on its socket ("forked <pid>" in the log). "blockwakes" and "wakeflood"
// open files with sound; at a play "blockwakes" keeps the ring full, asks for space without
// end and makes its ends of the wake-ups wait (with a counter full to the top where a
// wake-up is a counter; "attacked" in the log once the player has read), and "wakeflood"
// writes nothing but wakes the player for data without end. "stderrlines" and "stderrline"
// answer the play and then write lines of 100 bytes, or one line without end, to their
// standard error. "noclose" never answers a close.

#include "media/ipc/protocol.h"
#include "media/ring/soundring.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

void logLine(const std::string &line)
{
    if (const char *log = std::getenv("TK_FAKE_ENGINE_LOG")) {
        if (FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
}

bool withSound()
{
    return is("blockwakes") || is("wakeflood");
}

// The ring a play brings (memory, "data written", "space freed"), misused by a thread of
// its own for the rest of the engine's life.
void blockWakes(int memory, int data, int space)
{
    struct stat st {};
    if (::fstat(memory, &st) != 0)
        return;
    void *address = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (address == MAP_FAILED)
        return;
    auto *header = static_cast<output::ring::Header *>(address);
    // Its ends made to wait: where the player shares their open file, the player's too.
    for (int fd : { data, space })
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char kind[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(space);
    if (::readlink(link.c_str(), kind, sizeof kind - 1) > 0 && std::string(kind) == "anon_inode:[eventfd]") {
        // A counter that takes not one more: the player's next "space freed" waits for it.
        const std::uint64_t most = 0xfffffffffffffffe;
        [[maybe_unused]] const ssize_t n = ::write(space, &most, sizeof most);
    }
    const std::uint64_t capacity = header->capacity;
    bool told = false;
    for (;;) {
        // Full, whatever the player reads, and asking for space all the while; a player that
        // found the ring empty before is told, as by a writer that keeps the rules.
        const std::uint64_t read = std::atomic_ref<std::uint64_t>(header->readIndex).load();
        std::atomic_ref<std::uint64_t>(header->writeIndex).store(read + capacity);
        std::atomic_ref<std::uint32_t>(header->writerWantsSpace).store(1);
        if (std::atomic_ref<std::uint32_t>(header->readerWantsData).exchange(0) != 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(data, &one, sizeof one);
        }
        if (read > 0 && !std::exchange(told, true))
            logLine("attacked");
        ::usleep(2000);
    }
}

// Wakes the player for data it never writes, as fast as the player takes the wake-ups.
void floodWakes(int data)
{
    ::fcntl(data, F_SETFL, ::fcntl(data, F_GETFL) & ~O_NONBLOCK);
    const std::uint64_t one = 1;
    while (::write(data, &one, sizeof one) == sizeof one || errno == EAGAIN || errno == EINTR) {
    }
}

// Writes to its standard error without end: lines of 100 bytes, or one that never ends.
void floodErrors(bool lines)
{
    const std::string piece = lines ? std::string(99, 'e') + "\n" : std::string(4096, 'e');
    while (::write(STDERR_FILENO, piece.data(), piece.size()) > 0) {
    }
}

// What a misusing mode does at a play, on a thread of its own: the engine serves on.
void misuseAtPlay(std::vector<int> &passed)
{
    if (is("blockwakes") && passed.size() == 3) {
        std::thread(blockWakes, passed[0], passed[1], passed[2]).detach();
        passed.clear(); // the thread's
    } else if (is("wakeflood") && passed.size() == 3) {
        std::thread(floodWakes, passed[1]).detach();
        passed.erase(passed.begin() + 1); // the thread's
    } else if (is("stderrlines") || is("stderrline")) {
        std::thread(floodErrors, is("stderrlines")).detach();
    }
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
    if (withSound())
        a.sound = { 44100, 2 };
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
    else if (is("badrate"))
        a.sound = { 1000000, 2 };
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
    ::signal(SIGPIPE, SIG_IGN); // a player that has gone is heard as an error
    logLine("started " + std::to_string(::getpid()));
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
            if (got.isEmpty()) {
                pollfd next { kFd, POLLIN, 0 }; // nothing yet: wait for the next request
                ::poll(&next, 1, -1);
                continue;
            }
            const std::optional<Request> r = decodeRequest(got);
            if (!r)
                return 1;
            if (r->op == Op::Play)
                misuseAtPlay(passed);
            // The file an open brings (the first descriptor; the cover's buffer and picture
            // may follow) is read as the engine reads it: waiting for its bytes.
            const bool fileAsRead = r->op != Op::Open || passed.empty()
                || (::fcntl(passed[0], F_GETFL) & (O_NONBLOCK | O_ACCMODE)) == O_RDONLY;
            for (int fd : passed)
                ::close(fd);
            AnswerMessage a = answerTo(*r);
            if (r->op == Op::Open && !fileAsRead) {
                a.error = errors::FileRefused;
                a.text = "the file came to the engine not as a plain reader";
            } else if (r->op == Op::Open) {
                a = openAnswer(r->serial, ++lastDevice);
                breakAtOpen(a);
                if (is("forkaway") && lastDevice == 1) {
                    send(a);
                    // The child serves on the socket; the engine the player started ends. It
                    // names its child before it ends, so the name is in the log once the
                    // player sees the end (the child itself may be killed before it writes).
                    const pid_t child = ::fork();
                    if (child != 0) {
                        if (child > 0)
                            logLine("forked " + std::to_string(child));
                        ::_exit(0);
                    }
                    continue;
                }
            } else if (r->op == Op::Play && !breakAtPlay(*r, r->device, a)) {
                continue;
            } else if (r->op == Op::Close && is("noclose")) {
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
