#include "engine/confinement.h"

#include <QByteArray>
#include <QDir>

#include <seccomp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace engine {

namespace {

// --- seccomp ---

// The filter lets by the calls a decoding engine makes and refuses every other one. A call refused
// by the rules below that name an error (the ones a library tries and copes without: a socket, a
// process of its own, io_uring) fails quietly with that error; every other refused call fails with
// ENOSYS and is told once per call number on standard error, which the player logs under
// tonekasteel.engine, so that a file needing something unforeseen fails with words and the list can
// be mended. Nothing is refused by a kill. Only a call made through another architecture's entry
// (32-bit calls from a 64-bit process) kills the process: the rules match this architecture's
// numbers and arguments, so such a call could never be answered safely.

constexpr int kMostCallNumbers = 1024;
std::atomic<bool> g_told[kMostCallNumbers];

// The calls whose first argument (second for the priorities) names a process: a library naming its
// own thread by its number, as GLib's thread pool does to hand each new thread the scheduling of
// the one that made it, is answered as if it had named itself by 0, which the rules allow. Refused,
// they say EPERM, as the kernel says for a process one may not touch.
struct ProcessArgument {
    long call;
    int argument;
};
constexpr ProcessArgument kProcessArguments[] = {
    { SCMP_SYS(sched_setattr), 0 },
    { SCMP_SYS(sched_getattr), 0 },
    { SCMP_SYS(sched_setscheduler), 0 },
    { SCMP_SYS(sched_getscheduler), 0 },
    { SCMP_SYS(sched_setparam), 0 },
    { SCMP_SYS(sched_getparam), 0 },
    { SCMP_SYS(sched_setaffinity), 0 },
    { SCMP_SYS(sched_getaffinity), 0 },
    { SCMP_SYS(prlimit64), 0 },
    { SCMP_SYS(setpriority), 1 },
    { SCMP_SYS(getpriority), 1 },
    { SCMP_SYS(ioprio_set), 1 },
    { SCMP_SYS(ioprio_get), 1 },
};

#if defined(__x86_64__)
using Register = greg_t;
constexpr int kArgumentRegisters[] = { REG_RDI, REG_RSI, REG_RDX, REG_R10, REG_R8, REG_R9 };
Register &argumentOf(ucontext_t *context, int argument)
{
    return context->uc_mcontext.gregs[kArgumentRegisters[argument]];
}
Register &resultOf(ucontext_t *context)
{
    return context->uc_mcontext.gregs[REG_RAX];
}
#elif defined(__aarch64__)
using Register = unsigned long long;
Register &argumentOf(ucontext_t *context, int argument)
{
    return context->uc_mcontext.regs[argument];
}
Register &resultOf(ucontext_t *context)
{
    return context->uc_mcontext.regs[0];
}
#else
#error "the refused-call handler knows the registers of x86-64 and arm64 only"
#endif

// "tonekasteel-engine: refused system call <n>\n", written with nothing but write().
void tellRefused(int call)
{
    char line[64] = "tonekasteel-engine: refused system call ";
    std::size_t length = std::strlen(line);
    char digits[12];
    std::size_t count = 0;
    unsigned value = unsigned(call);
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof digits);
    while (count > 0)
        line[length++] = digits[--count];
    line[length++] = '\n';
    while (::write(STDERR_FILENO, line, length) < 0 && errno == EINTR) {
    }
}

