#include "support/engineprocesses.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <optional>

#include <unistd.h>

namespace {

QtMessageHandler g_previousHandler = nullptr;

void keepEngineLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "tonekasteel.engine")
        engineLog().append(message);
    g_previousHandler(type, context, message);
}

// The engine at `entry` of /proc, if it is one of this process's.
std::optional<EngineProcess> engineAt(const QString &entry, const QByteArray &self)
{
    bool numeric = false;
    const pid_t pid = entry.toInt(&numeric);
    if (!numeric)
        return std::nullopt;
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!statFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    // pid (comm) state ppid ...: the name may hold spaces, so read from its closing bracket.
    const QByteArray stat = statFile.readAll();
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QByteArray comm = stat.mid(open + 1, close - open - 1);
    const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
    if (rest.size() > 1 && comm == "tonekasteel-eng" && rest.at(1) == self && !rest.at(0).isEmpty())
        return EngineProcess { pid, rest.at(0).at(0) };
    return std::nullopt;
}

// This process's children, from each of its threads' lists (a child is listed under the
// thread that started it); nothing where the kernel keeps no such lists. Far cheaper than
// reading every process of the machine, which under the sanitizers' slow stacks cost the
// fuzz check most of its time.
std::optional<QStringList> children()
{
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList found;
    bool listed = false;
    for (const QString &thread : threads) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(thread));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        listed = true;
        for (const QByteArray &pid : list.readAll().split(' '))
            if (!pid.trimmed().isEmpty())
                found.append(QString::fromLatin1(pid.trimmed()));
    }
    if (!listed)
        return std::nullopt;
    return found;
}

} // namespace

QList<EngineProcess> engineProcesses()
{
    const QByteArray self = QByteArray::number(::getpid());
    const QStringList entries = children().value_or(
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
    QList<EngineProcess> found;
    for (const QString &entry : entries)
        if (const auto engine = engineAt(entry, self))
            found.append(*engine);
    return found;
}

QList<pid_t> engines()
{
    QList<pid_t> pids;
    for (const EngineProcess &engine : engineProcesses())
        pids.append(engine.pid);
    return pids;
}

QStringList &engineLog()
{
    static QStringList lines;
    return lines;
}

void keepEngineLog()
{
    g_previousHandler = qInstallMessageHandler(keepEngineLine);
}
