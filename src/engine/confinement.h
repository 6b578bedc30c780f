#pragma once

#include <QString>
#include <QStringList>

// The engine parses files that come from anywhere with dozens of demuxers and decoders. It
// shuts itself in once GStreamer is ready and before it reads the first request, so that
// code smuggled in by a file cannot reach the network, write anything, run a program, spy
// on another process or read the user's files; the files it plays come in as descriptors
// the player opened (see media/ipc/protocol.h).
//
// Three layers, each used where the kernel has it:
//  - no_new_privs: nothing the engine starts can gain privileges;
//  - a seccomp filter: no socket but AF_UNIX, no program run, no ptrace or reading
//    another process's memory, no namespaces, mounts, keys, BPF, perf, modules or reboot;
//  - Landlock: read access to the system's files only, nothing writable.
// A missing layer is logged on one line and the engine plays on without it.
namespace engine {

struct Confinement {
    bool noNewPrivs = false;
    bool seccomp = false;
    int landlockAbi = 0; // the Landlock version applied; 0: none
    QStringList missing; // one line for each layer that is off, and why
};

// Applies every layer the kernel offers to the calling process (all its threads that start
// later, and the ones that run now for the seccomp filter) and says what took.
Confinement confine();

} // namespace engine
