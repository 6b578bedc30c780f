#include "media/ring/soundring.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media::output {

namespace {

using Index = std::atomic_ref<std::uint64_t>;
using Flag = std::atomic_ref<std::uint32_t>;
static_assert(Index::is_always_lock_free && Flag::is_always_lock_free, "the other process shares these");

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

bool isPowerOfTwo(std::size_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Never waits, whatever mode the other side set its end to: a full socket already holds a
// wake-up the other side has not taken, and one whose other end has gone has nobody to
// wake (no SIGPIPE either).
void signal(int fd)
{
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = ::send(fd, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

enum class Drained { Taken, Nothing, Gone };

// Takes what wake-ups wait, in one call: a stream socket hands over as many bytes as fit.
// What a flood leaves behind keeps the end readable, and the caller hears of it again.
Drained drain(int fd)
{
    char wakes[512];
    for (;;) {
        const ssize_t n = ::recv(fd, wakes, sizeof wakes, MSG_DONTWAIT);
        if (n > 0)
            return Drained::Taken;
        if (n == 0)
            return Drained::Gone; // the other end is shut or closed
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Drained::Nothing : Drained::Gone;
    }
}

// A connected pair for one way's wake-ups, each end an open file of its own.
bool wakePair(UniqueFd &one, UniqueFd &other)
{
    int ends[2] = { -1, -1 };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    one = UniqueFd(ends[0]);
    other = UniqueFd(ends[1]);
    return true;
}

// Copies between the data area and a flat buffer, in two pieces where the ring wraps.
void copyOut(const unsigned char *data, std::size_t capacity, std::uint64_t index, void *to, std::size_t bytes)
{
    const std::size_t at = std::size_t(index & (capacity - 1));
    const std::size_t first = std::min(bytes, capacity - at);
    std::memcpy(to, data + at, first);
    std::memcpy(static_cast<unsigned char *>(to) + first, data, bytes - first);
}

void copyIn(unsigned char *data, std::size_t capacity, std::uint64_t index, const void *from, std::size_t bytes)
{
    const std::size_t at = std::size_t(index & (capacity - 1));
    const std::size_t first = std::min(bytes, capacity - at);
    std::memcpy(data + at, from, first);
    std::memcpy(data, static_cast<const unsigned char *>(from) + first, bytes - first);
}

} // namespace

std::unique_ptr<SoundRingReader> SoundRingReader::create(
    std::size_t capacity, std::size_t frameBytes, std::size_t spaceThreshold, std::string *error)
{
    if (!isPowerOfTwo(capacity) || capacity > ring::kMaxCapacity || frameBytes == 0 || frameBytes > capacity
        || frameBytes % kLeastSampleBytes != 0) {
        fail(error, "unusable ring size");
        return nullptr;
    }
    std::unique_ptr<SoundRingReader> reader(new SoundRingReader);
    reader->m_capacity = capacity;
    reader->m_frameBytes = frameBytes;
    reader->m_spaceThreshold = std::min(spaceThreshold, capacity);

    const std::size_t size = ring::kHeaderBytes + capacity;
    reader->m_memory = UniqueFd(::memfd_create("tonekasteel-sound", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!reader->m_memory) {
        fail(error, systemError("memfd_create"));
        return nullptr;
    }
    if (::ftruncate(reader->m_memory.get(), off_t(size)) != 0
        || ::fcntl(reader->m_memory.get(), F_ADD_SEALS, kSeals) != 0) {
        fail(error, systemError("sealing the sound ring"));
        return nullptr;
    }
    void *address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, reader->m_memory.get(), 0);
    if (address == MAP_FAILED) {
        fail(error, systemError("mmap"));
        return nullptr;
    }
    reader->m_map = Mapping(address, size);
    if (!wakePair(reader->m_dataWait, reader->m_dataPeer) || !wakePair(reader->m_spaceWake, reader->m_spacePeer)) {
        fail(error, systemError("socketpair"));
        return nullptr;
    }

    // A new memory file reads as zeros: both indices start at 0, no flag set.
    ring::Header *h = reader->header();
    h->magic = ring::kMagic;
    h->version = ring::kVersion;
    h->capacity = capacity;
    std::atomic_thread_fence(std::memory_order_release);
    return reader;
}

SoundRingReader::~SoundRingReader() = default;

SoundRingReader::Look SoundRingReader::look()
{
    const std::uint64_t written = Index(header()->writeIndex).load(std::memory_order_acquire);
    // Once.
    if (written < m_read || written - m_read > m_capacity || written % m_frameBytes != 0)
        return { 0, true };
    m_seen = written;
    m_writtenShown.store(written, std::memory_order_relaxed);
    return { written - m_read, false };
}

std::size_t SoundRingReader::read(void *to, std::size_t bytes)
{
    std::size_t n = std::size_t(std::min<std::uint64_t>(bytes, m_seen - m_read));
    n -= n % m_frameBytes;
    if (n == 0)
        return 0;
    copyOut(m_map.bytes() + ring::kHeaderBytes, m_capacity, m_read, to, n);
    m_read += n;
    m_readShown.store(m_read, std::memory_order_release);
    Index(header()->readIndex).store(m_read, std::memory_order_seq_cst);
    wakeWriterIfWaiting();
    return n;
}

void SoundRingReader::wakeWriterIfWaiting()
{
    // The writer sets its flag, then looks at the reader's index; the reader stores its
    // index, then looks at the flag (both sequentially consistent): one of them sees the other.
    Flag wants(header()->writerWantsSpace);
    if (wants.load(std::memory_order_seq_cst) == 0)
        return;
    const Look now = look();
    if (now.broken || m_capacity - now.available < m_spaceThreshold)
        return; // a broken writer is the caller's to notice at its next look
    if (wants.exchange(0, std::memory_order_seq_cst) != 0)
        signal(m_spaceWake.get());
}

SoundRingReader::Look SoundRingReader::askForData()
{
    Flag(header()->readerWantsData).store(1, std::memory_order_seq_cst);
    return look();
}

bool SoundRingReader::takeDataWake()
{
    return drain(m_dataWait.get()) != Drained::Gone;
}

std::unique_ptr<SoundRingWriter> SoundRingWriter::attach(
    UniqueFd memory, UniqueFd data, UniqueFd space, std::size_t frameBytes, std::string *error)
{
    if (!memory || !data || !space) {
        fail(error, "a sound ring descriptor is missing");
        return nullptr;
    }
    struct stat st {};
    if (::fstat(memory.get(), &st) != 0) {
        fail(error, systemError("fstat"));
        return nullptr;
    }
    const int seals = ::fcntl(memory.get(), F_GET_SEALS);
    if (seals < 0 || (unsigned(seals) & kSeals) != kSeals) {
        fail(error, "the sound ring is not sealed");
        return nullptr;
    }
    if (st.st_size < off_t(ring::kHeaderBytes) || std::size_t(st.st_size) > ring::kHeaderBytes + ring::kMaxCapacity) {
        fail(error, "the sound ring has the wrong size");
        return nullptr;
    }
    const std::size_t size = std::size_t(st.st_size);
    void *address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
    if (address == MAP_FAILED) {
        fail(error, systemError("mmap"));
        return nullptr;
    }
    std::unique_ptr<SoundRingWriter> writer(new SoundRingWriter);
    writer->m_map = Mapping(address, size);
    std::atomic_thread_fence(std::memory_order_acquire);
    const ring::Header *h = writer->header();
    if (h->magic != ring::kMagic || h->version != ring::kVersion) {
        fail(error, "the sound ring's header is not ours");
        return nullptr;
    }
    if (!isPowerOfTwo(h->capacity) || h->capacity != size - ring::kHeaderBytes || frameBytes == 0
        || frameBytes > h->capacity) {
        fail(error, "the sound ring's capacity does not match its size");
        return nullptr;
    }
    writer->m_capacity = std::size_t(h->capacity);
    writer->m_frameBytes = frameBytes;
    writer->m_write = Index(writer->header()->writeIndex).load(std::memory_order_acquire);
    writer->m_memory = std::move(memory);
    writer->m_data = std::move(data);
    writer->m_space = std::move(space);
    return writer;
}

SoundRingWriter::~SoundRingWriter() = default;

std::size_t SoundRingWriter::freeSpace() const
{
    const std::uint64_t read = Index(header()->readIndex).load(std::memory_order_seq_cst);
    if (read > m_write || m_write - read > m_capacity)
        return 0; // a reader index that makes no sense: write nothing rather than overwrite
    std::size_t room = m_capacity - std::size_t(m_write - read);
    return room - room % m_frameBytes;
}

std::size_t SoundRingWriter::write(const void *from, std::size_t bytes)
{
    std::size_t n = std::min(bytes, freeSpace());
    n -= n % m_frameBytes;
    if (n == 0)
        return 0;
    copyIn(m_map.bytes() + ring::kHeaderBytes, m_capacity, m_write, from, n);
    m_write += n;
    Index(header()->writeIndex).store(m_write, std::memory_order_seq_cst);
    if (Flag(header()->readerWantsData).load(std::memory_order_seq_cst) != 0
        && Flag(header()->readerWantsData).exchange(0, std::memory_order_seq_cst) != 0)
        signal(m_data.get());
    return n;
}

std::size_t SoundRingWriter::askForSpace()
{
    Flag(header()->writerWantsSpace).store(1, std::memory_order_seq_cst);
    return freeSpace();
}

void SoundRingWriter::takeSpaceWake()
{
    if (!m_readerGone && drain(m_space.get()) == Drained::Gone)
        m_readerGone = true;
}

void SoundRingWriter::signalData()
{
    Flag(header()->readerWantsData).store(0, std::memory_order_relaxed);
    signal(m_data.get());
}

namespace {

// The (heard index, told at) pair, written by the reader's thread alone and read whole by
// any other: a count that is odd while a write is under way, read before and after the
// pair. The same for the shared header's copy and the reader's own, each a count and two
// fields that load() and store() atomically (std::atomic or std::atomic_ref).
struct Heard {
    std::uint64_t index = 0;
    std::int64_t atNs = 0; // 0: nothing told yet
};

void storeHeard(auto &&sequence, auto &&index, auto &&atNs, Heard heard)
{
    const std::uint32_t before = sequence.load(std::memory_order_relaxed);
    sequence.store(before + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    index.store(heard.index, std::memory_order_relaxed);
    atNs.store(heard.atNs, std::memory_order_relaxed);
    sequence.store(before + 2, std::memory_order_release);
}

Heard loadHeard(auto &&sequence, auto &&index, auto &&atNs)
{
    // The reader writes the pair a few times a second, in two stores: a read that overlaps
    // a write is made again until one does not. (Given up after a number of tries, it would
    // hand on a torn pair, a whole step off, which the position's "never back" then holds.)
    for (;;) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        Heard heard;
        heard.index = index.load(std::memory_order_relaxed);
        heard.atNs = atNs.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && sequence.load(std::memory_order_relaxed) == before)
            return heard;
    }
}

// What was told heard, reckoned on at the sound's pace to now, in whole frames, up to `limit`.
std::uint64_t reckonHeard(Heard told, std::uint64_t bytesPerSecond, std::uint64_t limit, std::size_t frameBytes)
{
    if (told.atNs <= 0)
        return 0;
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    const double since = double(std::max<std::int64_t>(0, nowNs - told.atNs)) / 1e9;
    const std::uint64_t reckoned = told.index + std::uint64_t(since * double(bytesPerSecond));
    return std::min(reckoned - reckoned % frameBytes, limit);
}

} // namespace

void SoundRingReader::tellHeard(std::uint64_t heardIndex, std::int64_t atNs)
{
    const Heard heard { std::min(heardIndex, m_read), atNs };
    storeHeard(m_heardTold.sequence, m_heardTold.index, m_heardTold.atNs, heard);
    ring::Header *h = header();
    storeHeard(Flag(h->heardSequence), Index(h->heardIndex), std::atomic_ref<std::int64_t>(h->heardAtNs), heard);
}

std::uint64_t SoundRingWriter::heardNow(std::uint64_t bytesPerSecond) const
{
    ring::Header *h = header();
    // Never beyond what the reader has taken, which the server cannot have played beyond.
    // (The writer's own index from the header: this runs on any thread, the writes on one.)
    const std::uint64_t taken = Index(h->readIndex).load(std::memory_order_acquire);
    const std::uint64_t limit = std::min(taken, Index(h->writeIndex).load(std::memory_order_acquire));
    const Heard told = loadHeard(Flag(h->heardSequence), Index(h->heardIndex), std::atomic_ref<std::int64_t>(h->heardAtNs));
    return reckonHeard(told, bytesPerSecond, limit, m_frameBytes);
}

std::uint64_t SoundRingReader::heardNow(std::uint64_t bytesPerSecond) const
{
    const Heard told = loadHeard(m_heardTold.sequence, m_heardTold.index, m_heardTold.atNs);
    return reckonHeard(told, bytesPerSecond, m_readShown.load(std::memory_order_acquire), m_frameBytes);
}

std::uint64_t SoundRingReader::unread() const
{
    const std::uint64_t written = m_writtenShown.load(std::memory_order_relaxed);
    const std::uint64_t read = m_readShown.load(std::memory_order_acquire);
    return written > read ? written - read : 0;
}

std::uint64_t SoundRingWriter::unheardBytes(std::uint64_t bytesPerSecond) const
{
    const std::uint64_t written = Index(header()->writeIndex).load(std::memory_order_acquire);
    return written - std::min(written, heardNow(bytesPerSecond));
}

bool SoundRingWriter::heardYet() const
{
    return std::atomic_ref<std::int64_t>(header()->heardAtNs).load(std::memory_order_acquire) > 0;
}

} // namespace media::output
