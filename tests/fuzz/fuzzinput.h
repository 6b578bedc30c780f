#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

// What the fuzz targets share: the input read as a script of little-endian numbers and
// byte strings, and a check that stops the run where an oracle finds the code wrong.
namespace fuzz {

// Reads the input front to back; past its end every number reads as 0 and every string as
// empty, so that any input, however short, is a whole script.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_at >= m_size; }

    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }

    template <typename T>
    T number()
    {
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        U value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= U(U(byte()) << (8 * i));
        return T(value);
    }

    // One of the values that sit on a rule's edges, chosen by a byte, or any value of the
    // type: the edges are what the checks are about, and a byte reaches them at once.
    template <typename T>
    T pick(std::initializer_list<T> edges)
    {
        const std::uint8_t choice = byte();
        if (choice < edges.size())
            return edges.begin()[choice];
        return number<T>();
    }

    // Up to `max` bytes, their count first (two bytes).
    std::string bytes(std::size_t max)
    {
        std::size_t n = std::size_t(number<std::uint16_t>()) % (max + 1);
        n = std::min(n, m_size - std::min(m_at, m_size));
        std::string out(reinterpret_cast<const char *>(m_data + m_at), n);
        m_at += n;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The code under test broke a rule: say which and stop, as a crash the fuzzer keeps.
[[noreturn]] inline void failed(const char *rule, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: the check failed: %s\n", file, line, rule);
    std::abort();
}

} // namespace fuzz

#define FUZZ_REQUIRE(condition)                                                                                        \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::failed(#condition, __FILE__, __LINE__);                                                            \
    } while (false)
