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
//  - no capabilities, even when the player runs as root;
//  - a seccomp filter that lets by only the calls a decoding engine makes, several only with
//    the arguments it gives (confinement.cpp says which and why): no socket made, connected,
//    bound or accepted (a pair of Unix stream or packet sockets joined to each other only), no
//    program run and no process of its own, no ptrace or reading another process's memory, no
//    call that names another process (its signals, limits, priority, processors or
//    scheduling), no descriptor owner, lease or notification, no file's mode, owner, times or
//    attributes changed and none truncated by name, no System V IPC, no memory writable and
//    executable at once, no namespaces, mounts, keys, BPF, perf, modules or reboot; every
//    other call fails (ENOSYS) and is named once on standard error;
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
    QStringList notes; // a layer weaker than the kernel offers, on purpose: a line each
};

// Applies every layer the kernel offers to the calling process (all its threads that start
// later, and the ones that run now for the seccomp filter; Landlock only when none does)
// and says what took.
Confinement confine();

} // namespace engine
