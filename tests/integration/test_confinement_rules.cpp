// The engine's confinement applied to a child of this test, with nothing of the engine
// around it: which signals the seccomp filter lets through (the engine's own, its
// threads', the C library's raise) and which it stops (its parent, groups, every other
// process, pidfds), and Landlock refused while another thread runs already.

#include "engine/confinement.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

} // namespace

class TestConfinementRules : public QObject {
    Q_OBJECT
private slots:
    void signalsAndThreads_data();
    void signalsAndThreads();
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
    int report[2];
    QVERIFY(::pipe(report) == 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(report[0]);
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
        // Landlock 6 and later keep signals in too: held to version 2, as on Debian 12's
        // kernel, the filter alone must.
        ::setenv("TK_LANDLOCK_ABI_MAX", "2", 1);
        const engine::Confinement confinement = engine::confine();
        QByteArray wrong;
        if (!confinement.seccomp)
            wrong += "no seccomp filter: " + confinement.missing.join(u"; ").toUtf8() + '\n';
        if (confinement.threads != (anotherThread ? 2 : 1))
            wrong += "threads counted: " + QByteArray::number(confinement.threads) + '\n';
        const bool refused = confinement.missing.join(u"; ").contains(QLatin1String("Landlock is off: 2 threads run already"));
        if (landlock && (anotherThread ? confinement.landlockAbi != 0 || !refused : confinement.landlockAbi == 0))
            wrong += "Landlock: version " + QByteArray::number(confinement.landlockAbi) + "; "
                + confinement.missing.join(u"; ").toUtf8() + '\n';
        wrong += wrongCalls(parent, anotherThread ? waiter.native_handle() : pthread_t());
        if (::write(report[1], wrong.constData(), size_t(wrong.size())) < 0)
            ::_exit(4);
        ::_exit(0); // the thread is left waiting: the process ends with it
    }
    ::close(report[1]);
    QByteArray wrong;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        wrong.append(buffer, n);
    }
    ::close(report[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    QVERIFY2(wrong.isEmpty(), wrong.constData());
}

QTEST_GUILESS_MAIN(TestConfinementRules)
#include "test_confinement_rules.moc"
