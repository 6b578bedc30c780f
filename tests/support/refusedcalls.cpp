/*
 * A Qt message handler turns the engine's log lines about refused system calls into test failures,
 * or collects them by name while an ExpectRefusedCalls object lives. watchEngineRefusals() puts it
 * in front of the handler that was installed before, to which every message is still passed on. A
 * file-wide object looks at program exit whether that was done, and ends the process with status 1
 * if not.
 */
#include "support/refusedcalls.h"

#include <QRegularExpression>
#include <QtTest>

#include <seccomp.h>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler g_previous = nullptr;
bool g_watching = false;
int g_expecting = 0;
QStringList g_expected;

void failOnRefusedCall(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const QRegularExpression refused(QStringLiteral("refused system call (\\d+)$"));
    if (context.category && QByteArray(context.category) == "tonekasteel.engine") {
        if (const QRegularExpressionMatch match = refused.match(message); match.hasMatch()) {
            const QString name = systemCallName(match.captured(1).toInt());
            if (g_expecting > 0) {
                if (!g_expected.contains(name))
                    g_expected.append(name);
            } else {
                QTest::qFail(qPrintable(QStringLiteral("the engine's filter refused %1 (%2)").arg(name, message)),
                    __FILE__, __LINE__);
            }
        }
    }
    if (g_previous)
        g_previous(type, context, message);
}

// A program that runs the engine and never watches it is caught at its end: its tests
// would pass without looking.
struct WatchedAtExit {
    ~WatchedAtExit()
    {
        if (!g_watching) {
            std::fputs("this test program runs the engine but never called watchEngineRefusals()\n", stderr);
            std::_Exit(1);
        }
    }
} g_watchedAtExit;

} // namespace

void watchEngineRefusals()
{
    // A second installation would make this handler its own predecessor, and passing a message on
    // would then recurse without end.
    if (g_watching)
        return;
    g_watching = true;
    g_previous = qInstallMessageHandler(failOnRefusedCall);
}

ExpectRefusedCalls::ExpectRefusedCalls()
{
    // Only the outermost object empties the list, so nested ones add to the same one.
    if (g_expecting++ == 0)
        g_expected.clear();
}

ExpectRefusedCalls::~ExpectRefusedCalls()
{
    --g_expecting;
}

QStringList ExpectRefusedCalls::calls() const
{
    return g_expected;
}

QString systemCallName(int number)
{
    char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
    const QString result = name ? QString::fromLatin1(name) : QString::number(number);
    std::free(name);
    return result;
}
