#include "media/gst/gstburstfeed.h"

#include "media/gst/gstbinwalk.h"

#include <QString>

#include <algorithm>
#include <map>
#include <mutex>

namespace media::gst {

namespace {

// Frames of a stream's queue: a burst fills it to kFull and the next one starts once the
// decoder has taken it down to kRefill. About a second and a half of AAC or Vorbis, and a
// few hundred milliseconds of sound left when the demuxer is woken, which reads on far faster
// than the sound plays.
constexpr int kFull = 64;
constexpr int kRefill = 8;
// The decoding bin's own bound on a queue while the file plays (its default is 5 frames),
// well above a burst: the queue itself never stands full.
constexpr guint kQueueFrames = 4 * kFull;
// A stream that has had no frame for this long (a film's pictures, which are dropped before
// the queue once the file is open) does not keep the others from their bursts.
constexpr gint64 kQuietUs = 1000 * 1000;

struct Feed {
    GstPad *sink = nullptr; // a reference of its own
    int queued = 0;
    gulong held = 0; // the blocking probe that holds the demuxer's thread, or 0
    gint64 lastIn = 0;
};

// The queues of one multiqueue, in the element's keeping.
struct Feeds {
    explicit Feeds(GstElement *queue)
        : multiqueue(queue)
    {
    }
    ~Feeds()
    {
        for (auto &[index, feed] : all) {
            if (feed.sink)
                gst_object_unref(feed.sink);
        }
    }
    GstElement *multiqueue; // the owner
    std::mutex mutex;
    std::map<unsigned, Feed> all; // by the number of the queue's pads (sink_N, src_N)
};

struct Hook {
    Feeds *feeds;
    unsigned index;
};

// Only while the file plays: during a preroll every stream must reach its sink, and a held
// demuxer would keep the others from theirs.
bool playing(GstElement *element)
{
    GST_OBJECT_LOCK(element);
    const bool is = GST_STATE(element) == GST_STATE_PLAYING;
    GST_OBJECT_UNLOCK(element);
    return is;
}

int framesIn(GstPadProbeInfo *info)
{
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
        return int(gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info)));
    return 1;
}

// The demuxer's one thread feeds every stream's queue: it is held only while no other
// stream flows, or the others would run dry meanwhile.
bool othersAreQuiet(const Feeds &feeds, unsigned index, gint64 now)
{
    for (const auto &[other, feed] : feeds.all) {
        if (other != index && (feed.queued > 0 || now - feed.lastIn < kQuietUs))
            return false;
    }
    return true;
}

void release(Feed &feed)
{
    if (feed.held == 0)
        return;
    gst_pad_remove_probe(feed.sink, feed.held); // wakes the demuxer's thread
    feed.held = 0;
}

// The demuxer's thread meets this probe with the next frame once a burst is complete. It
// sleeps in it, on the pad's own wait, until the decoder's side removes it, or a flush or the
// pad's deactivation sets it free.
GstPadProbeReturn onHeld(GstPad *, GstPadProbeInfo *, gpointer data)
{
    auto *hook = static_cast<Hook *>(data);
    std::lock_guard lock(hook->feeds->mutex);
    Feed &feed = hook->feeds->all[hook->index];
    if (feed.queued > kRefill && playing(hook->feeds->multiqueue))
        return GST_PAD_PROBE_OK; // hold the frame and the thread
    feed.held = 0;
    return GST_PAD_PROBE_REMOVE;
}

// On the demuxer's thread: a frame goes into the queue. On a seeking thread: a flush.
GstPadProbeReturn onFrameIn(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *hook = static_cast<Hook *>(data);
    std::lock_guard lock(hook->feeds->mutex);
    Feed &feed = hook->feeds->all[hook->index];
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
        // The flush empties the queue and frees a held thread; nothing holds it after.
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP)
            feed.queued = 0;
        release(feed);
        return GST_PAD_PROBE_OK;
    }
    feed.queued += framesIn(info);
    feed.lastIn = g_get_monotonic_time();
    if (feed.held == 0 && feed.queued >= kFull && playing(hook->feeds->multiqueue)
        && othersAreQuiet(*hook->feeds, hook->index, feed.lastIn))
        feed.held = gst_pad_add_probe(pad,
            GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &onHeld, new Hook(*hook), [](gpointer hookData) { delete static_cast<Hook *>(hookData); });
    return GST_PAD_PROBE_OK;
}

// On the decoder's thread: a frame leaves the queue.
GstPadProbeReturn onFrameOut(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *hook = static_cast<Hook *>(data);
    std::lock_guard lock(hook->feeds->mutex);
    Feed &feed = hook->feeds->all[hook->index];
    feed.queued = std::max(feed.queued - framesIn(info), 0);
    if (feed.queued <= kRefill)
        release(feed);
    return GST_PAD_PROBE_OK;
}

void onQueuePad(GstElement *, GstPad *pad, gpointer data)
{
    // Runs on whichever thread asks the multiqueue for a stream's queue.
    auto *feeds = static_cast<Feeds *>(data);
    const QString name = QString::fromUtf8(GST_OBJECT_NAME(pad));
    const bool in = GST_PAD_DIRECTION(pad) == GST_PAD_SINK;
    bool numbered = false;
    const unsigned index = name.mid(name.indexOf(QLatin1Char('_')) + 1).toUInt(&numbered);
    if (!numbered)
        return;
    if (in) {
        std::lock_guard lock(feeds->mutex);
        Feed &feed = feeds->all[index];
        if (feed.sink)
            return;
        feed.sink = GST_PAD(gst_object_ref(pad));
    }
    gst_pad_add_probe(pad,
        in ? GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_FLUSH)
           : GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        in ? &onFrameIn : &onFrameOut, new Hook { feeds, index },
        [](gpointer hookData) { delete static_cast<Hook *>(hookData); });
}

} // namespace

bool feedInBursts(GstElement *element)
{
    const QString factory = factoryName(element);
    if (factory == QLatin1String("oggdemux")) {
        // A joined Ogg file's later chains come through a new group of the decoding bin,
        // which GStreamer 1.22 cannot seek back into once the demuxer has read far past the
        // chain's start: a pause and a resume there brought the pipeline down. An Ogg file
        // keeps the decoding bin's own small queues (set before it makes them, which it
        // does after its demuxer), so the demuxer never reads far ahead.
        if (GstObject *parent = gst_object_get_parent(GST_OBJECT(element))) {
            if (GST_IS_ELEMENT(parent) && factoryName(GST_ELEMENT(parent)) == QLatin1String("decodebin"))
                g_object_set(parent, "max-size-buffers", guint(0), nullptr);
            gst_object_unref(parent);
        }
        return false; // the other watches want it too
    }
    if (factory == QLatin1String("decodebin")) {
        g_object_set(element, "max-size-buffers", kQueueFrames, nullptr);
        return true;
    }
    if (factory != QLatin1String("multiqueue"))
        return false;
    auto *feeds = new Feeds(element);
    g_object_set_data_full(G_OBJECT(element), "tonekasteel-feeds", feeds,
        [](gpointer data) { delete static_cast<Feeds *>(data); });
    g_signal_connect(element, "pad-added", G_CALLBACK(&onQueuePad), feeds);
    return true;
}

} // namespace media::gst
