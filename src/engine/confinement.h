#pragma once

#include <QString>
#include <QStringList>

// The engine parses files that come from anywhere with dozens of demuxers and decoders. It
// shuts itself in once GStreamer is ready and before it reads the first request, so that
// code smuggled in by a file cannot reach the network, write anything, run a program, spy
// on or signal another process or read the user's files; the files it plays come in as
// descriptors the player opened (see media/ipc/protocol.h). It makes no connection at all:
// its one socket is the one the player handed it, and its sound leaves through a ring in
// memory the player shares with it (media/ring/soundring.h).
//
// Three layers, each used where the kernel has it:
//  - no_new_privs: nothing the engine starts can gain privileges;
//  - a seccomp filter: no socket made, connected, bound or accepted (a pair of Unix sockets
//    joined to each other only), no program run, no ptrace or reading
//    another process's memory, no signal but to the engine itself and its own threads, no
//    pidfds, no namespaces, mounts, keys, BPF, perf, modules or reboot;
//  - Landlock: read access to the system's files only, nothing writable. It holds only the
//    thread that applies it and the threads started after, so it is left off when another
//    thread runs already.
// A missing layer is logged on one line and the engine plays on without it.
//
// What the engine starts with is the player's doing (media/client/enginemedialayer.cpp): an
// environment from a short list (no session bus, display, sound server or agent addresses), no
// descriptor but its socket, /dev/null and a pipe for its standard error.
namespace engine {

struct Confinement {
    bool noNewPrivs = false;
    bool seccomp = false;
    int landlockAbi = 0; // the Landlock version applied; 0: none
    int threads = 0; // threads that ran when confine() began (0: unknown); Landlock needs 1
    QStringList missing; // one line for each layer that is off, and why
};

// Applies every layer the kernel offers to the calling process (all its threads that start
// later, and the ones that run now for the seccomp filter; Landlock only when none does)
// and says what took.
Confinement confine();

} // namespace engine
