// The engine's confinement applied to a child of this test, with nothing of the engine around it:
// which signals the seccomp filter lets through (the engine's own, its threads', the C library's
// raise) and which it stops (its parent, groups, every other process, pidfds), and Landlock refused
// while another thread runs already; then each of the filter's rules on what reaches beyond the
// engine, the act and its refusal, with what the act would have changed looked at from here; and
// the refused calls named once each on standard error.

#include "engine/confinement.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/sockios.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> g_raised { false };

void noteRaised(int)
{
    g_raised = true;
}

struct Call {
    const char *what;
    long result;
    int error;
};

template<typename F>
Call call(const char *what, F f)
{
    errno = 0;
    const long result = f();
    return { what, result, errno };
}

// Runs in the child, once confined: every call that went otherwise than it should, a line each.
QByteArray wrongCalls(pid_t parent, pthread_t other)
{
    QByteArray wrong;
    const auto expect = [&wrong](const Call &c, bool allowed) {
        if (allowed ? c.result != 0 : (c.result != -1 || c.error != EPERM))
            wrong += QByteArray(c.what) + ": " + QByteArray::number(c.result) + " errno " + QByteArray::number(c.error) + '\n';
    };
    const pid_t self = ::getpid();
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    sigval value {};
    // Its own process and threads.
    expect(call("kill(self)", [&] { return ::kill(self, 0); }), true);
    expect(call("tgkill(self, this thread)", [&] { return ::syscall(SYS_tgkill, self, thread, 0); }), true);
    expect(call("tkill(self)", [&] { return ::syscall(SYS_tkill, self, 0); }), true);
    expect(call("sigqueue(self)", [&] { return ::sigqueue(self, 0, value); }), true);
    if (other)
        expect(call("pthread_kill(the other thread)", [&] { return ::pthread_kill(other, 0) == 0 ? 0 : -1; }), true);
    // Its parent, its group, every process, and the parent's threads.
    expect(call("kill(parent)", [&] { return ::kill(parent, 0); }), false);
    expect(call("kill(0)", [&] { return ::kill(0, 0); }), false);
    expect(call("kill(-1)", [&] { return ::kill(-1, 0); }), false);
    expect(call("kill(-group)", [&] { return ::kill(-::getpgrp(), 0); }), false);
    expect(call("kill(self + 2^32)", [&] { return ::syscall(SYS_kill, long(self) + (1L << 32), 0); }), false);
    expect(call("tgkill(parent, parent)", [&] { return ::syscall(SYS_tgkill, parent, parent, 0); }), false);
    expect(call("tkill(parent)", [&] { return ::syscall(SYS_tkill, parent, 0); }), false);
    expect(call("sigqueue(parent)", [&] { return ::sigqueue(parent, 0, value); }), false);
    siginfo_t info {};
    info.si_code = SI_QUEUE;
    expect(call("rt_tgsigqueueinfo(parent)", [&] { return ::syscall(SYS_rt_tgsigqueueinfo, parent, parent, 0, &info); }),
        false);
    expect(call("pidfd_open(parent)", [&] { return ::syscall(SYS_pidfd_open, parent, 0); }), false);
    expect(call("pidfd_open(self)", [&] { return ::syscall(SYS_pidfd_open, self, 0); }), false);
    expect(call("pidfd_send_signal", [&] { return ::syscall(SYS_pidfd_send_signal, 0, 0, nullptr, 0); }), false);
    // raise() is tgkill(getpid(), gettid()): the signal comes.
    ::signal(SIGUSR1, noteRaised);
    if (::raise(SIGUSR1) != 0 || !g_raised)
        wrong += "raise(SIGUSR1) did not arrive\n";
    return wrong;
}

// What a child of this test wrote to its report pipe and to its standard error, and how it ended.
struct ChildOutcome {
    QByteArray report;
    QByteArray standardError;
    int status = -1;
};

QByteArray readAll(int fd)
{
    QByteArray all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        all.append(buffer, n);
    }
    return all;
}

