#pragma once

#include <gst/gst.h>

#include <QByteArray>

#include <memory>
#include <mutex>

namespace media::gst {

// What the desktop's mixer shows for a device's sound: the stream's name (the file's title,
// else its name). Shared with the streaming thread that names the stream at the server.
class StreamName {
public:
    void set(const QByteArray &name)
    {
        std::lock_guard lock(m_mutex);
        m_name = name;
    }
    QByteArray get() const
    {
        std::lock_guard lock(m_mutex);
        return m_name;
    }

private:
    mutable std::mutex m_mutex;
    QByteArray m_name;
};

// How long the sound output's buffer is and how it is fed: the sound server is asked for
// data in pieces of kOutputPieceUs within kOutputBufferUs. Large pieces let the engine and
// the server sleep between them (about ten wake-ups a second instead of a hundred with
// GStreamer's 10 ms in 200 ms); a full second carries playback through a busy machine.
// Stop, pause and seek never wait for it: they take the stream away at the server, which
// drops what it holds.
constexpr gint64 kOutputBufferUs = 1000 * 1000;
constexpr gint64 kOutputPieceUs = 100 * 1000;

// Sets up the automatic sound sink `autoSink` before it opens its device: the buffer
// above, and a stream that the sound server shows as the player's, named by `name`.
void configureSoundOutput(GstElement *autoSink, std::shared_ptr<StreamName> name);

// Gathers the decoded sound into pieces of kOutputPieceUs on its way to the sound output,
// so that it is handed on, queued and written to the server once a piece rather than once
// a decoder's frame (an MP3's is 26 ms): each hand-over wakes a thread. Nothing happens
// where GStreamer lacks the element.
void feedInPieces(GstElement *playbin);

} // namespace media::gst
