#pragma once

#include "core/medialayer.h"

#include <QObject>

#include <cstdint>
#include <optional>

class TForm1;

// Play, pause and stop asked for from outside the painted controls: by the keys and by the
// desktop's media controls. Each runs what the control of the shown look runs, and only
// when that control would take a click now: in "Klassiek" the bar's button (while it is
// usable), in the painted looks the hot area's handler (while the status poll has it
// enabled). Pausing has no control in the painted looks; there it pauses what plays.
// Errors leave these as they leave the handlers they run.
namespace playercommands {

enum class Command { Play, Pause, Stop };

// Whether the command would act now; `mode`, when given, is the device's mode as the
// caller has just read it, and saves looking again.
bool usable(const TForm1 &form, Command command, std::optional<media::Mode> mode = std::nullopt);
// Runs the command when it is usable; returns whether it ran. In the painted looks a file
// just opened makes the status poll run first, so that the painted buttons take the
// command at once rather than at the poll's next tick.
bool run(TForm1 &form, Command command);

// Pauses what plays, plays otherwise.
void playPause(TForm1 &form);
// Pauses what plays; a paused player stays paused (the bar's Pause would resume it).
void pause(TForm1 &form);

// Whether the open file can be moved in: it is open and its length is known.
bool canSeek(TForm1 &form);
// Moves the position by `deltaMs` within the open file, at least to its start; a move to
// or past the end stops (there is no next file to go to). Returns whether it moved or
// stopped; nothing happens when the file cannot be moved in.
bool seekBy(TForm1 &form, std::int64_t deltaMs);

// How far one press of a volume key moves the volume: 5 % of the mixer's 100 %, as the
// desktop's own volume keys do.
inline constexpr double VolumeStep = 0.05;
// Moves the volume by `steps` of VolumeStep, up or down, within 0..1. A volume the mixer
// has set above 100 % is not brought down by a step up.
void stepVolume(TForm1 &form, int steps);

} // namespace playercommands
