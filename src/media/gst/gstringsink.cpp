#include "media/gst/gstringsink.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace media::gst {

namespace {

// What a sink keeps beside its GObject part. The ring is shared between the thread that
// writes and the threads that read the clock, and swapped only while nothing writes.
struct RingSinkState {
    std::mutex mutex;
    std::shared_ptr<output::SoundRingWriter> ring;
    SoundFormat negotiated;
    SoundFormat locked;
    int bytesPerFrame = 0;
    // Wakes a write waiting for room: the sink pauses, stops or is reset.
    int wake = -1;
    std::atomic<bool> interrupted { false };
    bool refilling = true; // the writing thread's own: handing on pieces, or waiting
    // What the decoder has handed the sink since it was prepared, and what the sink's thread
    // has handed on: the thread never hands on what was not handed to it (it would hand on
    // silence and keep the clock running while the decoder stands still), but at the end.
    std::atomic<std::uint64_t> rendered { 0 };
    std::uint64_t handedOn = 0; // the writing thread's own
    std::atomic<bool> ending { false };
    std::atomic<bool> waitingForData { false };

    std::shared_ptr<output::SoundRingWriter> currentRing()
    {
        std::lock_guard lock(mutex);
        return ring;
    }
};

struct RingSink {
    GstAudioSink parent;
    RingSinkState *state;
};

struct RingSinkClass {
    GstAudioSinkClass parent;
};

GType ringSinkType();

RingSinkState &stateOf(gpointer sink)
{
    return *reinterpret_cast<RingSink *>(sink)->state;
}

// The kinds of sample the ring carries (core/soundformat.h), floats first: the converter in
// front of the sink keeps the decoder's own kind where it is one of them (floats from a Vorbis
// or AAC decoder, 16 bits from a WAV) and passes the sound through untouched, and takes
// anything else to the nearer one (a 24-bit FLAC to floats), so nothing is dithered.
constexpr const char *kCaps = "audio/x-raw, format=(string){ F32LE, S16LE }, layout=(string)interleaved, "
                              "rate=(int)[ 1, 384000 ], channels=(int)[ 1, 2 ]";

SampleKind kindOf(GstAudioFormat format)
{
    return format == GST_AUDIO_FORMAT_F32LE ? SampleKind::F32LE : SampleKind::S16LE;
}

const char *formatNameOf(SampleKind kind)
{
    return gst_audio_format_to_string(kind == SampleKind::F32LE ? GST_AUDIO_FORMAT_F32LE : GST_AUDIO_FORMAT_S16LE);
}

GstStaticPadTemplate g_sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(kCaps));

gpointer g_parentClass = nullptr;

void interrupt(RingSinkState &state)
{
    state.interrupted = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state.wake, &one, sizeof one);
}