// Runs on the thread whose call was refused, in place of the call: it sets the call's result.
// Async-signal-safe throughout, and it makes only calls the filter lets by: a call it refused in
// here would be a second SIGSYS while the first is blocked, which the kernel answers by killing the
// process.
void answerRefused(int, siginfo_t *info, void *raw)
{
    auto *context = static_cast<ucontext_t *>(raw);
    const int saved = errno;
    const int call = info->si_syscall;
    long result = -ENOSYS;
    bool quiet = false;
    if (call == SCMP_SYS(ioctl)) {
        result = -ENOTTY; // what a descriptor that is no terminal says, as isatty() expects
        quiet = true;
    }
    for (const ProcessArgument &named : kProcessArguments) {
        if (call != named.call)
            continue;
        result = -EPERM;
        if (argumentOf(context, named.argument) == ::syscall(SYS_gettid)) {
            long arguments[6];
            for (int i = 0; i < 6; ++i)
                arguments[i] = argumentOf(context, i);
            arguments[named.argument] = 0;
            const long done
                = ::syscall(call, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
            result = done == -1 ? -errno : done;
            quiet = true;
        }
    }
    if (!quiet && call >= 0 && call < kMostCallNumbers && !g_told[call].exchange(true))
        tellRefused(call);
    resultOf(context) = result;
    errno = saved;
}

// Any thread may make a refused call, so none may block SIGSYS: with it blocked the kernel kills
// the process rather than deliver it. GLib blocks every signal around starting its worker thread,
// which then runs with all of them blocked; the engine's own pthread_sigmask and sigprocmask
// (below; the engine's link exports them to every library) take SIGSYS out of every set they
// block. The C library's own blocking (around starting and ending a thread, in posix_spawn) is
// not theirs to change: the calls it makes meanwhile are let by or refused by rules of their own.
using SigmaskFunction = int (*)(int, const sigset_t *, sigset_t *);
std::atomic<SigmaskFunction> g_pthreadSigmask { nullptr };
std::atomic<SigmaskFunction> g_sigprocmask { nullptr };

SigmaskFunction next(std::atomic<SigmaskFunction> &slot, const char *name)
{
    SigmaskFunction function = slot.load();
    if (!function) {
        function = reinterpret_cast<SigmaskFunction>(::dlsym(RTLD_NEXT, name));
        slot.store(function);
    }
    return function;
}

[[gnu::constructor]] void findSigmaskFunctions()
{
    next(g_pthreadSigmask, "pthread_sigmask");
    next(g_sigprocmask, "sigprocmask");
}

int maskWithoutSigsys(SigmaskFunction function, int how, const sigset_t *set, sigset_t *old)
{
    if (!function) {
        errno = ENOSYS;
        return -1;
    }
    if (!set || how == SIG_UNBLOCK)
        return function(how, set, old);
    sigset_t copy = *set;
    ::sigdelset(&copy, SIGSYS);
    return function(how, &copy, old);
}

struct Rule {
    long call;
    std::uint32_t action;
    std::vector<scmp_arg_cmp> arguments;
};

bool add(scmp_filter_ctx filter, const Rule &rule)
{
    if (rule.call < 0)
        return true; // not a call of this architecture
    return seccomp_rule_add_array(
               filter, rule.action, int(rule.call), unsigned(rule.arguments.size()), rule.arguments.data())
        == 0;
}

bool allow(scmp_filter_ctx filter, std::initializer_list<long> calls)
{
    return std::all_of(calls.begin(), calls.end(), [filter](long call) {
        return add(filter, { call, SCMP_ACT_ALLOW, {} });
    });
}

bool addRules(scmp_filter_ctx filter, pid_t self)
{
    const auto me = scmp_datum_t(self);
    // Without arguments that matter: what the C library, GLib, GStreamer, Qt and the decoders do
    // with memory, with descriptors they hold, with time and with their own threads.
    const bool plain = allow(filter, {
        // Memory of its own: the heap, unmapping and moving mappings (which keep their
        // protection), advice, pinning (libgcrypt's secure memory) and NUMA placement
        // (some decoders ask and set their own thread's).
        SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(mincore),
        SCMP_SYS(mlock), SCMP_SYS(munlock), SCMP_SYS(get_mempolicy), SCMP_SYS(set_mempolicy),
        // Descriptors it holds: the files the player hands over, the ring, its socket, pipes.
        SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
        SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(dup), SCMP_SYS(fstat), SCMP_SYS(fstatfs),
        // Looking at and opening files by name: libraries, plug-ins' data, a sound font,
        // Qt's and GLib's configuration. Landlock decides which files, and that none is
        // written; the filter lets no file's owner, mode, times or attributes change
        // and no file be truncated, linked, renamed or removed by name.
        // (The sanitizers read /proc/self/maps through the older open.)
        SCMP_SYS(openat), SCMP_SYS(open), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(statfs), SCMP_SYS(access),
        SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(getdents64), SCMP_SYS(umask),
        // Waiting and waking: GLib's main loops, GStreamer's polls, their wake-ups.
        SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(eventfd2), SCMP_SYS(pipe2), SCMP_SYS(futex),
        SCMP_SYS(sched_yield), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
        // The player's socket and the descriptors it hands over on it, and socket pairs
        // the engine makes (checked below): they reach nothing but the other end. The
        // engine has no socket that could take an address: sendto's is checked below.
        SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(recvfrom),
        // Threads of its own (clone is checked below) and their ends.
        SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address), SCMP_SYS(exit),
        SCMP_SYS(exit_group),
        // Signals of its own, and the C library's way back from a handler.
        SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
        SCMP_SYS(restart_syscall),
        // Who and where it is.
        SCMP_SYS(getpid), SCMP_SYS(getppid), SCMP_SYS(gettid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
        SCMP_SYS(getegid), SCMP_SYS(sysinfo), SCMP_SYS(uname), SCMP_SYS(getrandom), SCMP_SYS(getrusage) });
    if (!plain)
        return false;

    std::vector<Rule> rules;
    // Memory never writable and executable at once: code that a file smuggled in cannot be written
    // and then run. Refused quietly with EACCES, as the kernel refuses an executable mapping it
    // will not make, since the libraries that would make code at run time go on without: ORC,
    // which would compile the decoders' inner loops, runs their C versions (the player starts the
    // engine with ORC_CODE=backup), and PCRE2, which would compile GLib's regular expressions (the
    // subtitle parser's, on every file it is tried on), interprets them.
    constexpr scmp_datum_t kWriteExec = PROT_WRITE | PROT_EXEC;
    for (const long call : { long(SCMP_SYS(mmap)), long(SCMP_SYS(mprotect)), long(SCMP_SYS(pkey_mprotect)) }) {
        for (const scmp_datum_t allowed : { scmp_datum_t(0), scmp_datum_t(PROT_WRITE), scmp_datum_t(PROT_EXEC) })
            rules.push_back({ call, SCMP_ACT_ALLOW, { SCMP_A2(SCMP_CMP_MASKED_EQ, kWriteExec, allowed) } });
        rules.push_back({ call, SCMP_ACT_ERRNO(EACCES), { SCMP_A2(SCMP_CMP_MASKED_EQ, kWriteExec, kWriteExec) } });
    }
    // Calls that name a process: the engine itself only, by 0 or its number (its threads by their
    // own number are answered by the handler above). Never the player, whose limits, priority,
    // processors or scheduling a call could change, nor anyone else's.
    for (const long call :
        { long(SCMP_SYS(prlimit64)), long(SCMP_SYS(sched_getaffinity)), long(SCMP_SYS(sched_setaffinity)),
            long(SCMP_SYS(sched_getattr)), long(SCMP_SYS(sched_setattr)), long(SCMP_SYS(sched_getscheduler)),
            long(SCMP_SYS(sched_setscheduler)), long(SCMP_SYS(sched_getparam)), long(SCMP_SYS(sched_setparam)) }) {
        rules.push_back({ call, SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, 0) } });
        rules.push_back({ call, SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, me) } });
    }
    // Priorities by process only: by group or by user they reach other processes.
    for (const long call : { long(SCMP_SYS(getpriority)), long(SCMP_SYS(setpriority)) }) {
        rules.push_back({ call, SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, PRIO_PROCESS), SCMP_A1(SCMP_CMP_EQ, 0) } });
        rules.push_back({ call, SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, PRIO_PROCESS), SCMP_A1(SCMP_CMP_EQ, me) } });
    }
    constexpr scmp_datum_t kIoprioWhoProcess = 1;
    for (const long call : { long(SCMP_SYS(ioprio_get)), long(SCMP_SYS(ioprio_set)) }) {
        rules.push_back({ call, SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, kIoprioWhoProcess), SCMP_A1(SCMP_CMP_EQ, 0) } });
        rules.push_back(
            { call, SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, kIoprioWhoProcess), SCMP_A1(SCMP_CMP_EQ, me) } });
    }
    // Signals to this process and its own threads only: never to the player (SIGSTOP would freeze
    // its window) nor to any other process of the user's. The process's number is the first
    // argument of each call; kill() with 0 or a negative number signals a whole group and is
    // refused with every other number. tgkill and rt_tgsigqueueinfo name the process a thread
    // belongs to, which the kernel checks; tkill with this number reaches the main thread alone.
    // The C library's raise() and abort() use tgkill(getpid(), ...). The number is compared in all
    // 64 bits, so a value the kernel would cut to this process's is refused too.
    for (const long call : { long(SCMP_SYS(kill)), long(SCMP_SYS(tkill)), long(SCMP_SYS(tgkill)),
             long(SCMP_SYS(rt_sigqueueinfo)), long(SCMP_SYS(rt_tgsigqueueinfo)) }) {
        rules.push_back({ call, SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, me) } });
        rules.push_back({ call, SCMP_ACT_ERRNO(EPERM), { SCMP_A0(SCMP_CMP_NE, me) } });
    }
    // Threads, with the flags the C library's pthread_create gives, and no other process: a child
    // would outlive the engine and could hold its socket. The refusal is quiet, since the C library
    // makes this call with every signal blocked. clone3 passes its flags in memory, where the
    // filter cannot look: the C library falls back to clone on ENOSYS.
    constexpr scmp_datum_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD
        | CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    rules.push_back({ SCMP_SYS(clone), SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, kThreadFlags) } });
    rules.push_back({ SCMP_SYS(clone), SCMP_ACT_ERRNO(EPERM), { SCMP_A0(SCMP_CMP_NE, kThreadFlags) } });
    rules.push_back({ SCMP_SYS(clone3), SCMP_ACT_ERRNO(ENOSYS), {} });
    rules.push_back({ SCMP_SYS(fork), SCMP_ACT_ERRNO(EPERM), {} });
    rules.push_back({ SCMP_SYS(vfork), SCMP_ACT_ERRNO(EPERM), {} });
    // Descriptor flags, status flags without O_ASYNC (which would signal a descriptor's owner),
    // close-on-exec duplicates, and the ring's seals: never an owner, a signal, a lease, a lock or
    // a notification, by which a descriptor signals another process or makes it wait.
    for (const scmp_datum_t command : { scmp_datum_t(F_GETFD), scmp_datum_t(F_SETFD), scmp_datum_t(F_GETFL),
             scmp_datum_t(F_DUPFD_CLOEXEC), scmp_datum_t(F_GET_SEALS) })
        rules.push_back({ SCMP_SYS(fcntl), SCMP_ACT_ALLOW, { SCMP_A1(SCMP_CMP_EQ, command) } });
    rules.push_back({ SCMP_SYS(fcntl), SCMP_ACT_ALLOW,
        { SCMP_A1(SCMP_CMP_EQ, F_SETFL), SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t(O_ASYNC), 0) } });
    // No device control, but what a socket or pipe answers about itself; every other request fails
    // as on a descriptor that is no terminal (ENOTTY, by the handler).
    for (const unsigned long request :
        { (unsigned long)FIONREAD, (unsigned long)FIONBIO, (unsigned long)FIOCLEX, (unsigned long)FIONCLEX })
        rules.push_back({ SCMP_SYS(ioctl), SCMP_ACT_ALLOW, { SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, request) } });
    // Threads' names, and reading the capability bounding set (empty: see confine()).
    for (const scmp_datum_t option :
        { scmp_datum_t(PR_SET_NAME), scmp_datum_t(PR_GET_NAME), scmp_datum_t(PR_CAPBSET_READ) })
        rules.push_back({ SCMP_SYS(prctl), SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, option) } });
    // Only asking for the execution domain.
    rules.push_back({ SCMP_SYS(personality), SCMP_ACT_ALLOW, { SCMP_A0(SCMP_CMP_EQ, 0xffffffffu) } });
    // No socket made, connected, bound or accepted: the engine's one connection is the one the
    // player made and handed it, and it makes no other, to the sound server or anywhere (the player
    // plays what it decodes). Nothing can be reached, named or abstract, bus, display, agent or
    // network. A pair of Unix stream or packet sockets is let by: GStreamer wakes a pipeline's bus
    // through one, and a pair joins the engine to itself alone. A datagram pair is not, as a
    // datagram socket can send to any address.
    for (const long call : { long(SCMP_SYS(socket)), long(SCMP_SYS(connect)), long(SCMP_SYS(bind)),
             long(SCMP_SYS(listen)), long(SCMP_SYS(accept)), long(SCMP_SYS(accept4)) })
        rules.push_back({ call, SCMP_ACT_ERRNO(EPERM), {} });
    constexpr scmp_datum_t kTypeFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
    for (const scmp_datum_t type : { scmp_datum_t(SOCK_STREAM), scmp_datum_t(SOCK_SEQPACKET) })
        rules.push_back({ SCMP_SYS(socketpair), SCMP_ACT_ALLOW,
            { SCMP_A0(SCMP_CMP_EQ, AF_UNIX), SCMP_A1(SCMP_CMP_MASKED_EQ, ~kTypeFlags, type) } });
    rules.push_back({ SCMP_SYS(socketpair), SCMP_ACT_ERRNO(EAFNOSUPPORT), { SCMP_A0(SCMP_CMP_NE, AF_UNIX) } });
    // send() without an address; one given would pick a datagram's destination.
    rules.push_back({ SCMP_SYS(sendto), SCMP_ACT_ALLOW, { SCMP_A4(SCMP_CMP_EQ, 0) } });
    // Refused with the error a library expects, quietly: running a program; other processes' memory
    // (the sanitizer build keeps this too: LeakSanitizer's end-of-run check, which stops the
    // threads with ptrace, never runs in the engine, which leaves by _exit, and AddressSanitizer's
    // reports still print, by module and offset, since its symbolizer is a program the engine may
    // not run); pidfds, a way to signal a process that the rules on kill do not see; io_uring,
    // which carries out opens and connects that the filter never sees (GLib falls back without it).
    for (const long call : { long(SCMP_SYS(execve)), long(SCMP_SYS(execveat)), long(SCMP_SYS(ptrace)),
             long(SCMP_SYS(process_vm_readv)), long(SCMP_SYS(process_vm_writev)), long(SCMP_SYS(pidfd_open)),
             long(SCMP_SYS(pidfd_getfd)), long(SCMP_SYS(pidfd_send_signal)) })
        rules.push_back({ call, SCMP_ACT_ERRNO(EPERM), {} });
    for (const long call :
        { long(SCMP_SYS(io_uring_setup)), long(SCMP_SYS(io_uring_enter)), long(SCMP_SYS(io_uring_register)) })
        rules.push_back({ call, SCMP_ACT_ERRNO(ENOSYS), {} });
    return std::all_of(rules.begin(), rules.end(), [filter](const Rule &rule) { return add(filter, rule); });
}