// Runs `inChild` in a child of this process, which writes what it returns to the report pipe; its
// standard error goes to a pipe of its own. Both are read to their end.
ChildOutcome runInChild(const std::function<QByteArray()> &inChild)
{
    ChildOutcome outcome;
    int report[2];
    int errors[2];
    if (::pipe(report) != 0 || ::pipe(errors) != 0)
        return outcome;
    const pid_t child = ::fork();
    if (child < 0)
        return outcome;
    if (child == 0) {
        ::close(report[0]);
        ::close(errors[0]);
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[1]);
        const QByteArray wrong = inChild();
        if (::write(report[1], wrong.constData(), size_t(wrong.size())) < 0)
            ::_exit(4);
        ::_exit(0); // a thread may be left waiting: the process ends with it
    }
    ::close(report[1]);
    ::close(errors[1]);
    // The standard error is small: read after the report, it cannot fill its pipe first.
    outcome.report = readAll(report[0]);
    outcome.standardError = readAll(errors[0]);
    ::close(report[0]);
    ::close(errors[0]);
    while (::waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

// Confines the calling process as the engine is, held to Landlock version `landlockAtMost` when
// given; an empty result when the filter took.
QByteArray confineLikeTheEngine(const QByteArray &landlockAtMost)
{
    if (landlockAtMost.isEmpty())
        ::unsetenv("TK_LANDLOCK_ABI_MAX");
    else
        ::setenv("TK_LANDLOCK_ABI_MAX", landlockAtMost.constData(), 1);
    const engine::Confinement confinement = engine::confine();
    return confinement.seccomp ? QByteArray() : "no seccomp filter: " + confinement.missing.join(u"; ").toUtf8() + '\n';
}

// The kernel's scheduling attributes, which the C library has no wrapper for.
struct SchedAttr {
    std::uint32_t size = sizeof(SchedAttr);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
    std::uint32_t utilMin = 0;
    std::uint32_t utilMax = 0;
};

constexpr int kIoprioWhoProcess = 1;
constexpr char kFileText[] = "what the user wrote, 41 bytes of it......";

// What the test makes before the child starts: a file it owns, a listener, System V objects, and
// the parent's own settings, which the acts give back unchanged (a rule that let them by would
// change nothing).
struct Fixture {
    pid_t parent = 0;
    QByteArray file; // mode 0600, kFileText
    int fileFd = -1; // open for reading
    QByteArray folder;
    int folderFd = -1; // open for reading: Landlock keeps the child from opening it
    sockaddr_un listenerAddress {};
    int listener = -1; // an AF_UNIX datagram socket bound at a path outside every grant
    int shm = -1; // a segment of the test's, zeros
    int sem = -1; // one semaphore of the test's, at 1
    int queue = -1; // a message queue of the test's, one message in it
    int nice = 0;
    int ioprio = 0;
    cpu_set_t affinity {};
    SchedAttr sched;
};

std::atomic<int> g_ownerSignals { 0 };

void countOwnerSignal(int)
{
    ++g_ownerSignals;
}

long result(long r)
{
    return r < 0 ? -errno : r;
}

// A signal for the parent from a descriptor of the child's: `owner` makes the parent the owner of
// one end of a socket pair, F_SETSIG picks SIGUSR2 (when the row is about it), O_ASYNC (FIOASYNC
// `viaIoctl`) turns the signals on, and then data arrives on that end. The result is that of the
// step `key` the row is about; the others are made whatever it gave, so that a rule that let the
// row's step by lets the signal come.
enum class OwnerStep { Owner, Signal, Async };

long ownerSignal(pid_t parent, const std::function<long(int, pid_t)> &owner, bool viaIoctl, OwnerStep key)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1000 - errno;
    const long byOwner = owner(sv[0], parent);
    const long bySignal = key == OwnerStep::Signal ? result(::fcntl(sv[0], F_SETSIG, SIGUSR2)) : 0;
    int on = 1;
    const long byAsync = viaIoctl ? result(::ioctl(sv[0], FIOASYNC, &on))
                                  : result(::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_ASYNC));
    if (::write(sv[1], "x", 1) != 1)
        return -2000 - errno;
    ::usleep(20000); // sent as the data arrives; the parent counts once the child has ended
    ::close(sv[0]);
    ::close(sv[1]);
    return key == OwnerStep::Owner ? byOwner : key == OwnerStep::Signal ? bySignal : byAsync;
}

