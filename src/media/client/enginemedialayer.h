#pragma once

#include "core/medialayer.h"

#include <QString>

#include <chrono>
#include <memory>

namespace media {

// How long the player waits for its media engine. A call that is not answered in time
// means the engine is stuck (a plug-in spinning or blocked on a file): the engine is killed
// and replaced, so the window never waits longer than this.
struct EngineDeadlines {
    // The engine's start: GStreamer reads its plug-in registry, which takes a second or
    // more when the registry must be rebuilt after a change to the installed plug-ins.
    std::chrono::milliseconds start { 15000 };
    // An open: 4-110 ms for the files measured here; the engine gives up on a file by
    // itself after 3 s and answers with its own refusal.
    std::chrono::milliseconds open { 4000 };
    // Every other call: queries take microseconds, commands at most tens of milliseconds;
    // the engine's own bound on a state change is 400 ms.
    std::chrono::milliseconds command { 600 };
};

// The media layer in a process of its own: `enginePath` is the engine program. The engine
// is started at the first call that needs it, and started anew whenever it was lost; a
// device that the engine took with it is opened again, at the place it had reached, by
// the next command sent to it.
std::unique_ptr<MediaLayer> createEngineMediaLayer(const QString &enginePath, EngineDeadlines deadlines = {});

// The engine program that belongs to this player: beside it (the build tree), else where
// the install puts it, found by the path from the player's folder to the engine's that the
// build's install folders give (an installed tree). Empty when neither exists.
QString findEngineProgram();

} // namespace media
