// An engine program for the client's tests that fails at its start as TK_FAKE_ENGINE says:
// "silent" never greets (a start that hangs), "otherbuild" greets as an engine of another
// build would. Each start appends a line to the file that TK_FAKE_ENGINE_LOG names, so the
// tests can count the starts.

#include "media/ipc/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char *log = std::getenv("TK_FAKE_ENGINE_LOG")) {
        if (FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "started %d\n", int(::getpid()));
            std::fclose(file);
        }
    }
    const char *mode = std::getenv("TK_FAKE_ENGINE");
    const int fd = media::ipc::kEngineDescriptor;
    char packet[media::ipc::kMaxPacket];
    if (mode && std::strcmp(mode, "otherbuild") == 0) {
        if (::recv(fd, packet, sizeof packet, 0) <= 0)
            return 1;
        media::ipc::Greeting other { media::ipc::kProtocolVersion + 1, QByteArrayLiteral("0.0-otherbuild") };
        const QByteArray greeting = media::ipc::encode(other);
        if (::send(fd, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL) < 0)
            return 1;
    }
    // Until the player lets go.
    while (::recv(fd, packet, sizeof packet, 0) > 0) {
    }
    return 0;
}
