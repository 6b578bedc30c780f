// The player's reader of the sound ring against a writer that stores anything into every
// field of the shared header between the reader's calls, scribbles over the sound and fills
// the wake-up sockets. Whatever it does, the reader believes only a writer index that is
// possible (not behind its own, at most the ring ahead, whole frames) and calls any other a
// broken peer; it copies exactly what it found, in whole frames, from its place in the ring;
// its index moves by exactly what it copied; and it wakes the writer only as asked, without
// ever waiting on it, whether the writer takes its wake-ups or lets them pile up.

#include "media/ring/soundring.h"
#include "fuzzinput.h"

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>

#include <cerrno>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace media::output;
using media::Mapping;
using media::UniqueFd;

namespace {

// The header's fields as the engine sees them, in its own mapping of the memory file.
enum Field : std::uint8_t {
    Magic,
    Version,
    Capacity,
    WriteIndex,
    WriterWantsSpace,
    ReadIndex,
    ReaderWantsData,
    HeardSequence,
    HeardIndex,
    HeardAtNs,
    Fields
};

struct Place {
    std::size_t offset;
    std::size_t size;
};
#define TK_FIELD(name) { offsetof(ring::Header, name), sizeof(ring::Header::name) }
constexpr Place kPlaces[Fields] = { TK_FIELD(magic), TK_FIELD(version), TK_FIELD(capacity), TK_FIELD(writeIndex),
    TK_FIELD(writerWantsSpace), TK_FIELD(readIndex), TK_FIELD(readerWantsData), TK_FIELD(heardSequence),
    TK_FIELD(heardIndex), TK_FIELD(heardAtNs) };
#undef TK_FIELD
// The reader writes none of these.
constexpr Field kWritersOwn[] = { Magic, Version, Capacity, WriteIndex };

enum Step : std::uint8_t { Store, Write, Look, Read, AskForData, TakeDataWake, TellHeard, Scribble, StuffSpace, Steps };

constexpr int kMaxSteps = 2000;

template <typename T>
T load(const T &field)
{
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_seq_cst);
}

template <typename T>
void store(T &field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_seq_cst);
}

// Each byte of the sound tells where it lies, so a copy from the wrong place shows.
unsigned char placeMark(std::size_t at)
{
    return static_cast<unsigned char>(at * 167 + (at >> 8) * 13 + 1);
}

std::int64_t monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Takes every wake-up waiting at a socket end without waiting: how many there were.
std::uint64_t drain(int fd)
{
    std::uint64_t count = 0;
    char bytes[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) {
            count += std::uint64_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return count;
    }
}

// Wake-ups waiting at a socket end, left where they are.
std::uint64_t pending(int fd)
{
    char bytes[4096];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT | MSG_PEEK);
    return n > 0 ? std::uint64_t(n) : 0;
}

class Session {
public:
    Session(std::unique_ptr<SoundRingReader> reader, std::size_t threshold)
        : m_reader(std::move(reader))
        , m_capacity(m_reader->capacity())
        , m_frame(m_reader->frameBytes())
        , m_threshold(std::min(threshold, m_capacity))
        , m_space(::dup(m_reader->spaceFd()))
        , m_dataWake(::dup(m_reader->dataFd()))
    {
        const std::size_t size = ring::kHeaderBytes + m_capacity;
        void *address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_reader->memoryFd(), 0);
        FUZZ_REQUIRE(address != MAP_FAILED && m_space && m_dataWake);
        m_map = Mapping(address, size);
        m_header = reinterpret_cast<ring::Header *>(m_map.bytes());
        m_data = m_map.bytes() + ring::kHeaderBytes;
        for (std::size_t at = 0; at < m_capacity; ++at)
            m_data[at] = placeMark(at);
        for (Field field : kWritersOwn)
            m_stored[field] = loadField(field);
    }

    void run(fuzz::Input &in)
    {
        for (int steps = 0; !in.atEnd() && steps < kMaxSteps; ++steps) {
            step(in);
            for (Field field : kWritersOwn)
                FUZZ_REQUIRE(loadField(field) == m_stored[field]);
        }
    }