QString applySeccomp()
{
    // The handler first: from the filter's first moment a refused call is answered by it.
    struct sigaction action { };
    action.sa_sigaction = answerRefused;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGSYS, &action, nullptr) != 0)
        return QStringLiteral("no handler for refused calls (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    sigset_t sigsys;
    ::sigemptyset(&sigsys);
    ::sigaddset(&sigsys, SIGSYS);
    ::pthread_sigmask(SIG_UNBLOCK, &sigsys, nullptr);

    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (!filter)
        return QStringLiteral("the seccomp filter could not be made");
    QString why;
    // A tree of comparisons rather than a chain, where libseccomp can: every call the engine makes
    // goes through the filter. Without it the filter is the same, only slower.
    seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    if (seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0)
        why = QStringLiteral("the seccomp filter could not be made");
    // Every thread that already runs (GStreamer's, GLib's) gets the filter too.
    else if (seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) != 0)
        why = QStringLiteral("the seccomp filter could not be made");
    else if (!addRules(filter, ::getpid()))
        why = QStringLiteral("the seccomp filter could not be made");
    else if (const int result = seccomp_load(filter); result != 0)
        why = QStringLiteral("the kernel refused the seccomp filter (%1)").arg(QString::fromLocal8Bit(std::strerror(-result)));
    seccomp_release(filter);
    return why;
}

