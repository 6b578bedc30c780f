#pragma once

#include "core/soundformat.h"
#include "core/unixhandles.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A ring of raw sound in memory shared between the player and its media engine: the engine
// decodes into it, the player's sound output reads from it. One writer, one reader.
//
// The player makes the ring (SoundRingReader::create): a sealed memory file that neither
// side can shrink or grow, so the player's reads can never fault on a page the engine has
// taken away, and a pair of connected Unix stream sockets for each way's wake-ups. It hands
// the memory file and the engine's end of each pair to the engine, which attaches
// (SoundRingWriter::attach). Each side's end is an open file of its own: whatever the engine
// does to its ends (blocking mode, shutting them, never reading) the player's ends are not
// changed by it, and the player sends and receives without waiting on every call
// (MSG_DONTWAIT), never by a flag the engine could clear. A wake-up is a byte; a socket too
// full to take one more already has a wake-up waiting, which is all a wake-up is for.
//
// The sound is interleaved samples in the device's format (core/soundformat.h), which
// travels on the socket beside the descriptors; the ring itself knows only whole frames.
// Both indices are byte counts that only grow (64 bits never wrap in a program's life), so
// the ring is empty when they are equal and full when they are the capacity apart; the
// place in the data area is the index modulo the capacity, a power of two.
//
// The player never trusts what the engine wrote: it reads the writer's index once per look,
// checks it against what it knows itself (not behind its own reader index, at most the
// capacity ahead, whole frames) and calls anything else a broken peer. Its own index, the
// capacity and every offset come from its own memory, never from the shared header.
//
// Wake-ups, so that both sides sleep for long stretches while a song plays:
// - The writer signals "data written" only when the reader has asked for it (it found too
//   little to serve the sound server and waits) or when it has written the last of a song
//   (signalData()). A reader with enough in the ring never hears from the writer.
// - The reader signals "space freed" only when the writer has asked for it (it found the
//   ring full) and at least the reader's threshold is free, so that the writer wakes once
//   per big piece rather than once per read.
// Each side asks by setting its flag and looking once more before it sleeps, so that a
// signal is never lost between its look and its sleep.
namespace media::output {

namespace ring {
inline constexpr std::uint32_t kMagic = 0x544b5352; // "TKSR"
inline constexpr std::uint32_t kVersion = 1;
// The header takes the first page, so the data area starts page-aligned.
inline constexpr std::size_t kHeaderBytes = 4096;
// The largest ring either side accepts (a few seconds of many channels at a high rate).
inline constexpr std::size_t kMaxCapacity = std::size_t(64) << 20;

// The header's layout in the shared memory. Each index lies on a cache line of its own,
// beside the flag that the same side sets.
struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t capacity;
    alignas(64) std::uint64_t writeIndex; // written by the writer
    std::uint32_t writerWantsSpace; // set by the writer, cleared by the reader
    alignas(64) std::uint64_t readIndex; // written by the reader
    std::uint32_t readerWantsData; // set by the reader, cleared by the writer
    // How much of the sound has been heard: the reader's index less what the sound server
    // still held, as the server last told it, and when (CLOCK_MONOTONIC, nanoseconds; 0:
    // nothing heard yet). Written by the reader, which alone can know; the writer reckons on
    // from it at the sound's own pace. A sequence count, odd while the pair is written,
    // keeps the writer from reading half of an update.
    alignas(64) std::uint32_t heardSequence;
    std::uint64_t heardIndex;
    std::int64_t heardAtNs;
};
static_assert(sizeof(Header) <= kHeaderBytes);
} // namespace ring

// The player's side.
class SoundRingReader {
public:
    // capacity: a power of two; frameBytes: the bytes of one frame (SoundFormat::frameBytes());
    // spaceThreshold: how much must be free before a waiting writer is woken.
    static std::unique_ptr<SoundRingReader> create(
        std::size_t capacity, std::size_t frameBytes, std::size_t spaceThreshold, std::string *error);
    ~SoundRingReader();

    // For the engine: the memory file and the writer's ends of the wake-ups ("data
    // written", which the writer sends and the reader waits for, and "space freed", which
    // the reader sends and the writer waits for). The reader keeps them open for its life:
    // the engine's copies come and go with the engine.
    int memoryFd() const { return m_memory.get(); }
    int dataFd() const { return m_dataPeer.get(); }
    int spaceFd() const { return m_spacePeer.get(); }
    // The reader's own end of "data written": readable when the writer has woken it (or
    // shut its end of the pair, which takeDataWake() then tells).
    int wakeFd() const { return m_dataWait.get(); }

    std::size_t capacity() const { return m_capacity; }
    std::size_t frameBytes() const { return m_frameBytes; }
    // Bytes read so far: the place in the song's sound, counted from the ring's start.
    std::uint64_t readIndex() const { return m_read; }

