#pragma once

#include <gst/gst.h>

#include <chrono>
#include <optional>

// How long a device's calls may wait for the pipeline, and what is left of the call under way.
namespace media::gst {

// How long a command may wait for the pipeline to settle. Opens take 4-110 ms, seeks and
// state changes well under 50 ms. The bounds keep a slow file from holding the caller for
// long and lie under the deadlines that the player gives the engine process for each call
// (media/client), so that the engine answers with a refusal of its own whenever it still can.
constexpr GstClockTime kOpenWait = 3 * GST_SECOND;
constexpr GstClockTime kCommandWait = 400 * GST_MSECOND;
constexpr GstClockTime kErrorWait = 300 * GST_MSECOND;

// Bounds the waits of every device until set again (nothing: each wait's own bound).
void setCallBudget(std::optional<std::chrono::milliseconds> budget);

// The end of the call under way as the caller set it (monotonic microseconds), if any.
std::optional<gint64> callDeadlineUs();

// A wait of up to `wait`, cut to what the call under way has left.
GstClockTime bounded(GstClockTime wait);

} // namespace media::gst
