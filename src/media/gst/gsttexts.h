/*
 * Supplies the wording of the layer's own refusals, one fixed English sentence per function,
 * returned as a QString built from a literal laid out at compile time, so a call needs no heap
 * allocation. The functions are inline so that several source files can include them without a
 * clash at link time.
 */
#pragma once

#include <QString>

// The layer's own messages, for refusals that GStreamer itself has no words for. Every
// other refusal carries GStreamer's message unchanged.
namespace media::gst::texts {

inline QString notLocal()
{
    return QStringLiteral("This file refers to a network address or another source; only local files are played");
}
inline QString noMedia()
{
    return QStringLiteral("This file holds neither sound nor moving pictures");
}
inline QString noSoundOutput()
{
    return QStringLiteral("No sound output could be opened: the sound server or sound device is not available");
}
// One sentence covers three elements, so it does not tell which of them is lacking.
inline QString engineIncomplete()
{
    return QStringLiteral("The GStreamer installation lacks the playbin, fakesink or autoaudiosink element");
}
inline QString engineFailed()
{
    return QStringLiteral("GStreamer could not change the state of the media device");
}
inline QString openTimedOut()
{
    return QStringLiteral("The file did not become ready to play in time");
}
inline QString seekRefused()
{
    return QStringLiteral("GStreamer could not move to that position");
}
inline QString notPlaying()
{
    return QStringLiteral("The device is not playing");
}
inline QString notPaused()
{
    return QStringLiteral("The device is not paused");
}
inline QString noSuchTrack()
{
    return QStringLiteral("The file holds one track only");
}

} // namespace media::gst::texts
