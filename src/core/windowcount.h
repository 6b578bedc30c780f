#pragma once

#include <chrono>
#include <cstdint>

// How much of something came within a window of time that starts with the first of it: the
// player's budgets for what its engine may send, do or write in a second. A window ends when
// its length has passed, and the next thing that comes starts another.
class WindowCount {
public:
    using Clock = std::chrono::steady_clock;

    WindowCount(std::uint64_t most, std::chrono::milliseconds window) : m_most(most), m_window(window) { }

    // Counts `amount` more at `now`; true when the window's count has gone past the most.
    bool add(Clock::time_point now, std::uint64_t amount = 1)
    {
        if (m_count == 0 || now - m_start >= m_window) {
            m_start = now;
            m_count = 0;
        }
        m_count += amount;
        return m_count > m_most;
    }
    void restart() { m_count = 0; }

private:
    std::uint64_t m_most;
    std::chrono::milliseconds m_window;
    Clock::time_point m_start;
    std::uint64_t m_count = 0;
};