void takeWake(int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

gboolean onPrepare(GstAudioSink *sink, GstAudioRingBufferSpec *layout)
{
    RingSinkState &state = stateOf(sink);
    std::lock_guard lock(state.mutex);
    state.negotiated = { std::uint32_t(GST_AUDIO_INFO_RATE(&layout->info)), std::uint32_t(GST_AUDIO_INFO_CHANNELS(&layout->info)),
        kindOf(GST_AUDIO_INFO_FORMAT(&layout->info)) };
    state.bytesPerFrame = GST_AUDIO_INFO_BPF(&layout->info);
    state.interrupted = false;
    state.refilling = true;
    state.rendered = 0;
    state.handedOn = 0;
    state.ending = false;
    takeWake(state.wake);
    return TRUE;
}

gboolean onUnprepare(GstAudioSink *)
{
    return TRUE;
}

// How far ahead of what is heard the sink writes: what the player's stream holds at the
// server and in the ring. Once ahead by kLeadMs it waits until only kRefillMs is left, then
// hands on the pieces in between at once: one wake-up for several pieces. The sink's own
// buffer (kOutputBufferUs) must hold more than those pieces: its thread hands on whatever
// its next piece holds, decoded yet or not, so it must never catch up with the decoder.
// (It starts once that buffer is full, or at the end of a short file.)
constexpr std::uint64_t kLeadMs = 1500;
constexpr std::uint64_t kRefillMs = 1000;
// A wait for the sound to be heard is cut to this until the player has told what it heard,
// so that its first report is taken in soon; after that the sink reckons the wait itself.
constexpr int kLongestWaitMs = 250;
constexpr int kLongestReckonedWaitMs = 1000;

gint onWrite(GstAudioSink *sink, gpointer data, guint length)
{
    RingSinkState &state = stateOf(sink);
    const std::shared_ptr<output::SoundRingWriter> ring = state.currentRing();
    const std::uint64_t bytesPerSecond = std::uint64_t(state.negotiated.rate) * std::uint64_t(std::max(state.bytesPerFrame, 1));
    const std::uint64_t lead = bytesPerSecond * kLeadMs / 1000;
    const std::uint64_t refill = bytesPerSecond * kRefillMs / 1000;
    for (;;) {
        if (state.interrupted)
            return 0; // the ring buffer's thread stops writing: it is paused or stopped
        int waitMs = kLongestWaitMs;
        int spaceFd = -1;
        // Only what the decoder has handed over, but at the end (the last piece is filled
        // out with silence): a decoder that stands still leaves the ring to run dry.
        state.waitingForData = !state.ending && state.rendered < state.handedOn + length;
        if (ring && !state.waitingForData) {
            const std::uint64_t unheard = ring->unheardBytes(bytesPerSecond);
            if (state.refilling && unheard + length > lead)
                state.refilling = false;
            else if (!state.refilling && unheard <= refill)
                state.refilling = true;
            if (state.refilling) {
                if (const std::size_t written = ring->write(data, length); written > 0) {
                    state.handedOn += written;
                    return gint(written);
                }
                if (ring->askForSpace() > 0)
                    continue;
                // The ring is full: the player frees room as it plays. (A player that has let
                // the ring go wakes nobody: then the wait is the bounded one alone.)
                spaceFd = ring->spaceFd();
            } else {
                const int longest = ring->heardYet() ? kLongestReckonedWaitMs : kLongestWaitMs;
                waitMs = int(std::clamp<std::uint64_t>((unheard - refill) * 1000 / bytesPerSecond, 1, longest));
            }
        }
        pollfd fds[2] = { { state.wake, POLLIN, 0 }, { spaceFd, POLLIN, 0 } };
        if (::poll(fds, spaceFd >= 0 ? 2 : 1, waitMs) > 0) {
            if (fds[0].revents & POLLIN)
                takeWake(state.wake);
            if (spaceFd >= 0 && fds[1].revents != 0)
                ring->takeSpaceWake(); // and learns when the player's end has gone
        }
    }
}

guint onDelay(GstAudioSink *sink)
{
    // What was written and not yet heard: in the ring, and at the sound server.
    RingSinkState &state = stateOf(sink);
    const std::shared_ptr<output::SoundRingWriter> ring = state.currentRing();
    if (!ring || state.bytesPerFrame <= 0)
        return 0;
    const std::uint64_t bytesPerSecond = std::uint64_t(state.negotiated.rate) * std::uint64_t(state.bytesPerFrame);
    return guint(ring->unheardBytes(bytesPerSecond) / std::uint64_t(state.bytesPerFrame));
}

void onHalt(GstAudioSink *sink)
{
    interrupt(stateOf(sink));
}

void onResume(GstAudioSink *sink)
{
    stateOf(sink).interrupted = false;
}

void wakeIfWaitingForData(RingSinkState &state)
{
    if (state.waitingForData.exchange(false)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(state.wake, &one, sizeof one);
    }
}

GstBaseSinkClass *baseSinkParent()
{
    return GST_BASE_SINK_CLASS(g_parentClass);
}

GstFlowReturn onRender(GstBaseSink *sink, GstBuffer *buffer)
{
    const GstFlowReturn result = baseSinkParent()->render(sink, buffer);
    if (result == GST_FLOW_OK) {
        RingSinkState &state = stateOf(sink);
        state.rendered += gst_buffer_get_size(buffer);
        wakeIfWaitingForData(state);
    }
    return result;
}

gboolean onEvent(GstBaseSink *sink, GstEvent *event)
{
    RingSinkState &state = stateOf(sink);
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        state.ending = true;
        wakeIfWaitingForData(state);
    }
    return baseSinkParent()->event(sink, event);
}

