#include "media/gst/gstdevice.h"

#include "media/gst/gstbinwalk.h"
#include "media/gst/gstdeviceparts.h"

#include <gst/base/gstbaseparse.h>

#include <algorithm>

// How long the file is and where playback stands, as far as the pipeline can tell.
namespace media::gst {

namespace {

// A stream that states no length (an MP3 without a frame index, ADTS): its parser's
// estimate, the bytes it is fed at the bit rate of the frames read so far. A parser makes
// that estimate itself only after a second and a half of frames; by the end of an open it
// has read a few, which for a constant bit rate is as good.
std::optional<gint64> parserEstimate(GstElement *pipeline)
{
    for (const ElementHandle &element : elementsOf(IteratorHandle(gst_bin_iterate_recurse(GST_BIN(pipeline))))) {
        gint64 bytes = -1;
        gint64 duration = -1;
        if (GST_IS_BASE_PARSE(element.get())
            && gst_pad_peer_query_duration(GST_BASE_PARSE_SINK_PAD(element.get()), GST_FORMAT_BYTES, &bytes) && bytes > 0
            && gst_pad_query_convert(GST_BASE_PARSE_SRC_PAD(element.get()), GST_FORMAT_BYTES, bytes, GST_FORMAT_TIME, &duration)
            && duration > 0)
            return duration;
    }
    return std::nullopt;
}

} // namespace

void Device::refreshLength()
{
    gint64 duration = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &duration) && duration >= 0)
        m_lengthMs = std::max(m_lengthMs, toMs(duration));
    else if (const auto estimate = m_lengthMs < 0 ? parserEstimate(m_playbin.get()) : std::nullopt)
        m_lengthMs = toMs(*estimate);
}

std::int64_t Device::lengthMs()
{
    if (m_lengthMs < 0 && m_playbin)
        refreshLength();
    return std::max<std::int64_t>(m_lengthMs, 0);
}

std::int64_t Device::positionMs()
{
    if (m_atEnd)
        return lengthMs();
    gint64 position = -1;
    // Let go of, the pipeline would answer with where its pictures or its parser stood.
    if (m_playbin && !m_released && gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &position) && position >= 0)
        m_lastPositionMs = toMs(position);
    return m_lengthMs >= 0 ? std::min(m_lastPositionMs, m_lengthMs) : m_lastPositionMs;
}

bool Device::fileShrank() const
{
    const std::int64_t size = fileSize(m_path, m_file);
    return size >= 0 && m_openedSize >= 0 && size < m_openedSize;
}

void Device::settleLengthAtEnd()
{
    // A file cut short while it played ends where its data ended: what was played is
    // then its length, whatever its header still says.
    gint64 position = -1;
    const bool played = gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &position) && position >= 0;
    if (played && fileShrank()) {
        m_lengthMs = toMs(position);
        m_openedSize = fileSize(m_path, m_file);
    } else {
        if (played)
            m_lengthMs = std::max(m_lengthMs, toMs(position));
        refreshLength();
    }
}

} // namespace media::gst
