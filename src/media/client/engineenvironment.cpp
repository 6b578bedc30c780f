#include "media/client/engineenvironment.h"

namespace media {

bool engineInherits(QByteArrayView name)
{
    static constexpr QByteArrayView kNames[] = { "LANG", "LANGUAGE", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
        "PULSE_COOKIE", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "QT_LOGGING_RULES" };
    static constexpr QByteArrayView kPrefixes[] = { "GST_", "LC_", "TK_" };
    for (const QByteArrayView known : kNames) {
        if (name == known)
            return true;
    }
    for (const QByteArrayView prefix : kPrefixes) {
        if (name.size() > prefix.size() && name.startsWith(prefix))
            return true;
    }
    return false;
}

QByteArrayList engineEnvironment(const QByteArrayList &player)
{
    QByteArrayList engine;
    QByteArray pulseServer;
    QByteArray runtimeDir;
    for (const QByteArray &entry : player) {
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArrayView name = QByteArrayView(entry).first(equals);
        const QByteArray value = entry.mid(equals + 1);
        if (name == "PULSE_SERVER")
            pulseServer = value;
        else if (name == "XDG_RUNTIME_DIR")
            runtimeDir = value;
        else if (engineInherits(name))
            engine.append(entry);
    }
    if (pulseServer.isEmpty() && runtimeDir.startsWith('/'))
        pulseServer = "unix:" + runtimeDir + "/pulse/native";
    if (!pulseServer.isEmpty())
        engine.append("PULSE_SERVER=" + pulseServer);
    return engine;
}

} // namespace media
