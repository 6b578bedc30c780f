/* A GStreamer plugin that exists only for the player's tests.
 *
 * Files that start with "TKFAULT:<mode>\n" are claimed by a typefinder and decoded by tkfaultdec,
 * which plays a 440 Hz tone and then misbehaves the way broken real plugins do: it segfaults, spins
 * forever on a streaming thread, or fails in the middle of playback. "spinlater" spins after a second
 * of tone played from wherever the decoder started or was last seeked to. The tests load it through
 * GST_PLUGIN_PATH into the media engine's process to prove that no file can freeze or kill the
 * player's window. Ordinary files are never claimed.
 */

#include <gst/gst.h>

#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#define PACKAGE "tkfaults"
#define VERSION "1.0"

#define TKFAULT_MARKER "TKFAULT:"
#define TKFAULT_MARKER_LEN 8
#define TKFAULT_MODE_MAX 32

#define TONE_RATE 44100
#define TONE_CHANNELS 2
#define TONE_FREQ 440.0
#define TONE_SAMPLES_PER_BUFFER 1024
#define BYTES_PER_FRAME (2 * TONE_CHANNELS)

GST_DEBUG_CATEGORY_STATIC(tkfaultdec_debug);
#define GST_CAT_DEFAULT tkfaultdec_debug

typedef enum {
    TKFAULT_MODE_UNKNOWN,
    TKFAULT_MODE_CRASH,
    TKFAULT_MODE_SPIN,
    TKFAULT_MODE_CRASHLATER,
    TKFAULT_MODE_ERRORLATER,
    TKFAULT_MODE_SPINLATER,
    TKFAULT_MODE_FINE,
    TKFAULT_MODE_ERROREARLY,
} TkFaultMode;

static TkFaultMode mode_from_string(const gchar *s)
{
    if (s == NULL)
        return TKFAULT_MODE_UNKNOWN;
    if (strcmp(s, "crash") == 0)
        return TKFAULT_MODE_CRASH;
    if (strcmp(s, "spin") == 0)
        return TKFAULT_MODE_SPIN;
    if (strcmp(s, "crashlater") == 0)
        return TKFAULT_MODE_CRASHLATER;
    if (strcmp(s, "errorlater") == 0)
        return TKFAULT_MODE_ERRORLATER;
    if (strcmp(s, "spinlater") == 0)
        return TKFAULT_MODE_SPINLATER;
    if (strcmp(s, "fine") == 0)
        return TKFAULT_MODE_FINE;
    if (strcmp(s, "errorearly") == 0)
        return TKFAULT_MODE_ERROREARLY;
    return TKFAULT_MODE_UNKNOWN;
}

/* Samples played before the fault of the "later" modes, and the length every mode announces. */
#define FAULT_AFTER_SAMPLES ((guint64)TONE_RATE)
#define FINE_SAMPLES ((guint64)TONE_RATE * 2)
#define NOMINAL_SAMPLES ((guint64)TONE_RATE * 10)

/* ------------------------------------------------------------------------------------------ */
/* Typefinder                                                                                 */

#define TKFAULT_CAPS_NAME "application/x-tkfault"

static GstStaticCaps tkfault_typefind_caps = GST_STATIC_CAPS(TKFAULT_CAPS_NAME);

static gboolean is_mode_char(guint8 c)
{
    return g_ascii_isalnum(c) || c == '_' || c == '-';
}

static void tkfault_typefind(GstTypeFind *tf, gpointer user_data)
{
    (void)user_data;
    const guint8 *data = gst_type_find_peek(tf, 0, TKFAULT_MARKER_LEN);
    if (data == NULL || memcmp(data, TKFAULT_MARKER, TKFAULT_MARKER_LEN) != 0)
        return;

    /* Peek one byte at a time: a marked file may be shorter than the longest mode word. */
    gchar mode[TKFAULT_MODE_MAX + 1];
    guint len = 0;
    for (;;) {
        const guint8 *c = gst_type_find_peek(tf, TKFAULT_MARKER_LEN + len, 1);
        if (c == NULL)
            return;
        if (*c == '\n')
            break;
        if (!is_mode_char(*c) || len == TKFAULT_MODE_MAX)
            return;
        mode[len++] = (gchar)*c;
    }
    if (len == 0)
        return;
    mode[len] = '\0';

    GstCaps *caps = gst_caps_new_simple(TKFAULT_CAPS_NAME, "mode", G_TYPE_STRING, mode, NULL);
    gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, caps);
    gst_caps_unref(caps);
}

