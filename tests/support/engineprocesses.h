#pragma once

#include <QList>
#include <QStringList>
#include <QString>

#include <sys/types.h>

// The media engine processes that this test process started and that still exist, read
// from /proc (the name there is cut to 15 characters). A zombie counts too: nobody will
// collect it any more if the layer did not.
struct EngineProcess {
    pid_t pid = 0;
    char state = '?'; // as /proc/<pid>/stat gives it: R, S, Z...
    QString toString() const { return QStringLiteral("%1 %2").arg(pid).arg(QLatin1Char(state)); }
};

QList<EngineProcess> engineProcesses();

// Their process numbers alone.
QList<pid_t> engines();

// What the engine's log category ("tonekasteel.engine") said while a test ran, kept from
// keepEngineLog() on; every message still goes on to the handler installed before.
void keepEngineLog();
QStringList &engineLog();
