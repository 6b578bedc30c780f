#include "media/gst/gstfailurecause.h"

#include <gst/pbutils/pbutils.h>

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace media::gst {

namespace {

// Stream descriptions of lists of other files. The readers for the lists of remote streams
// (HLS, DASH) are retired at initialisation; those are refused as not local before this.
constexpr std::array<const char *, 7> kPlaylistTypes = {
    "text/uri-list",
    "audio/x-mpegurl",
    "audio/mpegurl",
    "application/vnd.apple.mpegurl",
    "audio/x-scpls",
    "application/xspf+xml",
    "audio/x-ms-asx",
};

bool isPlaylistType(const QByteArray &type)
{
    return std::any_of(kPlaylistTypes.begin(), kPlaylistTypes.end(),
        [&](const char *list) { return type == list; });
}

// GStreamer recognises a plain M3U or PLS list only with plug-ins that are rarely there and
// then reports "could not determine type": the list's own first line tells it.
QByteArray fileHead(const QByteArray &path, int fd)
{
    // Through the descriptor the player handed over: the engine may read no other way.
    if (fd >= 0) {
        QByteArray head(512, '\0');
        const ssize_t got = ::pread(fd, head.data(), std::size_t(head.size()), 0);
        return got > 0 ? head.left(qsizetype(got)) : QByteArray();
    }
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.read(512) : QByteArray();
}

bool startsLikePlaylist(const QByteArray &path, int fd)
{
    const QByteArray head = fileHead(path, fd).trimmed().toLower();
    return head.startsWith("#extm3u") || head.startsWith("[playlist]")
        || (head.startsWith("<?xml") && head.contains("<playlist")) || head.startsWith("<asx");
}

} // namespace

void FailureCauseReader::error(GstMessage *message)
{
    if (m_error)
        return;
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (!error)
        return;
    m_error = true;
    m_domain = error->domain;
    m_code = error->code;
    g_error_free(error);
}

void FailureCauseReader::element(GstMessage *message)
{
    if (!m_missingType.isEmpty() || !gst_is_missing_plugin_message(message))
        return;
    const GstStructure *structure = gst_message_get_structure(message);
    const GValue *detail = gst_structure_get_value(structure, "detail");
    if (!detail || !GST_VALUE_HOLDS_CAPS(detail))
        return;
    const GstCaps *caps = gst_value_get_caps(detail);
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return;
    m_missingType = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gst_pb_utils_init();
    if (gchar *name = gst_pb_utils_get_codec_description(caps)) {
        m_missingName = QString::fromUtf8(name);
        g_free(name);
    }
}

FailureCause FailureCauseReader::cause(const QByteArray &path, int fd, std::int64_t size) const
{
    if (!m_missingType.isEmpty()) {
        if (isPlaylistType(m_missingType))
            return { Cause::Playlist, {} };
        return { Cause::NoDecoder, m_missingName.isEmpty() ? QString::fromUtf8(m_missingType) : m_missingName };
    }
    if (!m_error)
        return {};
    if (m_domain == GST_RESOURCE_ERROR && m_code == GST_RESOURCE_ERROR_NOT_FOUND)
        return { Cause::FileGone, {} };
    if (m_domain == GST_STREAM_ERROR) {
        switch (m_code) {
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        case GST_STREAM_ERROR_WRONG_TYPE:
            if (size == 0)
                return { Cause::EmptyFile, {} };
            return { startsLikePlaylist(path, fd) ? Cause::Playlist : Cause::NotMedia, {} };
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
            return { Cause::NoDecoder, {} };
        case GST_STREAM_ERROR_DECODE:
        case GST_STREAM_ERROR_DEMUX:
        case GST_STREAM_ERROR_FORMAT:
            return { Cause::Damaged, {} };
        default:
            break;
        }
    }
    if (m_domain == GST_CORE_ERROR && m_code == GST_CORE_ERROR_MISSING_PLUGIN)
        return { startsLikePlaylist(path, fd) ? Cause::Playlist : Cause::NoDecoder, {} };
    return {};
}

} // namespace media::gst