/* ------------------------------------------------------------------------------------------ */
/* Decoder                                                                                    */

#define GST_TYPE_TKFAULTDEC (gst_tkfaultdec_get_type())
G_DECLARE_FINAL_TYPE(GstTkFaultDec, gst_tkfaultdec, GST, TKFAULTDEC, GstElement)

struct _GstTkFaultDec {
    GstElement parent;

    GstPad *sinkpad;
    GstPad *srcpad;

    /* Set from the sink caps; read by the chain function and the tone task. */
    TkFaultMode mode;
    guint64 total_samples;

    /* Owned by the tone task, or by a seek while it holds the source pad's stream lock. */
    guint64 next_sample;
    guint64 pushed_samples; /* since the decoder started or was last seeked */
    gboolean need_stream_start;
    gboolean need_segment;
    guint failed_drains;
    guint32 seqnum;

    /* Guarded by the object lock. */
    gboolean task_started;
    GstFlowReturn srcresult;
};

G_DEFINE_TYPE(GstTkFaultDec, gst_tkfaultdec, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK,
    GST_PAD_ALWAYS,
    GST_STATIC_CAPS(TKFAULT_CAPS_NAME ", mode = (string) { crash, spin, crashlater, errorlater, spinlater, fine, errorearly }"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC,
    GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) 44100, channels = (int) 2, channel-mask = (bitmask) 0x3"));

/* A real segfault as the kernel delivers it: any crash handler of the process runs first, and if
 * one returns, the default action still ends the process with signal 11. */
static void die_by_sigsegv(void)
{
    raise(SIGSEGV);
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    abort();
}

/* Never returns and never gives control back to GStreamer. The loop's controlling expression is a
 * constant, so the C standard does not let the compiler assume it ends; the volatile counter keeps
 * the core busy. */
static void spin_forever(void)
{
    volatile guint64 turns = 0;
    for (;;)
        turns++;
}

static GstClockTime samples_to_time(guint64 samples)
{
    return gst_util_uint64_scale_int(samples, GST_SECOND, TONE_RATE);
}

static GstBuffer *make_tone(guint64 first_sample, guint n)
{
    GstBuffer *buf = gst_buffer_new_allocate(NULL, (gsize)n * BYTES_PER_FRAME, NULL);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    guint8 *out = map.data;
    for (guint i = 0; i < n; i++) {
        /* The phase is taken modulo one period so the tone stays exact however far it is seeked. */
        guint64 s = (first_sample + i) % TONE_RATE;
        gint16 v = (gint16)(8000.0 * sin(2.0 * G_PI * TONE_FREQ * (gdouble)s / TONE_RATE));
        for (guint c = 0; c < TONE_CHANNELS; c++) {
            GST_WRITE_UINT16_LE(out, (guint16)v);
            out += 2;
        }
    }
    gst_buffer_unmap(buf, &map);

    GST_BUFFER_OFFSET(buf) = first_sample;
    GST_BUFFER_OFFSET_END(buf) = first_sample + n;
    GST_BUFFER_PTS(buf) = samples_to_time(first_sample);
    GST_BUFFER_DURATION(buf) = samples_to_time(first_sample + n) - GST_BUFFER_PTS(buf);
    return buf;
}

static void push_stream_start_and_segment(GstTkFaultDec *self)
{
    if (self->need_stream_start) {
        gchar *id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), "tone");
        GstEvent *ev = gst_event_new_stream_start(id);
        g_free(id);
        gst_event_set_group_id(ev, gst_util_group_id_next());
        gst_pad_push_event(self->srcpad, ev);

        GstCaps *caps = gst_pad_get_pad_template_caps(self->srcpad);
        gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        self->need_stream_start = FALSE;
    }
    if (self->need_segment) {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        segment.start = samples_to_time(self->next_sample);
        segment.time = segment.start;
        segment.position = segment.start;
        segment.duration = samples_to_time(self->total_samples);
        segment.stop = segment.duration;
        GstEvent *ev = gst_event_new_segment(&segment);
        if (self->seqnum != GST_SEQNUM_INVALID)
            gst_event_set_seqnum(ev, self->seqnum);
        gst_pad_push_event(self->srcpad, ev);
        self->need_segment = FALSE;
    }
}

static void pause_task(GstTkFaultDec *self, GstFlowReturn ret)
{
    GST_OBJECT_LOCK(self);
    self->srcresult = ret;
    GST_OBJECT_UNLOCK(self);
    gst_pad_pause_task(self->srcpad);
}

