#pragma once

#include "core/medialayer.h"

#include <gst/gst.h>

#include <QByteArray>
#include <QString>

namespace media::gst {

// Reads what GStreamer reports while a file is refused, to tell the player what the refusal
// was about: the first error by its domain and code, and a decoder found missing by the
// description of the stream it was wanted for.
class FailureCauseReader {
public:
    void error(GstMessage *message); // the first one tells the cause; later ones follow from it
    void element(GstMessage *message); // a missing-plugin message, else nothing

    // The file is read (its first line) through `fd` where it is open, else by its path.
    FailureCause cause(const QByteArray &path, int fd, std::int64_t size) const;

private:
    bool m_error = false;
    GQuark m_domain = 0;
    gint m_code = 0;
    QByteArray m_missingType; // the stream description no decoder was found for
    QString m_missingName; // and its name for people
};

} // namespace media::gst
