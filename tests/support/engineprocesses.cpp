/*
 * Finds this process's engine children by walking the numeric folders of /proc and parsing their
 * stat files; engines() reduces the result to process numbers. Nothing is kept between calls, so a
 * result is a snapshot.
 */
#include "support/engineprocesses.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

QList<EngineProcess> engineProcesses()
{
    QList<EngineProcess> found;
    const QByteArray self = QByteArray::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile statFile(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and this open; it is then passed over.
        if (!statFile.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, so read from its closing bracket.
        const QByteArray stat = statFile.readAll();
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QByteArray comm = stat.mid(open + 1, close - open - 1);
        // The 2 skips the bracket and the space after it: "42 (a b) S 7" leaves "S" and "7", state
        // and parent.
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1 && comm == "tonekasteel-eng" && rest.at(1) == self && !rest.at(0).isEmpty())
            found.append({ pid, rest.at(0).at(0) });
    }
    return found;
}

QList<pid_t> engines()
{
    QList<pid_t> pids;
    for (const EngineProcess &engine : engineProcesses())
        pids.append(engine.pid);
    return pids;
}
