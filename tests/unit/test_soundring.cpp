// The ring of sound shared with the engine: the bytes come out as they went in across the
// wrap, full and empty are told apart, the two sides wake each other only when asked, the
// reader takes no index from the other side that it has not checked, and what it tells of
// the sound heard is read whole on another thread.

#include "media/ring/soundring.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

using namespace media::output;
using media::Mapping;
using media::UniqueFd;

namespace {

constexpr std::size_t kFrame = 4; // 16-bit stereo

bool readable(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) == 1;
}

std::unique_ptr<SoundRingWriter> attachTo(const SoundRingReader &reader, std::size_t frameBytes = kFrame)
{
    std::string error;
    auto writer = SoundRingWriter::attach(UniqueFd(::dup(reader.memoryFd())), UniqueFd(::dup(reader.dataFd())),
        UniqueFd(::dup(reader.spaceFd())), frameBytes, &error);
    if (!writer)
        qWarning("attach: %s", error.c_str());
    return writer;
}

// Byte n of a test stream.
unsigned char pattern(std::uint64_t n)
{
    return static_cast<unsigned char>((n * 7 + n / 251) & 0xff);
}

} // namespace

class TestSoundRing : public QObject {
    Q_OBJECT

private slots:
    void bytesComeOutInOrderAcrossTheWrap();
    void fullAndEmpty();
    void hostileWriterIndexIsABrokenPeer_data();
    void hostileWriterIndexIsABrokenPeer();
    void writerWakesReaderOnlyWhenAsked();
    void readerWakesWriterOnlyPastItsThreshold();
    void attachRefusesWhatIsNotARing_data();
    void attachRefusesWhatIsNotARing();
    void writerInAnotherProcess();
    void heardIsReadWholeOnAnotherThread();
};

void TestSoundRing::bytesComeOutInOrderAcrossTheWrap()
{
    std::string error;
    auto reader = SoundRingReader::create(256, kFrame, 64, &error);
    QVERIFY2(reader, error.c_str());
    auto writer = attachTo(*reader);
    QVERIFY(writer);

    // Pieces of sizes that fall on the wrap at every offset, with the ring never quite
    // emptied, so that each copy in and out is split somewhere else.
    std::uint64_t in = 0, out = 0;
    std::vector<unsigned char> piece(256), got(256);
    for (int round = 0; round < 500; ++round) {
        const std::size_t size = (std::size_t(round) * 36 + 4) % 200;
        for (std::size_t i = 0; i < size; ++i)
            piece[i] = pattern(in + i);
        const std::size_t written = writer->write(piece.data(), size);
        QCOMPARE(written % kFrame, 0u);
        in += written;

        const auto look = reader->look();
        QVERIFY(!look.broken);
        QCOMPARE(look.available, in - out);
        const std::size_t take = std::size_t(look.available) - (round % 3) * kFrame * (look.available > 8 ? 1 : 0);
        const std::size_t n = reader->read(got.data(), take);
        QCOMPARE(n, take);
        for (std::size_t i = 0; i < n; ++i)
            QVERIFY2(got[i] == pattern(out + i), qPrintable(QStringLiteral("byte %1").arg(out + i)));
        out += n;
        QCOMPARE(reader->readIndex(), out);
    }
    QVERIFY(in > 10 * 256); // it went round many times
}