private:
    bool possible(std::uint64_t written) const
    {
        return written >= m_read && written - m_read <= m_capacity && written % m_frame == 0;
    }

    void step(fuzz::Input &in)
    {
        switch (Step(in.byte() % Steps)) {
        case Store:
            storeAnything(in);
            break;
        case Write: {
            // What a working writer would store: some whole frames more, up to a full ring.
            const std::uint64_t frames = in.number<std::uint32_t>() % (m_capacity / m_frame + 1);
            storeField(WriteIndex, m_read + frames * m_frame);
            break;
        }
        case Look:
            checkLook(m_reader->look());
            break;
        case Read:
            checkRead(in.number<std::uint32_t>() % (2 * m_capacity + m_frame + 1));
            break;
        case AskForData:
            checkLook(m_reader->askForData());
            FUZZ_REQUIRE(load(m_header->readerWantsData) == 1);
            break;
        case TakeDataWake: {
            // The engine wakes the reader once, or many times before it looks: one look
            // takes a few hundred, and what a flood leaves keeps the end readable.
            const std::size_t count = 1 + in.pick<std::uint16_t>({ 0, 1, 511, 2999 }) % 4096;
            const std::string wakes(count, '\1');
            const ssize_t sent = ::send(m_dataWake.get(), wakes.data(), wakes.size(), MSG_DONTWAIT);
            FUZZ_REQUIRE(sent == ssize_t(count));
            const std::uint64_t before = pending(m_reader->wakeFd());
            FUZZ_REQUIRE(m_reader->takeDataWake());
            const std::uint64_t after = pending(m_reader->wakeFd());
            FUZZ_REQUIRE(after < before);
            while (pending(m_reader->wakeFd()) > 0)
                FUZZ_REQUIRE(m_reader->takeDataWake());
            break;
        }
        case TellHeard:
            tellHeard(in);
            break;
        case Scribble: {
            const std::string bytes = in.bytes(64);
            const std::size_t at = in.number<std::uint32_t>();
            for (std::size_t i = 0; i < bytes.size(); ++i)
                m_data[(at + i) & (m_capacity - 1)] = static_cast<unsigned char>(bytes[i]);
            break;
        }
        case StuffSpace:
            // The engine stops taking its wake-ups, or takes them again: piled up, they
            // must cost the reader nothing.
            m_holding = !m_holding;
            break;
        case Steps:
            break;
        }
    }

    // Stores as the engine does, each field at its own size.
    void storeField(Field field, std::uint64_t value)
    {
        unsigned char *at = m_map.bytes() + kPlaces[field].offset;
        if (kPlaces[field].size == sizeof(std::uint32_t))
            store(*reinterpret_cast<std::uint32_t *>(at), std::uint32_t(value));
        else
            store(*reinterpret_cast<std::uint64_t *>(at), value);
        m_stored[field] = kPlaces[field].size == sizeof(std::uint32_t) ? std::uint32_t(value) : value;
    }

    std::uint64_t loadField(Field field) const
    {
        const unsigned char *at = m_map.bytes() + kPlaces[field].offset;
        if (kPlaces[field].size == sizeof(std::uint32_t))
            return load(*reinterpret_cast<const std::uint32_t *>(at));
        return load(*reinterpret_cast<const std::uint64_t *>(at));
    }

    void storeAnything(fuzz::Input &in)
    {
        const Field field = Field(in.byte() % Fields);
        // Near the reader's own index (where the rules' edges are), or anything at all.
        const std::uint64_t value = in.pick<std::uint64_t>({ m_read + m_frame, m_read, m_read + m_capacity,
            m_read + m_capacity + m_frame, m_read - m_frame, m_read + 1, 1, 0 });
        storeField(field, value);
    }

    void checkLook(SoundRingReader::Look look)
    {
        const std::uint64_t written = load(m_header->writeIndex);
        FUZZ_REQUIRE(look.broken == !possible(written));
        if (look.broken) {
            FUZZ_REQUIRE(look.available == 0);
        } else {
            FUZZ_REQUIRE(look.available == written - m_read);
            m_seen = written;
        }
        FUZZ_REQUIRE(m_reader->unread() == m_seen - m_read);
    }

    void checkRead(std::size_t asked)
    {
        constexpr unsigned char kUntouched = 0x5a;
        const auto to = std::make_unique<unsigned char[]>(asked);
        std::fill_n(to.get(), asked, kUntouched);
        const std::uint32_t wanted = load(m_header->writerWantsSpace);
        const std::size_t expected = std::min<std::uint64_t>(asked, m_seen - m_read) / m_frame * m_frame;

        const std::size_t got = m_reader->read(to.get(), asked);
        FUZZ_REQUIRE(got == expected);
        for (std::size_t i = 0; i < got; ++i)
            FUZZ_REQUIRE(to[i] == m_data[(m_read + i) & (m_capacity - 1)]);
        for (std::size_t i = got; i < asked; ++i)
            FUZZ_REQUIRE(to[i] == kUntouched);
        m_read += got;
        FUZZ_REQUIRE(m_reader->readIndex() == m_read);

        bool woke = false;
        if (got > 0) {
            FUZZ_REQUIRE(load(m_header->readIndex) == m_read);
            // A writer that asked for space is woken once at least the threshold is free,
            // by a look of its own at the writer's index.
            if (wanted != 0) {
                const std::uint64_t written = load(m_header->writeIndex);
                if (possible(written))
                    m_seen = written;
                woke = possible(written) && m_capacity - (written - m_read) >= m_threshold;
                FUZZ_REQUIRE(load(m_header->writerWantsSpace) == (woke ? 0 : wanted));
            }
        }
        FUZZ_REQUIRE(m_reader->unread() == m_seen - m_read);
        // One wake-up for each time the writer was woken, whether it takes them at once or
        // lets them wait.
        m_spacePending += woke ? 1 : 0;
        if (!m_holding) {
            FUZZ_REQUIRE(drain(m_space.get()) == m_spacePending);
            m_spacePending = 0;
        }
    }

    void tellHeard(fuzz::Input &in)
    {
        const std::uint64_t heard = in.pick<std::uint64_t>({ m_read, m_read - m_frame, m_read + m_frame });
        // What the player tells comes from its own clock: some moment up to now.
        const std::int64_t now = monotonicNs();
        const std::int64_t at = 1 + std::int64_t(in.number<std::uint64_t>() % std::uint64_t(now));
        const std::uint32_t sequence = load(m_header->heardSequence);
        m_reader->tellHeard(heard, at);
        const std::uint64_t told = std::min(heard, m_read);
        FUZZ_REQUIRE(load(m_header->heardIndex) == told && load(m_header->heardAtNs) == at);
        FUZZ_REQUIRE(load(m_header->heardSequence) == sequence + 2);

        // Reckoned on at the sound's pace, never beyond what was read, in whole frames.
        const std::uint64_t bytesPerSecond = std::uint64_t(in.pick<std::uint32_t>({ 44100, 1, 384000 }) % 384001) * m_frame;
        const std::uint64_t reckoned = m_reader->heardNow(bytesPerSecond);
        FUZZ_REQUIRE(reckoned <= m_read && reckoned % m_frame == 0);
        FUZZ_REQUIRE(reckoned >= told / m_frame * m_frame);
    }

    std::unique_ptr<SoundRingReader> m_reader;
    const std::size_t m_capacity;
    const std::size_t m_frame;
    const std::size_t m_threshold;
    UniqueFd m_space; // the engine's ends of the wake-up sockets
    UniqueFd m_dataWake;
    Mapping m_map;
    ring::Header *m_header = nullptr;
    unsigned char *m_data = nullptr;
    std::uint64_t m_stored[Fields] {}; // what the engine last stored
    std::uint64_t m_read = 0; // what the reader must have read by now
    std::uint64_t m_seen = 0; // the writer index its last good look found
    std::uint64_t m_spacePending = 0; // wake-ups the engine has not taken
    bool m_holding = false; // the engine lets its wake-ups wait
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    // Up to 64 KiB: the reader's rules are the same at every size, and small rings wrap often.
    const std::size_t capacity = std::size_t(1) << (in.byte() % 17);
    const std::size_t frameBytes = in.pick<std::uint8_t>({ 4, 2, 6, 0, 3 });
    const std::size_t threshold = in.number<std::uint32_t>() % (2 * capacity + 1);
    std::string error;
    std::unique_ptr<SoundRingReader> reader = SoundRingReader::create(capacity, frameBytes, threshold, &error);
    const bool usable = frameBytes > 0 && frameBytes <= capacity && frameBytes % media::kLeastSampleBytes == 0;
    FUZZ_REQUIRE(bool(reader) == usable);
    if (!reader) {
        FUZZ_REQUIRE(!error.empty());
        return 0;
    }
    Session(std::move(reader), threshold).run(in);
    return 0;
}