static void push_eos(GstTkFaultDec *self)
{
    GstEvent *ev = gst_event_new_eos();
    if (self->seqnum != GST_SEQNUM_INVALID)
        gst_event_set_seqnum(ev, self->seqnum);
    gst_pad_push_event(self->srcpad, ev);
}

/* The tone runs on the decoder's own streaming thread so that its pace comes from the sink's
 * clock, independent of how fast upstream hands over the file's bytes. */
static void tone_loop(gpointer user_data)
{
    GstTkFaultDec *self = GST_TKFAULTDEC(user_data);

    push_stream_start_and_segment(self);

    const gboolean later = self->mode == TKFAULT_MODE_CRASHLATER || self->mode == TKFAULT_MODE_ERRORLATER
        || self->mode == TKFAULT_MODE_SPINLATER;
    const guint64 reached = self->mode == TKFAULT_MODE_SPINLATER ? self->pushed_samples : self->next_sample;
    if (later && reached >= FAULT_AFTER_SAMPLES) {
        /* Queues downstream (decodebin's multiqueue holds seconds) would otherwise let the fault
         * strike before the pipeline has even prerolled. A drain query is serialised with the
         * data: it answers once the sink has played the tone so far. It fails when a flush or a
         * stop cuts it off, and the pipeline then sets this pad flushing a moment later: the
         * player must be able to stop such a file without the fault striking. */
        GstQuery *drain = gst_query_new_drain();
        const gboolean drained = gst_pad_peer_query(self->srcpad, drain);
        gst_query_unref(drain);
        if (GST_PAD_IS_FLUSHING(self->srcpad)) {
            GST_DEBUG_OBJECT(self, "flushed while waiting for the tone to be played");
            pause_task(self, GST_FLOW_FLUSHING);
            return;
        }
        /* A path that cannot drain at all still gets its fault, a second late. */
        if (!drained && ++self->failed_drains < 50) {
            g_usleep(20 * G_TIME_SPAN_MILLISECOND);
            return;
        }
        if (self->mode == TKFAULT_MODE_CRASHLATER) {
            GST_INFO_OBJECT(self, "crashing after %" G_GUINT64_FORMAT " samples", self->next_sample);
            die_by_sigsegv();
        }
        if (self->mode == TKFAULT_MODE_SPINLATER) {
            GST_INFO_OBJECT(self, "spinning after %" G_GUINT64_FORMAT " samples", self->pushed_samples);
            spin_forever();
        }
        if (self->mode == TKFAULT_MODE_ERRORLATER) {
            GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The test decoder met a fault in its stream"),
                ("errorlater mode after %" G_GUINT64_FORMAT " samples", self->next_sample));
            /* Like any source of a stream that has failed: stop, and let the pipeline end. */
            pause_task(self, GST_FLOW_ERROR);
            push_eos(self);
            return;
        }
    }

    if (self->next_sample >= self->total_samples) {
        GST_DEBUG_OBJECT(self, "end of the tone");
        pause_task(self, GST_FLOW_EOS);
        push_eos(self);
        return;
    }

    guint64 n = MIN((guint64)TONE_SAMPLES_PER_BUFFER, self->total_samples - self->next_sample);
    if (later && reached < FAULT_AFTER_SAMPLES)
        n = MIN(n, FAULT_AFTER_SAMPLES - reached);
    GstBuffer *buf = make_tone(self->next_sample, (guint)n);
    self->next_sample += n;
    self->pushed_samples += n;

    GstFlowReturn ret = gst_pad_push(self->srcpad, buf);
    if (ret != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(ret));
        pause_task(self, ret);
        if (ret == GST_FLOW_EOS) {
            push_eos(self);
        } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
            GST_ELEMENT_FLOW_ERROR(self, ret);
            push_eos(self);
        }
    }
}

static void start_tone_task(GstTkFaultDec *self)
{
    gst_pad_start_task(self->srcpad, tone_loop, self, NULL);
}