void TestSoundRing::fullAndEmpty()
{
    std::string error;
    auto reader = SoundRingReader::create(128, kFrame, 32, &error);
    QVERIFY2(reader, error.c_str());
    auto writer = attachTo(*reader);
    QVERIFY(writer);

    QCOMPARE(reader->look().available, 0u);
    unsigned char buffer[256] = {};
    QCOMPARE(reader->read(buffer, sizeof buffer), 0u);
    QCOMPARE(writer->freeSpace(), 128u);

    // A write never takes part of a frame.
    QCOMPARE(writer->write(buffer, 6), 4u);
    QCOMPARE(writer->write(buffer, sizeof buffer), 124u);
    QCOMPARE(writer->freeSpace(), 0u);
    QCOMPARE(writer->write(buffer, 4), 0u); // full: nothing overwritten
    QCOMPARE(reader->look().available, 128u);

    // Nor does a read.
    QCOMPARE(reader->read(buffer, 7), 4u);
    QCOMPARE(writer->freeSpace(), 4u);
    QCOMPARE(reader->read(buffer, sizeof buffer), 124u);
    QCOMPARE(reader->look().available, 0u);
    QCOMPARE(writer->freeSpace(), 128u);

    // With six channels a frame (12 bytes) does not divide the ring: the usable room is
    // the whole frames that fit, and the frames that straddle the end come out whole.
    auto sixReader = SoundRingReader::create(128, 12, 32, &error);
    QVERIFY(sixReader);
    auto sixWriter = attachTo(*sixReader, 12);
    QVERIFY(sixWriter);
    QCOMPARE(sixWriter->freeSpace(), 120u);
    QCOMPARE(sixWriter->write(buffer, sizeof buffer), 120u);
    QCOMPARE(sixReader->look().available, 120u);
}

void TestSoundRing::hostileWriterIndexIsABrokenPeer_data()
{
    QTest::addColumn<quint64>("index");
    // The reader has read 64 bytes and the ring holds 256.
    QTest::newRow("behind the reader") << quint64(60);
    QTest::newRow("far behind the reader") << quint64(0);
    QTest::newRow("one frame past the capacity") << quint64(64 + 256 + kFrame);
    QTest::newRow("not a whole frame") << quint64(66);
    QTest::newRow("half a sample") << quint64(65);
    QTest::newRow("huge") << (quint64(1) << 62);
    QTest::newRow("the largest") << std::numeric_limits<quint64>::max();
}

void TestSoundRing::hostileWriterIndexIsABrokenPeer()
{
    QFETCH(quint64, index);
    std::string error;
    auto reader = SoundRingReader::create(256, kFrame, 64, &error);
    QVERIFY2(reader, error.c_str());
    auto writer = attachTo(*reader);
    QVERIFY(writer);
    unsigned char buffer[256] = {};
    QCOMPARE(writer->write(buffer, 64), 64u);
    QCOMPARE(reader->look().available, 64u);
    QCOMPARE(reader->read(buffer, 64), 64u);

    // The engine's own mapping, written as a compromised engine would.
    void *shared = ::mmap(nullptr, ring::kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, reader->memoryFd(), 0);
    QVERIFY(shared != MAP_FAILED);
    Mapping hostile(shared, ring::kHeaderBytes);
    auto *header = reinterpret_cast<ring::Header *>(hostile.bytes());
    // What it may also scribble over changes nothing the reader relies on.
    header->capacity = std::uint64_t(1) << 40;
    header->readIndex = 0;

    header->writeIndex = 64 + 256; // the most it may be ahead: good
    QCOMPARE(reader->look().available, 256u);
    QVERIFY(!reader->look().broken);

    header->writeIndex = index;
    QVERIFY(reader->look().broken);
    QVERIFY(reader->askForData().broken);
    // Nothing is read from a broken ring, and the reader's own place stands.
    QCOMPARE(reader->readIndex(), 64u);
}

void TestSoundRing::writerWakesReaderOnlyWhenAsked()
{
    std::string error;
    auto reader = SoundRingReader::create(256, kFrame, 64, &error);
    QVERIFY2(reader, error.c_str());
    auto writer = attachTo(*reader);
    QVERIFY(writer);
    unsigned char buffer[64] = {};

    QCOMPARE(writer->write(buffer, 16), 16u);
    QVERIFY2(!readable(reader->wakeFd()), "woke a reader that did not ask");

    // Asked while data is there: the look finds it, no need to wait.
    QCOMPARE(reader->askForData().available, 16u);
    QCOMPARE(reader->read(buffer, 16), 16u);
    QCOMPARE(reader->askForData().available, 0u);
    QCOMPARE(writer->write(buffer, 8), 8u);
    QVERIFY2(readable(reader->wakeFd()), "a waiting reader was not woken");
    reader->takeDataWake();
    QVERIFY(!readable(reader->wakeFd()));
    // Once per asking.
    QCOMPARE(writer->write(buffer, 8), 8u);
    QVERIFY(!readable(reader->wakeFd()));

    // The last of a song wakes the reader all the same.
    writer->signalData();
    QVERIFY(readable(reader->wakeFd()));
}

