#pragma once

#include "core/medialayer.h"
#include "core/unixhandles.h"
#include "media/gst/gstmedialayer.h"
#include "media/ipc/protocol.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <map>
#include <vector>

class QSocketNotifier;

// The engine process's side of the conversation: reads the player's requests from its end
// of the socket pair, carries each out on the media layer, and answers; completion notices
// go back as messages of their own, and so does where each device stands: at once when it
// changes by itself, and every kStateIntervalMs while a film without sound plays (the player
// reckons the position of a sound from what its sound output has played). Everything runs on the
// engine's one event loop.
class EngineServer : public QObject {
public:
    EngineServer(int fd, std::unique_ptr<media::GstMediaLayer> layer);
    ~EngineServer() override;

    // Whether the player is still there to talk to.
    bool isConnected() const { return m_fd >= 0; }

private:
    // How long after an open its cover is decoded: by then the sound of a play that came
    // at once has filled its ring, and a picture's work cannot make it run dry.
    static constexpr int kCoverDelayMs = 500;

    void readRequests();
    // The player's greeting, the first packet: false when it is not ours to serve.
    bool greet(const QByteArray &packet);
    // `file`: the descriptor an open brought (the layer takes it), -1 for none.
    media::ipc::AnswerMessage carryOut(const media::ipc::Request &request, int file);
    // The sound ring a play or resume brought: its memory and two event counters.
    void takeRing(media::DeviceId device, const std::vector<int> &passed);
    // Decodes an opened device's cover into the pixel buffer the open brought (`picture`:
    // the picture file beside it, if the player found one) and tells the player when done.
    void decodeCover(media::DeviceId device, media::UniqueFd pixels, media::UniqueFd picture);
    static void closeAll(const std::vector<int> &passed);
    media::Notify noticeFor(std::uint32_t token);
    media::ipc::Standing whereItStands(media::DeviceId device);
    void pushState(media::DeviceId device);
    void pushPlaying();
    // Keeps the state ticking while something plays, and only then.
    void tickWhilePlaying();
    bool playsWithoutSound(media::DeviceId device);
    void send(const media::ipc::EngineMessage &message);
    void disconnect();

    int m_fd = -1;
    std::unique_ptr<media::GstMediaLayer> m_layer;
    QSocketNotifier *m_notifier = nullptr;
    bool m_greeted = false;
    // The open devices, with the position each last told.
    std::map<media::DeviceId, std::int64_t> m_devices;
    QTimer m_ticker;
};
