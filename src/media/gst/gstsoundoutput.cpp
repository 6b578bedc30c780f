#include "media/gst/gstsoundoutput.h"

#include "media/gst/gsthandles.h"

namespace media::gst {

void feedInPieces(GstElement *playbin)
{
    ElementHandle pieces = makeElement("audiobuffersplit");
    if (!pieces)
        return;
    // The last piece of a file or before a seek goes out as it is, however short.
    g_object_set(pieces.get(), "output-buffer-duration", 1, int(1000 * 1000 / kOutputPieceUs), nullptr);
    g_object_set(playbin, "audio-filter", pieces.get(), nullptr);
}

} // namespace media::gst
