#pragma once

#include "core/medialayer.h"
#include "media/gst/gstmedialayer.h"
#include "media/ipc/protocol.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// The engine process's side of the conversation: reads the player's requests from its end
// of the socket pair, carries each out on the media layer, and answers; completion notices
// go back as messages of their own. Everything runs on the engine's one event loop.
class EngineServer : public QObject {
public:
    EngineServer(int fd, std::unique_ptr<media::GstMediaLayer> layer);
    ~EngineServer() override;

    // Whether the player is still there to talk to.
    bool isConnected() const { return m_fd >= 0; }

private:
    void readRequests();
    // `file`: the descriptor an open brought (the layer takes it), -1 for none.
    media::ipc::Reply carryOut(const media::ipc::Request &request, int file);
    media::Notify noticeFor(std::uint32_t token);
    void tellWhereItStands(media::DeviceId device, media::ipc::Reply &reply);
    void send(const media::ipc::Reply &reply);
    void disconnect();

    int m_fd = -1;
    std::unique_ptr<media::GstMediaLayer> m_layer;
    QSocketNotifier *m_notifier = nullptr;
};
