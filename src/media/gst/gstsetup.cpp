#include "media/gst/gstsetup.h"

#include "media/gst/gstdescriptorsource.h"
#include "media/gst/gsthandles.h"

namespace media::gst {

namespace {

// Playlist and stream-description readers: each one turns a small local file into
// requests to whatever address the file names (HTTP, RTSP). The player opens local
// files only, so they must never be chosen. Some fetch without creating any element,
// so no element check could stop them: taking them out of automatic selection does.
constexpr const char *kNetworkReaders[] = {
    "hlsdemux", "hlsdemux2", "dashdemux", "dashdemux2", "mssdemux", "mssdemux2", "sdpdemux",
};

void retireNetworkReaders()
{
    GstRegistry *registry = gst_registry_get();
    for (const char *name : kNetworkReaders) {
        GstPluginFeature *feature = gst_registry_lookup_feature(registry, name);
        if (!feature)
            continue;
        gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        gst_object_unref(feature);
    }
}

// MP3: Debian ranks mpg123's decoder and FFmpeg's alike, and the tie goes to FFmpeg's,
// which brings about 120 libraries of its stack into memory (some 30 MiB) for a format
// mpg123 decodes the same. Raised above the others, it is chosen first; the FFmpeg stack is
// then loaded only for what needs it (a film's AAC, say).
void preferDedicatedDecoders()
{
    GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), "mpg123audiodec");
    if (!feature)
        return;
    gst_plugin_feature_set_rank(feature, GST_RANK_PRIMARY);
    gst_object_unref(feature);
}

} // namespace

void ensureInitialised()
{
    // Only ever called on the UI thread, but a static keeps it once-only even so.
    static const bool initialised = [] {
        gst_init(nullptr, nullptr);
        retireNetworkReaders();
        preferDedicatedDecoders();
        registerDescriptorSource();
        return true;
    }();
    (void)initialised;
}

} // namespace media::gst
