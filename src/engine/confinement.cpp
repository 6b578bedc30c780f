#include "engine/confinement.h"

#include <QByteArray>
#include <QDir>

#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace engine {

namespace {

// --- seccomp ---

// A denied call fails with EPERM (or the errno below), so a library that tries something
// optional -- the sound library starting its own server, GLib looking for a helper --
// degrades instead of taking the file's playing down with it. Only a call made through
// another architecture's entry (32-bit calls from a 64-bit process) kills the process: the
// rules below match calls by this architecture's numbers and arguments, so such a call
// could never be answered safely.
struct Denial {
    int call;
    int error;
};

bool addRules(scmp_filter_ctx filter, pid_t self)
{
    const Denial denials[] = {
        // Running a program.
        { SCMP_SYS(execve), EPERM },
        { SCMP_SYS(execveat), EPERM },
        // Other processes' memory. The sanitizer build keeps this rule too: LeakSanitizer's
        // end-of-run check, which stops the threads with ptrace, never runs in the engine
        // (it leaves by _exit), and AddressSanitizer's reports still print, by module and
        // offset, since its symbolizer is a program the engine may not run.
        { SCMP_SYS(ptrace), EPERM },
        { SCMP_SYS(process_vm_readv), EPERM },
        { SCMP_SYS(process_vm_writev), EPERM },
        { SCMP_SYS(process_madvise), EPERM },
        { SCMP_SYS(pidfd_getfd), EPERM }, // taking a descriptor out of another process
        // A pidfd is a way to signal a process that the rules on kill below do not see.
        { SCMP_SYS(pidfd_open), EPERM },
        { SCMP_SYS(pidfd_send_signal), EPERM },
        { SCMP_SYS(kcmp), EPERM },
        // Namespaces and mounts: the ways out of a sandbox.
        { SCMP_SYS(mount), EPERM },
        { SCMP_SYS(umount2), EPERM },
        { SCMP_SYS(pivot_root), EPERM },
        { SCMP_SYS(chroot), EPERM },
        { SCMP_SYS(unshare), EPERM },
        { SCMP_SYS(setns), EPERM },
        { SCMP_SYS(open_tree), EPERM },
        { SCMP_SYS(move_mount), EPERM },
        { SCMP_SYS(fsopen), EPERM },
        { SCMP_SYS(fsmount), EPERM },
        // The kernel's key store, BPF, performance counters, modules, reboot and the like.
        { SCMP_SYS(keyctl), EPERM },
        { SCMP_SYS(add_key), EPERM },
        { SCMP_SYS(request_key), EPERM },
        { SCMP_SYS(bpf), EPERM },
        { SCMP_SYS(perf_event_open), EPERM },
        { SCMP_SYS(userfaultfd), EPERM },
        { SCMP_SYS(init_module), EPERM },
        { SCMP_SYS(finit_module), EPERM },
        { SCMP_SYS(delete_module), EPERM },
        { SCMP_SYS(kexec_load), EPERM },
        { SCMP_SYS(kexec_file_load), EPERM },
        { SCMP_SYS(reboot), EPERM },
        { SCMP_SYS(swapon), EPERM },
        { SCMP_SYS(swapoff), EPERM },
        { SCMP_SYS(acct), EPERM },
        // io_uring carries out opens and connects that the filter never sees; nothing the
        // engine uses needs it, and GLib falls back without it.
        { SCMP_SYS(io_uring_setup), ENOSYS },
        { SCMP_SYS(io_uring_enter), ENOSYS },
        { SCMP_SYS(io_uring_register), ENOSYS },
        // clone3 passes its flags in memory, where the filter cannot look: the C library
        // falls back to clone on ENOSYS, whose flags are checked below.
        { SCMP_SYS(clone3), ENOSYS },
    };
    for (const Denial &denial : denials) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(denial.error), denial.call, 0) != 0)
            return false;
    }
    // No socket made, connected, bound or accepted: the engine's one connection is the one
    // the player made and handed it, and it makes no other, to the sound server or anywhere
    // (the player plays what it decodes). Nothing can be reached, named or abstract, bus,
    // display, agent or network. A socket pair is let by, of Unix sockets only: GStreamer
    // wakes a pipeline's bus through one, and a pair joins the engine to itself alone.
    for (const int call : { SCMP_SYS(socket), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
             SCMP_SYS(accept), SCMP_SYS(accept4) }) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) != 0)
            return false;
    }
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socketpair), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX)) != 0)
        return false;
    // Signals to this process and its own threads only: never to the player (SIGSTOP would
    // freeze its window) nor to any other process of the user's. The process's number is
    // the first argument of each call; kill() with 0 or a negative number signals a whole
    // group and is refused with every other number. tgkill and rt_tgsigqueueinfo name the
    // process a thread belongs to, which the kernel checks; tkill with this number reaches
    // the main thread alone. The C library's raise() and abort() use tgkill(getpid(), ...).
    // The number is compared in all 64 bits, so a value the kernel would cut to this
    // process's is refused too.
    for (const int call : { SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo),
             SCMP_SYS(rt_tgsigqueueinfo) }) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A0(SCMP_CMP_NE, scmp_datum_t(self))) != 0)
            return false;
    }
    // Threads, yes; a process in new namespaces, no.
    constexpr scmp_datum_t kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC
        | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    for (scmp_datum_t flag = 1; flag != 0 && flag <= kNewNamespaces; flag <<= 1) {
        if ((kNewNamespaces & flag) == 0)
            continue;
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag))
            != 0)
            return false;
    }
    // The player's terminal, if it has one, is the engine's too: typing into it is running
    // a command in the user's shell.
    for (const unsigned long request : { (unsigned long)TIOCSTI, (unsigned long)TIOCLINUX }) {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, request))
            != 0)
            return false;
    }
    return true;
}

QString applySeccomp()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return QStringLiteral("the seccomp filter could not be made");
    QString why;
    // A tree of comparisons rather than a chain, where libseccomp can: every call the engine
    // makes goes through the filter. Without it the filter is the same, only slower.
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

int landlockVersion()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version <= 0)
        return 0;
    // TK_LANDLOCK_ABI_MAX holds the engine to an older version, as on a kernel that offers
    // less (Debian 12's offers version 2, which leaves signals to the seccomp filter alone):
    // the tests check the other layers that way. Only lowers what is used.
    bool given = false;
    const int most = qEnvironmentVariableIntValue("TK_LANDLOCK_ABI_MAX", &given);
    return given && most >= 0 ? std::min(int(version), most) : int(version);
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

    // Landlock holds the calling thread and the threads it starts later, never one that
    // runs already: with another thread running it is not applied at all. The seccomp
    // filter and no_new_privs reach every thread.
    result.threads = threadCount();

    // Landlock first: its rules are read from paths, which the filter does not stop.
    if (const int version = landlockVersion(); version == 0) {
        result.missing.append(QStringLiteral("Landlock is off: the kernel does not offer it"));
    } else if (result.threads != 1) {
        result.missing.append(
            QStringLiteral("Landlock is off: %1 threads run already, which it would leave outside")
                .arg(result.threads == 0 ? QStringLiteral("an unknown number of") : QString::number(result.threads)));
    } else if (!result.noNewPrivs) {
        result.missing.append(QStringLiteral("Landlock is off: it needs no_new_privs"));
    } else if (const QString why = applyLandlock(version); !why.isEmpty()) {
        result.missing.append(QStringLiteral("Landlock is off: %1").arg(why));
    } else {
        result.landlockAbi = version;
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