// --- capabilities ---

// Started by root, the engine would keep every capability, and with them ways round the other
// layers (the system's name, fanotify, raw devices, files whatever their mode). All go: the
// bounding set (where the engine may, which takes CAP_SETPCAP), the ambient set, and the effective,
// permitted and inheritable sets. Without any there is nothing to drop.
QString dropCapabilities()
{
    for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
        if (::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1)
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0); // refused without CAP_SETPCAP
    }
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return QStringLiteral("capabilities are kept: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// --- Landlock ---

// The kernel's structure as of version 6; Debian 12's headers stop at version 3. A kernel
// that knows less takes the shorter size.
struct RulesetAttr {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0; // version 4
    std::uint64_t scoped = 0; // version 6
};

constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
constexpr std::uint64_t kFsVersion1 = (1ULL << 13) - 1; // execute .. make symlink
constexpr std::uint64_t kFsRefer = 1ULL << 13; // version 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14; // version 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15; // version 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0; // version 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0; // version 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

constexpr std::uint64_t kRead = kFsReadFile | kFsReadDir;

// The version the kernel offers, and the one to use.
struct LandlockVersion {
    int offered = 0;
    int used = 0;
};

LandlockVersion landlockVersion()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version <= 0)
        return {};
    // TK_LANDLOCK_ABI_MAX holds the engine to an older version, as on a kernel that offers
    // less (Debian 12's offers version 2, which leaves signals to the seccomp filter alone):
    // the tests check the other layers that way. Only lowers what is used (confine() says so).
    bool given = false;
    const int most = qEnvironmentVariableIntValue("TK_LANDLOCK_ABI_MAX", &given);
    return { int(version), given && most >= 0 ? std::min(int(version), most) : int(version) };
}