static GstFlowReturn gst_tkfaultdec_chain(GstPad *pad, GstObject *parent, GstBuffer *buf)
{
    (void)pad;
    GstTkFaultDec *self = GST_TKFAULTDEC(parent);
    gst_buffer_unref(buf);

    switch (self->mode) {
    case TKFAULT_MODE_CRASH:
        GST_INFO_OBJECT(self, "crashing on the first buffer");
        die_by_sigsegv();
        break;
    case TKFAULT_MODE_SPIN:
        GST_INFO_OBJECT(self, "spinning on the first buffer");
        spin_forever();
        break;
    case TKFAULT_MODE_UNKNOWN:
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (NULL), ("no fault mode known from the caps"));
        return GST_FLOW_NOT_NEGOTIATED;
    case TKFAULT_MODE_ERROREARLY:
        /* Stalled after its error: nothing comes out, and nothing upstream learns of it. */
        return GST_FLOW_OK;
    default:
        break;
    }

    /* The file's bytes only set the tone going; its length does not depend on them. */
    GST_OBJECT_LOCK(self);
    gboolean start = !self->task_started;
    self->task_started = TRUE;
    GstFlowReturn ret = self->srcresult;
    GST_OBJECT_UNLOCK(self);

    if (start) {
        start_tone_task(self);
        return GST_FLOW_OK;
    }
    /* A fault downstream or in the tone is reported upstream as a real decoder would; an ended
     * tone is not, since the rest of the file is only padding. */
    return ret == GST_FLOW_EOS ? GST_FLOW_OK : ret;
}

static gboolean gst_tkfaultdec_sink_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    GstTkFaultDec *self = GST_TKFAULTDEC(parent);

    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        GstCaps *caps;
        gst_event_parse_caps(event, &caps);
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        self->mode = mode_from_string(gst_structure_get_string(s, "mode"));
        self->total_samples = self->mode == TKFAULT_MODE_FINE ? FINE_SAMPLES : NOMINAL_SAMPLES;
        GST_INFO_OBJECT(self, "mode %s", gst_structure_get_string(s, "mode"));
        gst_event_unref(event);
        /* The source pad's caps are fixed and sent with the first buffer. */
        return self->mode != TKFAULT_MODE_UNKNOWN;
    }
    case GST_EVENT_STREAM_START:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_EOS:
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
        /* The tone task makes its own stream; upstream's byte stream and its end do not carry over. */
        gst_event_unref(event);
        return TRUE;
    default:
        return gst_pad_event_default(pad, parent, event);
    }
}

static gboolean handle_seek(GstTkFaultDec *self, GstEvent *event)
{
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);

    if (format != GST_FORMAT_TIME || rate != 1.0) {
        GST_DEBUG_OBJECT(self, "refusing a seek that is not a plain time seek");
        return FALSE;
    }

    const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    const guint32 seqnum = gst_event_get_seqnum(event);

    if (flush) {
        GstEvent *fs = gst_event_new_flush_start();
        gst_event_set_seqnum(fs, seqnum);
        gst_pad_push_event(self->srcpad, fs);
    } else {
        gst_pad_pause_task(self->srcpad);
    }

    /* Waits until the tone task is between two buffers. */
    GST_PAD_STREAM_LOCK(self->srcpad);

    guint64 target = self->next_sample;
    if (start_type == GST_SEEK_TYPE_SET && start >= 0)
        target = gst_util_uint64_scale_int((guint64)start, TONE_RATE, GST_SECOND);
    target = MIN(target, self->total_samples);
    GST_DEBUG_OBJECT(self, "seeking to sample %" G_GUINT64_FORMAT, target);
    self->next_sample = target;
    self->pushed_samples = 0;
    self->need_segment = TRUE;
    self->failed_drains = 0;
    self->seqnum = seqnum;

    if (flush) {
        GstEvent *fs = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(fs, seqnum);
        gst_pad_push_event(self->srcpad, fs);
    }

    GST_OBJECT_LOCK(self);
    const gboolean started = self->task_started;
    self->srcresult = GST_FLOW_OK;
    GST_OBJECT_UNLOCK(self);
    /* Before the first buffer the chain function starts the tone; it starts from the new place. */
    if (started)
        start_tone_task(self);

    GST_PAD_STREAM_UNLOCK(self->srcpad);
    return TRUE;
}

static gboolean gst_tkfaultdec_src_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    GstTkFaultDec *self = GST_TKFAULTDEC(parent);

    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEEK: {
        /* Upstream holds bytes, not time: the tone is seeked here and the seek goes no further. */
        gboolean res = handle_seek(self, event);
        gst_event_unref(event);
        return res;
    }
    default:
        return gst_pad_event_default(pad, parent, event);
    }
}