void TestSoundRing::readerWakesWriterOnlyPastItsThreshold()
{
    std::string error;
    auto reader = SoundRingReader::create(256, kFrame, 96, &error);
    QVERIFY2(reader, error.c_str());
    auto writer = attachTo(*reader);
    QVERIFY(writer);
    unsigned char buffer[256] = {};

    // Reads while the writer has not asked wake nobody.
    QCOMPARE(writer->write(buffer, 256), 256u);
    QCOMPARE(reader->look().available, 256u);
    QCOMPARE(reader->read(buffer, 128), 128u);
    QVERIFY(!readable(writer->spaceFd()));
    QCOMPARE(writer->write(buffer, 256), 128u);

    // Full, the writer asks; small reads stay under the threshold.
    QCOMPARE(writer->askForSpace(), 0u);
    QCOMPARE(reader->look().available, 256u);
    QCOMPARE(reader->read(buffer, 48), 48u);
    QCOMPARE(reader->read(buffer, 44), 44u);
    QVERIFY2(!readable(writer->spaceFd()), "woke the writer for less than the threshold");
    QCOMPARE(reader->read(buffer, 4), 4u); // 96 free
    QVERIFY2(readable(writer->spaceFd()), "a waiting writer was not woken");
    writer->takeSpaceWake();
    QCOMPARE(reader->read(buffer, 100), 100u);
    QVERIFY2(!readable(writer->spaceFd()), "woke the writer twice for one asking");
}

void TestSoundRing::attachRefusesWhatIsNotARing_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not sealed") << QStringLiteral("unsealed");
    QTest::newRow("too short for its capacity") << QStringLiteral("short");
    QTest::newRow("not our header") << QStringLiteral("magic");
    QTest::newRow("capacity not a power of two") << QStringLiteral("capacity");
    QTest::newRow("frame larger than the ring") << QStringLiteral("frame");
}

