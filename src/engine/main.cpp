// The media engine: a process of its own that the player starts at its first open and
// talks to over a socket pair (see media/ipc/protocol.h). Whatever a file does to the
// decoders in here -- crash, hang, spin -- the player's window lives on and replaces it.

#include "engine/confinement.h"
#include "engine/engineserver.h"
#include "media/gst/gstmedialayer.h"
#include "media/gst/gstsetup.h"

#include <QCoreApplication>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    // Goes when the player goes, even if the player is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Started by anything but a player that handed it a socket: nothing to do.
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(media::ipc::kEngineDescriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET)
        return 2;
    ::fcntl(media::ipc::kEngineDescriptor, F_SETFD, FD_CLOEXEC);

    QCoreApplication app(argc, argv);
    // Ready before the first request: the player's first open then waits only for the file.
    media::gst::ensureInitialised();
    // Shut in before the first file is read: the plug-in registry is written by now, and
    // the files come as descriptors the player opened.
    const engine::Confinement confinement = engine::confine();
    for (const QString &off : confinement.missing)
        qWarning("tonekasteel-engine: %s; playing on without it", qPrintable(off));
    for (const QString &note : confinement.notes)
        qWarning("tonekasteel-engine: %s", qPrintable(note));
    {
        EngineServer server(media::ipc::kEngineDescriptor, media::createGstMediaLayer());
        if (server.isConnected())
            app.exec();
    }
    // GStreamer's threads and plug-ins are not unwound at exit; the devices are closed by now.
    ::_exit(0);
}