long setOwnerByFcntl(int fd, pid_t pid)
{
    return result(::fcntl(fd, F_SETOWN, pid));
}

// One act of the child's, confined, and the result it must have: 0 for an act the engine may do, or
// the error of its refusal.
struct Act {
    const char *name;
    int refusal;
    std::function<long(const Fixture &)> act;
};

const std::vector<Act> &acts()
{
    static const std::vector<Act> list = {
        // Processes named: the parent (the player), its group, the user's processes.
        { "limits of the parent", EPERM,
            [](const Fixture &f) {
                rlimit limit {};
                return result(::prlimit(f.parent, RLIMIT_CPU, nullptr, &limit));
            } },
        { "limits of itself", 0,
            [](const Fixture &) {
                rlimit limit {};
                return result(::prlimit(0, RLIMIT_NOFILE, nullptr, &limit))
                    + result(::prlimit(::getpid(), RLIMIT_NOFILE, nullptr, &limit));
            } },
        { "priority of the parent", EPERM,
            [](const Fixture &f) { return result(::setpriority(PRIO_PROCESS, id_t(f.parent), f.nice)); } },
        { "priority of its process group", EPERM,
            [](const Fixture &f) { return result(::setpriority(PRIO_PGRP, 0, f.nice)); } },
        { "priority of the user's processes", EPERM,
            [](const Fixture &) {
                errno = 0;
                const int nice = ::getpriority(PRIO_USER, 0);
                return nice == -1 && errno != 0 ? long(-errno) : 0L;
            } },
        { "priority of itself", 0, [](const Fixture &f) { return result(::setpriority(PRIO_PROCESS, 0, f.nice)); } },
        { "processors of the parent", EPERM,
            [](const Fixture &f) { return result(::sched_setaffinity(f.parent, sizeof f.affinity, &f.affinity)); } },
        { "scheduler of the parent", EPERM,
            [](const Fixture &f) {
                const sched_param param {};
                return result(::sched_setscheduler(f.parent, SCHED_OTHER, &param));
            } },
        { "scheduling attributes of the parent", EPERM,
            [](const Fixture &f) { return result(::syscall(SYS_sched_setattr, f.parent, &f.sched, 0)); } },
        // GLib hands a new thread its maker's scheduling by the thread's own number.
        { "scheduling attributes of its own thread", 0,
            [](const Fixture &) {
                long r = -1;
                std::thread([&r] {
                    const long self = ::syscall(SYS_gettid);
                    SchedAttr attr;
                    r = result(::syscall(SYS_sched_getattr, self, &attr, sizeof attr, 0));
                    if (r == 0)
                        r = result(::syscall(SYS_sched_setattr, self, &attr, 0));
                }).join();
                return r;
            } },
        { "I/O priority of the parent", EPERM,
            [](const Fixture &f) { return result(::syscall(SYS_ioprio_set, kIoprioWhoProcess, f.parent, f.ioprio)); } },
        // A process of its own.
        { "fork", EPERM,
            [](const Fixture &) {
                const pid_t child = ::fork();
                if (child == 0)
                    ::_exit(0);
                if (child > 0)
                    ::waitpid(child, nullptr, 0);
                return result(child);
            } },
        // Signals by a descriptor's owner, counted at the parent.
        { "owner by F_SETOWN", ENOSYS,
            [](const Fixture &f) { return ownerSignal(f.parent, setOwnerByFcntl, false, OwnerStep::Owner); } },
        { "owner by F_SETOWN_EX", ENOSYS,
            [](const Fixture &f) {
                return ownerSignal(
                    f.parent,
                    [](int fd, pid_t pid) {
                        const f_owner_ex owner { F_OWNER_PID, pid };
                        return result(::fcntl(fd, F_SETOWN_EX, &owner));
                    },
                    false, OwnerStep::Owner);
            } },
        { "owner by FIOSETOWN", ENOTTY,
            [](const Fixture &f) {
                return ownerSignal(
                    f.parent, [](int fd, pid_t pid) { return result(::ioctl(fd, FIOSETOWN, &pid)); }, true,
                    OwnerStep::Owner);
            } },
        { "owner by SIOCSPGRP", ENOTTY,
            [](const Fixture &f) {
                return ownerSignal(
                    f.parent, [](int fd, pid_t pid) { return result(::ioctl(fd, SIOCSPGRP, &pid)); }, true,
                    OwnerStep::Owner);
            } },
        { "signal by F_SETSIG", ENOSYS,
            [](const Fixture &f) { return ownerSignal(f.parent, setOwnerByFcntl, false, OwnerStep::Signal); } },
        { "signals on by O_ASYNC", ENOSYS,
            [](const Fixture &f) { return ownerSignal(f.parent, setOwnerByFcntl, false, OwnerStep::Async); } },
        { "status flags without O_ASYNC", 0,
            [](const Fixture &f) {
                return result(::fcntl(f.fileFd, F_SETFL, ::fcntl(f.fileFd, F_GETFL) | O_NONBLOCK));
            } },
        // Datagrams to a listener the test bound.
        { "a datagram socket pair", ENOSYS,
            [](const Fixture &f) {
                int sv[2];
                const long r = result(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sv));
                if (r == 0)
                    ::sendto(sv[0], "x", 1, 0, reinterpret_cast<const sockaddr *>(&f.listenerAddress),
                        sizeof f.listenerAddress);
                return r;
            } },
        { "sendto with an address", ENOSYS,
            [](const Fixture &f) {
                int sv[2];
                if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
                    return -1000L - errno;
                return result(::sendto(sv[0], "x", 1, 0, reinterpret_cast<const sockaddr *>(&f.listenerAddress),
                    sizeof f.listenerAddress));
            } },
        { "a stream and a packet socket pair, and send", 0,
            [](const Fixture &) {
                int stream[2];
                int packet[2];
                long r = result(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream));
                r += result(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, packet));
                return r != 0 ? r : result(::send(stream[0], "x", 1, MSG_DONTWAIT)) - 1;
            } },
        // The test's file: mode, owner, times, attributes, length, watching, leases, locks.
        { "chmod", ENOSYS, [](const Fixture &f) { return result(::chmod(f.file.constData(), 0644)); } },
        { "fchmod", ENOSYS, [](const Fixture &f) { return result(::fchmod(f.fileFd, 0644)); } },
        { "fchmodat", ENOSYS,
            [](const Fixture &f) { return result(::fchmodat(AT_FDCWD, f.file.constData(), 0644, 0)); } },
        { "chown", ENOSYS,
            [](const Fixture &f) { return result(::chown(f.file.constData(), ::getuid(), ::getgid())); } },
        { "fchown", ENOSYS, [](const Fixture &f) { return result(::fchown(f.fileFd, ::getuid(), ::getgid())); } },
        { "utimensat", ENOSYS,
            [](const Fixture &f) {
                const timespec times[2] = { { 0, 0 }, { 0, 0 } };
                return result(::utimensat(AT_FDCWD, f.file.constData(), times, 0));
            } },
        { "futimens", ENOSYS,
            [](const Fixture &f) {
                const timespec times[2] = { { 0, 0 }, { 0, 0 } };
                return result(::futimens(f.fileFd, times));
            } },
        { "setxattr", ENOSYS,
            [](const Fixture &f) { return result(::setxattr(f.file.constData(), "user.tk", "x", 1, 0)); } },
        { "fsetxattr", ENOSYS, [](const Fixture &f) { return result(::fsetxattr(f.fileFd, "user.tk", "x", 1, 0)); } },
        { "removexattr", ENOSYS,
            [](const Fixture &f) { return result(::removexattr(f.file.constData(), "user.kept")); } },
        { "truncate", ENOSYS, [](const Fixture &f) { return result(::truncate(f.file.constData(), 0)); } },
        { "an inotify watch", ENOSYS,
            [](const Fixture &f) {
                const int fd = ::inotify_init1(IN_CLOEXEC);
                return fd < 0 ? long(-errno) : result(::inotify_add_watch(fd, f.folder.constData(), IN_ALL_EVENTS));
            } },
        { "fanotify", ENOSYS, [](const Fixture &) { return result(::syscall(SYS_fanotify_init, 0, O_RDONLY)); } },
        { "a lease", ENOSYS,
            [](const Fixture &f) {
                const long r = result(::fcntl(f.fileFd, F_SETLEASE, F_RDLCK));
                ::fcntl(f.fileFd, F_SETLEASE, F_UNLCK);
                return r;
            } },
        { "a lock", ENOSYS,
            [](const Fixture &f) {
                struct flock lock { };
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                return result(::fcntl(f.fileFd, F_SETLK, &lock));
            } },
        { "a folder notification", ENOSYS, [](const Fixture &f) { return result(::fcntl(f.folderFd, F_NOTIFY, DN_MODIFY)); } },
        // System V objects the test made, and one of the child's own.
        { "attach the test's shared memory", ENOSYS,
            [](const Fixture &f) {
                void *at = ::shmat(f.shm, nullptr, 0);
                if (at == reinterpret_cast<void *>(-1))
                    return long(-errno);
                std::memcpy(at, "hostile", 7);
                ::shmdt(at);
                return 0L;
            } },
        { "make shared memory", ENOSYS,
            [](const Fixture &) {
                const int id = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
                if (id >= 0)
                    ::shmctl(id, IPC_RMID, nullptr);
                return result(id);
            } },
        { "take the test's semaphore", ENOSYS,
            [](const Fixture &f) {
                sembuf take { 0, -1, IPC_NOWAIT };
                return result(::semop(f.sem, &take, 1));
            } },
        { "take the test's message", ENOSYS,
            [](const Fixture &f) {
                struct {
                    long type;
                    char text[16];
                } message {};
                return result(::msgrcv(f.queue, &message, sizeof message.text, 0, IPC_NOWAIT));
            } },
        // Memory never writable and executable at once.
        { "a writable and executable mapping", EACCES,
            [](const Fixture &) {
                void *at
                    = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (at == MAP_FAILED)
                    return long(-errno);
                ::munmap(at, 4096);
                return 0L;
            } },
        { "writable memory made executable", EACCES,
            [](const Fixture &) {
                void *at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                const long r = result(::mprotect(at, 4096, PROT_READ | PROT_WRITE | PROT_EXEC));
                const long keyed = result(::syscall(SYS_pkey_mprotect, at, 4096, PROT_WRITE | PROT_EXEC, -1));
                ::munmap(at, 4096);
                return r != 0 ? r : keyed;
            } },
        { "writable, then executable memory", 0,
            [](const Fixture &) {
                void *at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (at == MAP_FAILED)
                    return long(-errno);
                const long r = result(::mprotect(at, 4096, PROT_READ | PROT_EXEC));
                ::munmap(at, 4096);
                return r;
            } },
        // Device control: none but what a socket or pipe says about itself.
        { "a terminal's input", ENOTTY, [](const Fixture &f) { return result(::ioctl(f.fileFd, TIOCSTI, "x")); } },
        { "bytes waiting on a socket", 0,
            [](const Fixture &) {
                int sv[2];
                int waiting = -1;
                if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
                    return -1000L - errno;
                return result(::ioctl(sv[0], FIONREAD, &waiting)) + waiting;
            } },
        // The process's own settings: its execution domain, its dumping, the system's name.
        { "personality other than the query", ENOSYS,
            [](const Fixture &) { return result(::personality(ADDR_NO_RANDOMIZE)); } },
        { "personality asked", 0, [](const Fixture &) { return result(::personality(0xffffffff)) >= 0 ? 0L : -1L; } },
        { "prctl beyond names", ENOSYS, [](const Fixture &) { return result(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)); } },
        { "sethostname", ENOSYS,
            [](const Fixture &) {
                char name[256] = {};
                ::gethostname(name, sizeof name - 1);
                return result(::sethostname(name, std::strlen(name)));
            } },
        // What the deny-list named stays refused, now by the allow-list's default: the ways out
        // of a sandbox, the key store, BPF, performance counters.
        { "namespaces, mounts, keys, BPF, perf", ENOSYS,
            [](const Fixture &) {
                const long results[] = { result(::syscall(SYS_unshare, CLONE_NEWUSER)),
                    result(::syscall(SYS_mount, nullptr, nullptr, nullptr, 0, nullptr)), // EFAULT if let by
                    result(::syscall(SYS_keyctl, 0, 0, 0, 0, 0)), result(::syscall(SYS_bpf, 0, nullptr, 0)),
                    result(::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0)) };
                for (const long r : results) {
                    if (r != -ENOSYS)
                        return r;
                }
                return long(-ENOSYS);
            } },
        // Capabilities: none, even as root; the bounding set empty where it could be emptied.
        { "capabilities", 0,
            [](const Fixture &) {
                QFile status(QStringLiteral("/proc/self/status"));
                if (!status.open(QIODevice::ReadOnly))
                    return -1000L;
                long kept = 0;
                for (const QByteArray &line : status.readAll().split('\n')) {
                    const bool bounding = line.startsWith("CapBnd:");
                    if ((line.startsWith("Cap") && !bounding) || (bounding && ::geteuid() == 0))
                        kept += line.split('\t').value(1).toULongLong(nullptr, 16) != 0 ? 1 : 0;
                }
                return kept == 0 ? 0L : -EPERM;
            } },
    };
    return list;
}

} // namespace

