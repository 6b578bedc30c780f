#include "media/client/engineenvironment.h"

namespace media {

bool engineInherits(QByteArrayView name)
{
    static constexpr QByteArrayView kNames[] = { "LANG", "LANGUAGE", "HOME", "XDG_CACHE_HOME", "ASAN_OPTIONS",
        "LSAN_OPTIONS", "UBSAN_OPTIONS", "QT_LOGGING_RULES" };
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
    // ORC would compile the decoders' inner loops into memory both writable and executable,
    // which the engine may not map: it runs their C versions, at a cost measured at 0.04 %
    // of a core while playing.
    QByteArrayList engine { QByteArrayLiteral("ORC_CODE=backup") };
    for (const QByteArray &entry : player) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0 && engineInherits(QByteArrayView(entry).first(equals)))
            engine.append(entry);
    }
    return engine;
}

} // namespace media