static gboolean gst_tkfaultdec_src_query(GstPad *pad, GstObject *parent, GstQuery *query)
{
    GstTkFaultDec *self = GST_TKFAULTDEC(parent);

    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
        GstFormat format;
        gst_query_parse_duration(query, &format, NULL);
        if (format != GST_FORMAT_TIME || self->mode == TKFAULT_MODE_UNKNOWN)
            return FALSE;
        gst_query_set_duration(query, GST_FORMAT_TIME, (gint64)samples_to_time(self->total_samples));
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        GstFormat format;
        gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
        if (format != GST_FORMAT_TIME)
            return FALSE;
        gst_query_set_seeking(query, GST_FORMAT_TIME, self->mode != TKFAULT_MODE_UNKNOWN, 0,
            (gint64)samples_to_time(self->total_samples));
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

static gboolean gst_tkfaultdec_src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode,
    gboolean active)
{
    (void)parent;
    if (mode != GST_PAD_MODE_PUSH)
        return FALSE;
    /* Deactivation has already set the pad flushing, so a task blocked in a push returns. */
    if (!active)
        return gst_pad_stop_task(pad);
    return TRUE;
}

static void reset(GstTkFaultDec *self)
{
    self->next_sample = 0;
    self->pushed_samples = 0;
    self->need_stream_start = TRUE;
    self->need_segment = TRUE;
    self->failed_drains = 0;
    self->seqnum = GST_SEQNUM_INVALID;
    GST_OBJECT_LOCK(self);
    self->task_started = FALSE;
    self->srcresult = GST_FLOW_OK;
    GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn gst_tkfaultdec_change_state(GstElement *element,
    GstStateChange transition)
{
    GstTkFaultDec *self = GST_TKFAULTDEC(element);

    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        reset(self);
        /* decodebin starts the decoder while it still tries it, and keeps to itself whatever
         * error the decoder raises meanwhile; the stream's caps are upstream's already. */
        GstCaps *upstream = gst_pad_peer_query_caps(self->sinkpad, NULL);
        if (upstream && !gst_caps_is_empty(upstream)
            && mode_from_string(gst_structure_get_string(gst_caps_get_structure(upstream, 0), "mode"))
                == TKFAULT_MODE_ERROREARLY)
            GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The test decoder refused its stream at the start"),
                ("errorearly mode"));
        if (upstream)
            gst_caps_unref(upstream);
    }

    GstStateChangeReturn ret
        = GST_ELEMENT_CLASS(gst_tkfaultdec_parent_class)->change_state(element, transition);

    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        self->mode = TKFAULT_MODE_UNKNOWN;
        reset(self);
    }
    return ret;
}

static void gst_tkfaultdec_class_init(GstTkFaultDecClass *klass)
{
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Fault injecting test decoder",
        "Codec/Decoder/Audio",
        "Plays a tone from a marked test file, then crashes, hangs or fails as the file asks",
        "ToNeKaStEeL tests");
    element_class->change_state = GST_DEBUG_FUNCPTR(gst_tkfaultdec_change_state);
}

static void gst_tkfaultdec_init(GstTkFaultDec *self)
{
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_tkfaultdec_chain));
    gst_pad_set_event_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_tkfaultdec_sink_event));
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

    self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_use_fixed_caps(self->srcpad);
    gst_pad_set_event_function(self->srcpad, GST_DEBUG_FUNCPTR(gst_tkfaultdec_src_event));
    gst_pad_set_query_function(self->srcpad, GST_DEBUG_FUNCPTR(gst_tkfaultdec_src_query));
    gst_pad_set_activatemode_function(self->srcpad,
        GST_DEBUG_FUNCPTR(gst_tkfaultdec_src_activate_mode));
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

    self->mode = TKFAULT_MODE_UNKNOWN;
    self->total_samples = NOMINAL_SAMPLES;
    reset(self);
}

/* ------------------------------------------------------------------------------------------ */

static gboolean plugin_init(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(tkfaultdec_debug, "tkfaultdec", 0, "fault injecting test decoder");

    /* Ranks above every real plugin, so that decodebin and playbin pick these for marked files;
     * the typefinder only claims files that carry the marker. */
    if (!gst_type_find_register(plugin, "tkfault-typefind", GST_RANK_PRIMARY + 100, tkfault_typefind,
            NULL, gst_static_caps_get(&tkfault_typefind_caps), NULL, NULL))
        return FALSE;
    return gst_element_register(plugin, "tkfaultdec", GST_RANK_PRIMARY + 256, GST_TYPE_TKFAULTDEC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tkfaults,
    "Decoders that misbehave on marked files, for the player's tests", plugin_init, VERSION,
    "LGPL", "ToNeKaStEeL tests", "https://localhost/")