class TestConfinementRules : public QObject {
    Q_OBJECT
private slots:
    void signalsAndThreads_data();
    void signalsAndThreads();
    void callRules_data();
    void callRules();
    void refusedCallsAreToldOnce();
};

void TestConfinementRules::signalsAndThreads_data()
{
    QTest::addColumn<bool>("anotherThread");
    QTest::newRow("alone") << false;
    QTest::newRow("with another thread running") << true;
}

void TestConfinementRules::signalsAndThreads()
{
    QFETCH(bool, anotherThread);
    const bool landlock = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1) > 0;
    const pid_t parent = ::getpid();
    const ChildOutcome outcome = runInChild([&] {
        int hold[2];
        if (::pipe(hold) != 0)
            ::_exit(3);
        std::thread waiter;
        if (anotherThread)
            waiter = std::thread([fd = hold[0]] {
                char c;
                while (::read(fd, &c, 1) < 0 && errno == EINTR) {
                }
            });
        // Landlock 6 and later keep signals in too: held to version 2, as on Debian 12's kernel,
        // the filter alone must.
        ::setenv("TK_LANDLOCK_ABI_MAX", "2", 1);
        const engine::Confinement confinement = engine::confine();
        QByteArray wrong;
        if (!confinement.seccomp)
            wrong += "no seccomp filter: " + confinement.missing.join(u"; ").toUtf8() + '\n';
        if (confinement.threads != (anotherThread ? 2 : 1))
            wrong += "threads counted: " + QByteArray::number(confinement.threads) + '\n';
        const bool refused
            = confinement.missing.join(u"; ").contains(QLatin1String("Landlock is off: 2 threads run already"));
        if (landlock && (anotherThread ? confinement.landlockAbi != 0 || !refused : confinement.landlockAbi == 0))
            wrong += "Landlock: version " + QByteArray::number(confinement.landlockAbi) + "; "
                + confinement.missing.join(u"; ").toUtf8() + '\n';
        // Held back on purpose, and said so.
        if (landlock
            && !confinement.notes.join(u"; ").contains(
                QLatin1String("Landlock held back to version 2 by TK_LANDLOCK_ABI_MAX")))
            wrong += "no note of Landlock held back: " + confinement.notes.join(u"; ").toUtf8() + '\n';
        wrong += wrongCalls(parent, anotherThread ? waiter.native_handle() : pthread_t());
        if (anotherThread)
            waiter.detach();
        return wrong;
    });
    QVERIFY2(
        WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0, qPrintable(QString::number(outcome.status)));
    QVERIFY2(outcome.report.isEmpty(), outcome.report.constData());
}