// Threads of this process that run now; 0 if /proc cannot tell.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

struct Grant {
    QByteArray path;
    std::uint64_t access;
};

// What decoding reads: libraries, plug-ins and their data, the system's configuration, the
// process's own /proc entries, the processor's description, and a few device nodes.
// Nothing is written: the sound leaves through the ring the player handed over.
QList<Grant> grants()
{
    QList<Grant> list = {
        { "/usr", kRead | kFsExecute },
        { "/lib", kRead | kFsExecute },
        { "/lib64", kRead | kFsExecute },
        { "/etc", kRead },
        { "/proc/self", kRead }, // opened, it is this process's own folder
        { "/sys/devices/system/cpu", kRead },
        { "/dev/null", kRead },
        { "/dev/zero", kRead },
        { "/dev/urandom", kRead },
        { "/dev/random", kRead },
    };
    // Plug-in folders the engine was started with (the tests' own plug-ins among them):
    // GStreamer loads a plug-in only when a file needs it.
    for (const char *variable : { "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
             "GST_PLUGIN_SYSTEM_PATH" }) {
        const QByteArray value = qgetenv(variable);
        for (const QByteArray &folder : value.split(':')) {
            if (!folder.isEmpty())
                list.append({ folder, kRead | kFsExecute });
        }
    }
    return list;
}