void TestSoundRing::attachRefusesWhatIsNotARing()
{
    QFETCH(QString, damage);
    const std::size_t capacity = 4096;
    const std::size_t size = ring::kHeaderBytes + (damage == QLatin1String("short") ? capacity / 2 : capacity);
    UniqueFd memory(::memfd_create("not-a-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    QVERIFY(memory);
    QCOMPARE(::ftruncate(memory.get(), off_t(size)), 0);
    void *address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
    QVERIFY(address != MAP_FAILED);
    Mapping map(address, size);
    auto *header = reinterpret_cast<ring::Header *>(map.bytes());
    header->magic = damage == QLatin1String("magic") ? 0x12345678 : ring::kMagic;
    header->version = ring::kVersion;
    header->capacity = damage == QLatin1String("capacity") ? capacity - 4 : capacity;
    if (damage != QLatin1String("unsealed"))
        QCOMPARE(::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);

    std::string error;
    const std::size_t frame = damage == QLatin1String("frame") ? 2 * capacity : kFrame;
    auto writer = SoundRingWriter::attach(std::move(memory), UniqueFd(::eventfd(0, EFD_CLOEXEC)),
        UniqueFd(::eventfd(0, EFD_CLOEXEC)), frame, &error);
    QVERIFY(!writer);
    QVERIFY(!error.empty());
}

void TestSoundRing::writerInAnotherProcess()
{
    // The engine's side in a child process, as it will be: it maps the memory file it was
    // given, cannot resize it, and writes a long stream through a small ring, waiting for
    // space when it is full; the reader waits for data when it is empty.
    constexpr std::size_t kCapacity = 4096;
    constexpr std::uint64_t kTotal = 1 << 20;
    std::string error;
    auto reader = SoundRingReader::create(kCapacity, kFrame, kCapacity / 4, &error);
    QVERIFY2(reader, error.c_str());

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        auto writer = attachTo(*reader);
        if (!writer)
            ::_exit(2);
        // The seals hold in the other process: no truncation to fault the player's reads,
        // no growing either.
        if (::ftruncate(reader->memoryFd(), 0) == 0 || errno != EPERM)
            ::_exit(3);
        if (::ftruncate(reader->memoryFd(), off_t(ring::kHeaderBytes + 2 * kCapacity)) == 0 || errno != EPERM)
            ::_exit(4);
        unsigned char piece[1000];
        std::uint64_t sent = 0;
        while (sent < kTotal) {
            const std::size_t size = std::size_t(std::min<std::uint64_t>(sizeof piece, kTotal - sent));
            for (std::size_t i = 0; i < size; ++i)
                piece[i] = pattern(sent + i);
            const std::size_t n = writer->write(piece, size);
            sent += n;
            if (n < size && writer->askForSpace() < kCapacity / 4) {
                pollfd p { writer->spaceFd(), POLLIN, 0 };
                if (::poll(&p, 1, 10000) != 1)
                    ::_exit(5);
                writer->takeSpaceWake();
            }
        }
        writer->signalData();
        ::_exit(0);
    }

    std::vector<unsigned char> got(kCapacity);
    std::uint64_t received = 0;
    int waits = 0;
    bool inOrder = true;
    while (received < kTotal) {
        auto look = reader->look();
        QVERIFY(!look.broken);
        if (look.available == 0) {
            look = reader->askForData();
            QVERIFY(!look.broken);
            if (look.available == 0) {
                pollfd p { reader->wakeFd(), POLLIN, 0 };
                QVERIFY2(::poll(&p, 1, 10000) == 1, "the writer went quiet");
                reader->takeDataWake();
                ++waits;
                continue;
            }
        }
        const std::size_t n = reader->read(got.data(), got.size());
        for (std::size_t i = 0; i < n; ++i)
            inOrder = inOrder && got[i] == pattern(received + i);
        received += n;
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(inOrder);
    QCOMPARE(received, kTotal);
    qInfo("the reader waited %d times for %d rings' worth", waits, int(kTotal / kCapacity));
}

// The output's thread tells what was heard while the player's thread reads the position:
// never half of one telling and half of another.
void TestSoundRing::heardIsReadWholeOnAnotherThread()
{
    std::string error;
    auto reader = SoundRingReader::create(4096, kFrame, 1024, &error);
    QVERIFY2(reader, error.c_str());
    auto writer = attachTo(*reader);
    QVERIFY(writer);
    // Read far enough that nothing told or reckoned below is cut to what was read.
    std::vector<unsigned char> buffer(4096);
    while (reader->readIndex() < 256 * 1024) {
        writer->write(buffer.data(), buffer.size());
        reader->look();
        reader->read(buffer.data(), buffer.size());
    }

    // Two tellings a second apart at a second's worth of sound apart: either, read whole and
    // reckoned on to now, gives the same place; one read half from each is a second off.
    constexpr std::uint64_t kBytesPerSecond = 4000;
    const auto nowNs = [] {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    const std::int64_t base = nowNs() - 2'000'000'000;
    const auto place = [&](std::int64_t atNs) { return std::uint64_t(double(atNs - base) / 1e9 * kBytesPerSecond); };
    reader->tellHeard(0, base);

    std::atomic<bool> stop = false;
    std::thread teller([&] {
        for (std::uint64_t k = 1; !stop.load(std::memory_order_relaxed); ++k)
            reader->tellHeard((k % 2) * kBytesPerSecond, base + std::int64_t(k % 2) * 1'000'000'000);
    });
    int reads = 0;
    int torn = 0;
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 1000) {
        const std::int64_t before = nowNs();
        const std::uint64_t heard = reader->heardNow(kBytesPerSecond);
        const std::int64_t after = nowNs();
        ++reads;
        if (heard + kFrame < place(before) || heard > place(after) + kFrame)
            ++torn;
    }
    stop = true;
    teller.join();
    QVERIFY2(torn == 0, qPrintable(QStringLiteral("%1 of %2 reads were torn").arg(torn).arg(reads)));
}

QTEST_APPLESS_MAIN(TestSoundRing)
#include "test_soundring.moc"
