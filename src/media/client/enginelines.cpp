#include "media/client/enginelines.h"

#include "core/logtext.h"

#include <algorithm>

namespace media {

QStringList EngineLines::take(QByteArrayView bytes)
{
    QStringList lines;
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView part = end < 0 ? bytes : bytes.first(end);
        if (!m_cut) {
            const qsizetype room = kMaxLine - m_line.size();
            m_line += part.first(std::min(part.size(), room));
            if (part.size() > room) {
                // Told at once, cut: the rest of it may never end.
                lines.append(completed(true));
                m_cut = true;
            }
        }
        if (end < 0)
            break;
        if (!m_cut)
            lines.append(completed(false));
        m_cut = false;
        bytes = bytes.sliced(end + 1);
    }
    return lines;
}

QStringList EngineLines::finish()
{
    QStringList lines;
    if (!m_line.isEmpty())
        lines.append(completed(false));
    m_cut = false;
    return lines;
}

QString EngineLines::completed(bool cut)
{
    // The same rule as every other word from outside the program that the log shows.
    QString line = logtext::escaped(m_line);
    if (cut)
        line += QStringLiteral(" [cut at %1 bytes]").arg(kMaxLine);
    m_line.clear();
    return line;
}

} // namespace media