void TestConfinementRules::callRules_data()
{
    QTest::addColumn<QByteArray>("act");
    QTest::addColumn<QByteArray>("landlockAtMost");
    // At the kernel's Landlock version, and at Debian 12's, where Landlock keeps neither signals
    // nor abstract sockets in and leaves truncation to the filter.
    for (const Act &act : acts()) {
        QTest::addRow("%s", act.name) << QByteArray(act.name) << QByteArray();
        QTest::addRow("%s, Landlock version 2", act.name) << QByteArray(act.name) << QByteArray("2");
    }
}

void TestConfinementRules::callRules()
{
    QFETCH(QByteArray, act);
    QFETCH(QByteArray, landlockAtMost);
    const auto found = std::find_if(acts().begin(), acts().end(), [&act](const Act &a) { return act == a.name; });
    QVERIFY(found != acts().end());

    // What the acts would reach: the parent, a file of the test's in a folder outside every grant,
    // a listener, System V objects.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Fixture f;
    f.parent = ::getpid();
    f.folder = QFile::encodeName(folder.path());
    f.file = f.folder + "/owned.txt";
    {
        QFile file(QString::fromLocal8Bit(f.file));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kFileText) == qint64(std::strlen(kFileText)));
    }
    QCOMPARE(::chmod(f.file.constData(), 0600), 0);
    const bool xattrs = ::setxattr(f.file.constData(), "user.kept", "1", 1, 0) == 0; // not on every file system
    struct stat before { };
    QCOMPARE(::stat(f.file.constData(), &before), 0);
    f.fileFd = ::open(f.file.constData(), O_RDONLY | O_CLOEXEC);
    f.folderFd = ::open(f.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(f.fileFd >= 0 && f.folderFd >= 0);
    const auto closeFiles = qScopeGuard([&f] {
        ::close(f.fileFd);
        ::close(f.folderFd);
    });
    f.listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(f.listener >= 0);
    const auto closeListener = qScopeGuard([&f] { ::close(f.listener); });
    f.listenerAddress.sun_family = AF_UNIX;
    const QByteArray listenerPath = f.folder + "/listener";
    QVERIFY(listenerPath.size() < qsizetype(sizeof f.listenerAddress.sun_path));
    std::memcpy(f.listenerAddress.sun_path, listenerPath.constData(), size_t(listenerPath.size()));
    QCOMPARE(::bind(f.listener, reinterpret_cast<sockaddr *>(&f.listenerAddress), sizeof f.listenerAddress), 0);
    f.shm = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    f.sem = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    f.queue = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    QVERIFY(f.shm >= 0 && f.sem >= 0 && f.queue >= 0);
    const auto removeIpc = qScopeGuard([&f] {
        ::shmctl(f.shm, IPC_RMID, nullptr);
        ::semctl(f.sem, 0, IPC_RMID);
        ::msgctl(f.queue, IPC_RMID, nullptr);
    });
    QCOMPARE(::semctl(f.sem, 0, SETVAL, 1), 0);
    struct {
        long type;
        char text[16];
    } message { 1, "the test's" };
    QCOMPARE(::msgsnd(f.queue, &message, sizeof message.text, IPC_NOWAIT), 0);
    errno = 0;
    f.nice = ::getpriority(PRIO_PROCESS, 0);
    QCOMPARE(errno, 0);
    f.ioprio = int(::syscall(SYS_ioprio_get, kIoprioWhoProcess, 0));
    QVERIFY(f.ioprio >= 0);
    QCOMPARE(::sched_getaffinity(0, sizeof f.affinity, &f.affinity), 0);
    QCOMPARE(::syscall(SYS_sched_getattr, 0, &f.sched, sizeof f.sched, 0), 0L);

    // Signals by a descriptor's owner are counted here, none may come.
    g_ownerSignals = 0;
    struct sigaction counting { };
    counting.sa_handler = countOwnerSignal;
    counting.sa_flags = SA_RESTART;
    struct sigaction saved[3] {};
    const int counted[3] = { SIGIO, SIGURG, SIGUSR2 };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(::sigaction(counted[i], &counting, &saved[i]), 0);
    const auto restoreSignals = qScopeGuard([&] {
        for (int i = 0; i < 3; ++i)
            ::sigaction(counted[i], &saved[i], nullptr);
    });

    const ChildOutcome outcome = runInChild([&] {
        QByteArray wrong = confineLikeTheEngine(landlockAtMost);
        if (!wrong.isEmpty())
            return wrong;
        const long r = found->act(f);
        if (found->refusal == 0 ? r < 0 : r != -found->refusal)
            wrong = QByteArray(found->name) + ": " + QByteArray::number(r) + " ("
                + QByteArray(r < 0 ? std::strerror(int(-r)) : "done") + "), not "
                + QByteArray(found->refusal == 0 ? "done" : std::strerror(found->refusal));
        return wrong;
    });
    QVERIFY2(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0,
        qPrintable(QString::number(outcome.status) + QLatin1Char(' ') + QString::fromLocal8Bit(outcome.standardError)));
    QVERIFY2(outcome.report.isEmpty(), outcome.report.constData());

    // And from here: nothing the act would have changed has changed.
    QCOMPARE(g_ownerSignals.load(), 0);
    struct stat after { };
    QCOMPARE(::stat(f.file.constData(), &after), 0);
    QCOMPARE(after.st_mode & 07777, mode_t(0600));
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    char value[8] = {};
    QCOMPARE(::getxattr(f.file.constData(), "user.tk", value, sizeof value), ssize_t(-1));
    if (xattrs)
        QCOMPARE(::getxattr(f.file.constData(), "user.kept", value, sizeof value), ssize_t(1));
    char datagram[8];
    QCOMPARE(::recv(f.listener, datagram, sizeof datagram, MSG_DONTWAIT), ssize_t(-1));
    void *shared = ::shmat(f.shm, nullptr, SHM_RDONLY);
    QVERIFY(shared != reinterpret_cast<void *>(-1));
    const QByteArray segment(static_cast<const char *>(shared), 8);
    ::shmdt(shared);
    QCOMPARE(segment, QByteArray(8, '\0'));
    QCOMPARE(::semctl(f.sem, 0, GETVAL), 1);
    msqid_ds queue {};
    QCOMPARE(::msgctl(f.queue, IPC_STAT, &queue), 0);
    QCOMPARE(queue.msg_qnum, msgqnum_t(1));
    errno = 0;
    QCOMPARE(::getpriority(PRIO_PROCESS, 0), f.nice);
}