GstCaps *onGetCaps(GstBaseSink *sink, GstCaps *filter)
{
    RingSinkState &state = stateOf(sink);
    SoundFormat locked;
    {
        std::lock_guard lock(state.mutex);
        locked = state.locked;
    }
    GstCaps *caps = gst_static_pad_template_get_caps(&g_sinkTemplate);
    if (locked.channels > 0) {
        caps = gst_caps_make_writable(caps);
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, formatNameOf(locked.kind), "rate", G_TYPE_INT, int(locked.rate),
            "channels", G_TYPE_INT, int(locked.channels), nullptr);
    }
    if (filter) {
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

void onFinalize(GObject *object)
{
    RingSinkState *state = reinterpret_cast<RingSink *>(object)->state;
    if (state->wake >= 0)
        ::close(state->wake);
    delete state;
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer)
{
    g_parentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = onFinalize;
    auto *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &g_sinkTemplate);
    gst_element_class_set_static_metadata(element, "Sound ring sink", "Sink/Audio",
        "Hands decoded sound to the player through shared memory", "ToNeKaStEeL");
    GST_BASE_SINK_CLASS(klass)->get_caps = onGetCaps;
    GST_BASE_SINK_CLASS(klass)->render = onRender;
    GST_BASE_SINK_CLASS(klass)->event = onEvent;
    auto *audio = GST_AUDIO_SINK_CLASS(klass);
    audio->prepare = onPrepare;
    audio->unprepare = onUnprepare;
    audio->write = onWrite;
    audio->delay = onDelay;
    audio->reset = onHalt;
    audio->pause = onHalt;
    audio->stop = onHalt;
    audio->resume = onResume;
}

void instanceInit(GTypeInstance *instance, gpointer)
{
    auto *self = reinterpret_cast<RingSink *>(instance);
    self->state = new RingSinkState;
    self->state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

GType ringSinkType()
{
    static const GType type = [] {
        const GTypeInfo info = { sizeof(RingSinkClass), nullptr, nullptr, classInit, nullptr, nullptr,
            sizeof(RingSink), 0, instanceInit, nullptr };
        return g_type_register_static(GST_TYPE_AUDIO_SINK, "TkRingSink", &info, GTypeFlags(0));
    }();
    return type;
}

bool isRingSink(GstElement *sink)
{
    return sink && G_TYPE_CHECK_INSTANCE_TYPE(sink, ringSinkType());
}

} // namespace

GstElement *makeRingSink()
{
    return GST_ELEMENT(g_object_new(ringSinkType(), nullptr));
}

void giveRing(GstElement *sink, std::unique_ptr<output::SoundRingWriter> ring)
{
    if (!isRingSink(sink))
        return;
    RingSinkState &state = stateOf(sink);
    std::lock_guard lock(state.mutex);
    state.ring = std::move(ring);
}

bool hasRing(GstElement *sink)
{
    return isRingSink(sink) && stateOf(sink).currentRing() != nullptr;
}

SoundFormat negotiatedFormat(GstElement *sink)
{
    if (!isRingSink(sink))
        return {};
    RingSinkState &state = stateOf(sink);
    std::lock_guard lock(state.mutex);
    return state.negotiated;
}

void lockFormat(GstElement *sink, SoundFormat format)
{
    if (!isRingSink(sink))
        return;
    RingSinkState &state = stateOf(sink);
    std::lock_guard lock(state.mutex);
    state.locked = format;
}

} // namespace media::gst