    struct Look {
        std::uint64_t available = 0; // whole frames, ready to read
        bool broken = false; // the writer's index is impossible: the engine is not to be trusted
    };
    // Reads the writer's index once and checks it.
    Look look();
    // Copies up to `bytes` (whole frames) of what the last look found to `to`, frees that
    // space and, when the writer waits for space and enough is free, wakes it. Returns the
    // bytes copied.
    std::size_t read(void *to, std::size_t bytes);
    // Asks the writer for a "data written" signal, then looks once more: when that look
    // finds data the caller need not wait. The flag stays set either way.
    Look askForData();
    // Takes the "data written" wake-ups that are waiting, without waiting for any. False
    // when the writer has shut or closed its end: no wake-up comes any more, and the reader's
    // end reads as ready for good, so it is not to be watched again.
    bool takeDataWake();
    // Tells the writer how far the sound has been heard (a ring index) at `atNs` on the
    // monotonic clock; it reckons on from there. Never beyond what was read.
    void tellHeard(std::uint64_t heardIndex, std::int64_t atNs);
    // What the reader last told, reckoned on at `bytesPerSecond` up to now and never beyond
    // what was read: how much of the ring has been heard. Any thread may ask; the answer
    // comes from the reader's own memory, never from the shared header.
    std::uint64_t heardNow(std::uint64_t bytesPerSecond) const;
    // Sound the last good look found written and not yet read: it waits for the server.
    // Any thread may ask.
    std::uint64_t unread() const;

private:
    SoundRingReader() = default;
    ring::Header *header() const { return reinterpret_cast<ring::Header *>(m_map.bytes()); }
    void wakeWriterIfWaiting();

    UniqueFd m_memory;
    UniqueFd m_dataWait; // the reader's end of "data written"
    UniqueFd m_dataPeer; // ... and the writer's
    UniqueFd m_spaceWake; // the reader's end of "space freed"
    UniqueFd m_spacePeer; // ... and the writer's
    Mapping m_map;
    std::size_t m_capacity = 0;
    std::size_t m_frameBytes = 0;
    std::size_t m_spaceThreshold = 0;
    std::uint64_t m_read = 0; // the reader's own index: never read back from shared memory
    std::uint64_t m_seen = 0; // the writer's index as the last good look found it
    // Copies of what the reader read and told, in its own memory for the player's other
    // threads: the shared header's fields are the engine's to overwrite.
    std::atomic<std::uint64_t> m_readShown { 0 };
    std::atomic<std::uint64_t> m_writtenShown { 0 };
    struct HeardTold {
        std::atomic<std::uint32_t> sequence { 0 }; // odd while the pair is being written
        std::atomic<std::uint64_t> index { 0 };
        std::atomic<std::int64_t> atNs { 0 };
    };
    HeardTold m_heardTold; // written and read as the header's copy is
};

// The engine's side.
class SoundRingWriter {
public:
    // Takes the descriptors over. Checks the memory file's size, seals and header, and the
    // frame size against the capacity it finds.
    static std::unique_ptr<SoundRingWriter> attach(
        UniqueFd memory, UniqueFd data, UniqueFd space, std::size_t frameBytes, std::string *error);
    ~SoundRingWriter();

    int dataFd() const { return m_data.get(); }
    // The writer's end of "space freed", to wait on; -1 once the reader has gone (its end
    // closed or shut), when no wake-up can come any more.
    int spaceFd() const { return m_readerGone ? -1 : m_space.get(); }
    std::size_t capacity() const { return m_capacity; }
    std::uint64_t writeIndex() const { return m_write; }

    // Whole frames of room now.
    std::size_t freeSpace() const;
    // Writes as much of `bytes` as fits, whole frames, wrapping around; wakes the reader if
    // it asked. Returns the bytes written.
    std::size_t write(const void *from, std::size_t bytes);
    // Asks the reader for a "space freed" signal, then looks once more: returns the free
    // space that look found. The flag stays set either way.
    std::size_t askForSpace();
    // Takes the "space freed" wake-ups that are waiting, without waiting for any.
    void takeSpaceWake();
    // Wakes the reader whether it asked or not: the song's last sound is in.
    void signalData();
    // How much of what was written has been heard by now, as the reader last told it and
    // reckoned on at `bytesPerSecond` since (at most up to what the reader has taken, which
    // the server cannot have played beyond). 0 until the reader tells anything.
    std::uint64_t heardNow(std::uint64_t bytesPerSecond) const;
    // What was written and is not heard yet: in the ring, and at the sound server.
    std::uint64_t unheardBytes(std::uint64_t bytesPerSecond) const;
    // Whether the reader has told anything of what it heard yet.
    bool heardYet() const;

private:
    SoundRingWriter() = default;
    ring::Header *header() const { return reinterpret_cast<ring::Header *>(m_map.bytes()); }

    UniqueFd m_memory;
    UniqueFd m_data;
    UniqueFd m_space;
    Mapping m_map;
    std::size_t m_capacity = 0;
    std::size_t m_frameBytes = 0;
    std::uint64_t m_write = 0;
    bool m_readerGone = false;
};

} // namespace media::output
