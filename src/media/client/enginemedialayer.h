#pragma once

#include "core/medialayer.h"
#include "media/client/enginelog.h"

#include <QString>

#include <chrono>
#include <memory>

namespace media {

// How long the player waits for its media engine. Every wait is also cut to what the user
// action under way has left (ActionBudget), and the engine is told the time it has, so a
// slow but healthy engine answers or refuses by itself a little before the player would
// give up on it. An engine that misses a deadline is stuck (a plug-in spinning or blocked
// on a file): it is killed and replaced, so the window never waits longer than this.
struct EngineDeadlines {
    // The engine's start, which runs in the background: GStreamer reads its plug-in
    // registry, which takes a second or more when it must be rebuilt after a change to the
    // installed plug-ins.
    std::chrono::milliseconds start { 15000 };
    // An open: 4-110 ms for the files measured here; the engine gives up on a file by
    // itself after 3 s and answers with its own refusal.
    std::chrono::milliseconds open { 4000 };
    // Every other call: commands take tens of milliseconds; the engine's own bound on a
    // state change is 400 ms, and a command may chain a few of them.
    std::chrono::milliseconds command { 2000 };
    // While a device plays its position must move on. The sound output holds a second of
    // sound, a stream takes up to about a second to start at a busy server, and the engine
    // tells the position four times a second: standing still for longer than this means a
    // decoder or the sound server has stalled, and the play ends in failure.
    std::chrono::milliseconds stall { 4000 };
};

// The media layer in a process of its own: `enginePath` is the engine program. The engine
// is started by prepare() or at the first call that needs it, and started anew whenever it
// was lost; a device that the engine took with it is opened again, at the place it had
// reached, by the next command sent to it. Status reads are answered from what the engine
// last told, with no round trip.
std::unique_ptr<MediaLayer> createEngineMediaLayer(const QString &enginePath, EngineDeadlines deadlines = {});

// The engine program that belongs to this player: beside it (the build tree), else where
// the install puts it, found by the path from the player's folder to the engine's that the
// build's install folders give (an installed tree). Empty when neither exists.
QString findEngineProgram();

} // namespace media