QString applyLandlock(int version)
{
    RulesetAttr attr;
    std::uint64_t fs = kFsVersion1;
    if (version >= 2)
        fs |= kFsRefer;
    if (version >= 3)
        fs |= kFsTruncate;
    if (version >= 5)
        fs |= kFsIoctlDev;
    attr.handledAccessFs = fs;
    std::size_t size = sizeof attr.handledAccessFs;
    if (version >= 4) {
        // Handled with no rule that allows any: no TCP at all, whatever seccomp lets by.
        attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (version >= 6) {
        // No abstract sockets outside (a display server's, a session's), no signals to
        // processes outside the engine.
        attr.scoped = kScopeAbstractUnix | kScopeSignal;
        size = sizeof attr;
    }
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0)
        return QStringLiteral("the kernel refused a Landlock ruleset (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    for (const Grant &grant : grants()) {
        const int folder = ::open(grant.path.constData(), O_PATH | O_CLOEXEC);
        if (folder < 0)
            continue; // not on this system
        landlock_path_beneath_attr rule {};
        rule.parent_fd = folder;
        rule.allowed_access = grant.access & fs;
        // A rule on a file takes only the rights that apply to files.
        struct stat info {};
        if (::fstat(folder, &info) == 0 && !S_ISDIR(info.st_mode))
            rule.allowed_access &= ~kFsReadDir;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        ::close(folder);
    }
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    ::close(ruleset);
    if (restricted != 0)
        return QStringLiteral("the kernel refused the Landlock rules (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    return {};
}

} // namespace

