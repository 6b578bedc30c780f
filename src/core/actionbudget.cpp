#include "core/medialayer.h"

namespace media {

namespace {
// One UI thread, one action at a time: nested actions share the outermost one's deadline.
std::optional<ActionBudget::Clock::time_point> g_deadline;
} // namespace

ActionBudget::ActionBudget(std::chrono::milliseconds budget)
{
    if (g_deadline)
        return;
    g_deadline = Clock::now() + budget;
    m_outermost = true;
}

ActionBudget::~ActionBudget()
{
    if (m_outermost)
        g_deadline.reset();
}

std::optional<ActionBudget::Clock::time_point> ActionBudget::deadline()
{
    return g_deadline;
}

} // namespace media