// A refused call is named once, however often it is made; a terminal request refused (ENOTTY, as on
// any descriptor that is no terminal) and a thread naming itself by its number are not named at
// all.
void TestConfinementRules::refusedCallsAreToldOnce()
{
    const ChildOutcome outcome = runInChild([] {
        QByteArray wrong = confineLikeTheEngine(QByteArray());
        if (!wrong.isEmpty())
            return wrong;
        for (int i = 0; i < 3; ++i) {
            if (::chmod("/", 0755) != -1 || errno != ENOSYS)
                wrong += "chmod: " + QByteArray(std::strerror(errno)) + '\n';
            if (::fcntl(0, F_SETOWN, ::getpid()) != -1 || errno != ENOSYS)
                wrong += "F_SETOWN: " + QByteArray(std::strerror(errno)) + '\n';
            if (::isatty(0))
                wrong += "isatty\n";
            std::thread([&wrong] {
                SchedAttr attr;
                if (::syscall(SYS_sched_getattr, ::syscall(SYS_gettid), &attr, sizeof attr, 0) != 0)
                    wrong += "sched_getattr: " + QByteArray(std::strerror(errno)) + '\n';
            }).join();
        }
        return wrong;
    });
    QVERIFY2(
        WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0, qPrintable(QString::number(outcome.status)));
    QVERIFY2(outcome.report.isEmpty(), outcome.report.constData());
    const QByteArray expected = "tonekasteel-engine: refused system call " + QByteArray::number(SYS_chmod) + '\n'
        + "tonekasteel-engine: refused system call " + QByteArray::number(SYS_fcntl) + '\n';
    QCOMPARE(outcome.standardError, expected);
}

QTEST_GUILESS_MAIN(TestConfinementRules)
#include "test_confinement_rules.moc"
