#pragma once

#include "core/medialayer.h"
#include "core/soundformat.h"
#include "media/ring/soundring.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace media {

// The media layer on GStreamer's playbin, which the engine process also opens files with
// that the player opened and handed over (see media/ipc/protocol.h).
class GstMediaLayer : public MediaLayer {
public:
    // Opens the file behind an open descriptor, which the layer then owns (and closes, also
    // on a refusal); the path names the file in what the layer reports.
    virtual OpenResult openDescriptor(int descriptor, const QByteArray &localPath) = 0;

    // Bounds every wait of the calls that follow, until set again (nothing: each wait's own
    // bound), so that a call answers within the time its caller has left.
    virtual void setCallBudget(std::optional<std::chrono::milliseconds> budget) = 0;

    // Whether a device that plays has its sound waiting at the sound output, which takes
    // none of it: a stalled sound server rather than a stalled decoder.
    virtual bool outputStalled(DeviceId id) = 0;

    // Where a device's sound goes: the player plays it from a sound ring, a new one for
    // each stream it starts, given here before the play or resume that starts it. The
    // format is the one the device settled at its open (no channels: no sound).
    virtual void giveRing(DeviceId id, std::unique_ptr<output::SoundRingWriter> ring) = 0;
    virtual SoundFormat soundFormat(DeviceId id) = 0;

    // Decodes a device's cover: the picture its tags carry, else the picture file behind
    // `pictureFile` (a descriptor the layer then owns; -1: none). `done` is called later,
    // once, on this thread, with the picture fitted within 512 x 512 pixels, or with nothing
    // and why (empty: there was no picture); never for a device closed while its picture
    // was being decoded.
    using CoverDone = std::function<void(std::optional<Picture> picture, const QString &why)>;
    virtual void decodeCover(DeviceId id, int pictureFile, CoverDone done) = 0;
};

// GStreamer itself is initialised at the first open.
std::unique_ptr<GstMediaLayer> createGstMediaLayer();

} // namespace media
