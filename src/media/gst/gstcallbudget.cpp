#include "media/gst/gstcallbudget.h"

#include <algorithm>

namespace media::gst {

namespace {

// Set by the engine around each call it serves, on the UI thread that every device runs on.
std::optional<gint64> g_callDeadlineUs;

} // namespace

void setCallBudget(std::optional<std::chrono::milliseconds> budget)
{
    g_callDeadlineUs.reset();
    if (budget)
        g_callDeadlineUs = g_get_monotonic_time() + std::max<std::int64_t>(budget->count(), 0) * 1000;
}

std::optional<gint64> callDeadlineUs()
{
    return g_callDeadlineUs;
}

GstClockTime bounded(GstClockTime wait)
{
    if (!g_callDeadlineUs)
        return wait;
    const gint64 left = std::max<gint64>(*g_callDeadlineUs - g_get_monotonic_time(), 0);
    return std::min(wait, GstClockTime(left) * GST_USECOND);
}

} // namespace media::gst