Confinement confine()
{
    Confinement result;
    // Needed by seccomp and Landlock for a process without privileges, and a layer of its own.
    result.noNewPrivs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    if (!result.noNewPrivs)
        result.missing.append(
            QStringLiteral("no_new_privs is off: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (const QString why = dropCapabilities(); !why.isEmpty())
        result.missing.append(why);

    // Landlock holds the calling thread and the threads it starts later, never one that
    // runs already: with another thread running it is not applied at all. The seccomp
    // filter and no_new_privs reach every thread.
    result.threads = threadCount();

    // Landlock first: its rules are read from paths, which the filter does not stop.
    const LandlockVersion version = landlockVersion();
    // A version held back is said so, and never blamed on the kernel.
    if (version.used > 0 && version.used < version.offered)
        result.notes.append(QStringLiteral("Landlock held back to version %1 by TK_LANDLOCK_ABI_MAX (the kernel offers %2)")
                                .arg(version.used)
                                .arg(version.offered));
    if (version.offered == 0) {
        result.missing.append(QStringLiteral("Landlock is off: the kernel does not offer it"));
    } else if (version.used == 0) {
        result.missing.append(QStringLiteral("Landlock is off: held back by TK_LANDLOCK_ABI_MAX"));
    } else if (result.threads != 1) {
        result.missing.append(
            QStringLiteral("Landlock is off: %1 threads run already, which it would leave outside")
                .arg(result.threads == 0 ? QStringLiteral("an unknown number of") : QString::number(result.threads)));
    } else if (!result.noNewPrivs) {
        result.missing.append(QStringLiteral("Landlock is off: it needs no_new_privs"));
    } else if (const QString why = applyLandlock(version.used); !why.isEmpty()) {
        result.missing.append(QStringLiteral("Landlock is off: %1").arg(why));
    } else {
        result.landlockAbi = version.used;
    }

    if (!result.noNewPrivs) {
        result.missing.append(QStringLiteral("the seccomp filter is off: it needs no_new_privs"));
    } else if (const QString why = applySeccomp(); !why.isEmpty()) {
        result.missing.append(QStringLiteral("the seccomp filter is off: %1").arg(why));
    } else {
        result.seccomp = true;
    }
    return result;
}

} // namespace engine

// The engine's own pthread_sigmask and sigprocmask, in place of the C library's for every library
// in the process: they block what they are asked to but SIGSYS (see maskWithoutSigsys()).
extern "C" int pthread_sigmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    return engine::maskWithoutSigsys(engine::next(engine::g_pthreadSigmask, "pthread_sigmask"), how, set, old);
}

extern "C" int sigprocmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    return engine::maskWithoutSigsys(engine::next(engine::g_sigprocmask, "sigprocmask"), how, set, old);
}
