#pragma once

#include <cstddef>

#include <sys/mman.h>
#include <unistd.h>

// Owners of what the kernel hands out: a descriptor, closed once, and a shared mapping,
// unmapped once. The player, its engine, the sound ring and the messages between them all
// pass descriptors and map memory; header-only and Qt-free, so the ring and the sound output,
// which link no Qt, hold theirs the same way.
namespace media {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) { }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
};

class Mapping {
public:
    Mapping() = default;
    Mapping(void *address, std::size_t size) : m_address(address), m_size(size) { }
    Mapping(Mapping &&other) noexcept : m_address(other.m_address), m_size(other.m_size)
    {
        other.m_address = nullptr;
        other.m_size = 0;
    }
    Mapping &operator=(Mapping &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_address = other.m_address;
            m_size = other.m_size;
            other.m_address = nullptr;
            other.m_size = 0;
        }
        return *this;
    }
    ~Mapping() { reset(); }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;

    unsigned char *bytes() const { return static_cast<unsigned char *>(m_address); }
    std::size_t size() const { return m_size; }

private:
    void reset()
    {
        if (m_address)
            ::munmap(m_address, m_size);
        m_address = nullptr;
    }

    void *m_address = nullptr;
    std::size_t m_size = 0;
};

} // namespace media
