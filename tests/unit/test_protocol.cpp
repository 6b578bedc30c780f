// The messages between the player and its engine process: what one side writes the other
// reads back unchanged, and a packet that is not a whole, well-formed message is refused
// rather than half read.

#include "media/ipc/protocol.h"

#include <QtTest>

#include <QDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace media;
using namespace media::ipc;

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void requestsComeThroughUnchanged_data();
    void requestsComeThroughUnchanged();
    void repliesComeThroughUnchanged();
    void brokenPacketsAreRefused_data();
    void brokenPacketsAreRefused();
    void greetingsOfEveryBuildAreRead();
    void socketCarriesWholePacketsAndTellsTheEnd();
    void openCarriesTheFileAndNothingLeaks();
};

void TestProtocol::requestsComeThroughUnchanged_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<qint64>("value");
    QTest::newRow("open, any bytes in the path") << int(Op::Open) << QByteArray("/m\xff\x01sic/a b#?.wav") << qint64(0);
    QTest::newRow("play from a position") << int(Op::Play) << QByteArray() << qint64(123456789012);
    QTest::newRow("step back") << int(Op::Step) << QByteArray() << qint64(-250);
    QTest::newRow("door") << int(Op::Door) << QByteArray() << qint64(0);
}

void TestProtocol::requestsComeThroughUnchanged()
{
    QFETCH(int, op);
    QFETCH(QByteArray, path);
    QFETCH(qint64, value);
    Request sent;
    sent.serial = 0xFFFFFFF0u;
    sent.op = Op(op);
    sent.device = 0xFFFF;
    sent.item = 4;
    sent.track = 7;
    sent.hasValue = true;
    sent.value = value;
    sent.reverse = true;
    sent.notice = 42;
    sent.path = path;
    sent.budgetMs = 0xFFFFFFFEu;
    const std::optional<Request> got = decodeRequest(encode(sent));
    QVERIFY(got);
    QCOMPARE(got->serial, sent.serial);
    QCOMPARE(int(got->op), op);
    QCOMPARE(got->device, sent.device);
    QCOMPARE(got->item, sent.item);
    QCOMPARE(got->track, sent.track);
    QCOMPARE(got->hasValue, true);
    QCOMPARE(got->value, value);
    QCOMPARE(got->reverse, true);
    QCOMPARE(got->notice, 42u);
    QCOMPARE(got->path, path);
    QCOMPARE(got->budgetMs, sent.budgetMs);
}

void TestProtocol::repliesComeThroughUnchanged()
{
    Reply answer;
    answer.serial = 9;
    answer.error = errors::FileRefused;
    answer.value = -1;
    answer.text = QStringLiteral("Kon het bestand niet lezen: \u00e9\u00e8 \u266a");
    answer.mode = int(Mode::Paused);
    answer.position = 61000;
    answer.length = 3600000;
    for (int i = 0; i < 5; ++i)
        answer.capabilities[i] = i * 7 - 1;
    answer.cause = { Cause::NoDecoder, QStringLiteral("Free Lossless Audio Codec (FLAC)") };
    answer.rate = 44100;
    answer.channels = 2;
    Reply notice;
    notice.kind = ReplyKind::Notice;
    notice.notice = 77;
    notice.result = NotifyResult::Failure;
    Reply state;
    state.kind = ReplyKind::State;
    state.value = 3;
    state.mode = int(Mode::Playing);
    state.position = 1250;
    state.text = QStringLiteral("Titel");
    state.outputStalled = true;
    for (const Reply &sent : { answer, notice, state }) {
        const std::optional<Reply> got = decodeReply(encode(sent));
        QVERIFY(got);
        QCOMPARE(got->kind, sent.kind);
        QCOMPARE(got->serial, sent.serial);
        QCOMPARE(got->error, sent.error);
        QCOMPARE(got->value, sent.value);
        QCOMPARE(got->text, sent.text);
        QCOMPARE(got->mode, sent.mode);
        QCOMPARE(got->position, sent.position);
        QCOMPARE(got->notice, sent.notice);
        QCOMPARE(got->result, sent.result);
        QCOMPARE(got->length, sent.length);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(got->capabilities[i], sent.capabilities[i]);
        QCOMPARE(got->cause.cause, sent.cause.cause);
        QCOMPARE(got->cause.detail, sent.cause.detail);
        QCOMPARE(got->outputStalled, sent.outputStalled);
        QCOMPARE(got->rate, sent.rate);
        QCOMPARE(got->channels, sent.channels);
    }
}

void TestProtocol::greetingsOfEveryBuildAreRead()
{
    // Ours, and what a build of another protocol version would send: both are read, so the
    // player can tell an engine of another build from no engine at all.
    const Greeting ours = greeting();
    QCOMPARE(ours.version, kProtocolVersion);
    QVERIFY(!ours.buildId.isEmpty());
    for (const Greeting &sent : { ours, Greeting { 0x01020304u, QByteArrayLiteral("9.9-other") } }) {
        const std::optional<Greeting> got = decodeGreeting(encode(sent));
        QVERIFY(got);
        QCOMPARE(got->version, sent.version);
        QCOMPARE(got->buildId, sent.buildId);
    }
    // Nothing else passes for one: a request, a reply, a mark cut short.
    Request open;
    open.op = Op::Open;
    QVERIFY(!decodeGreeting(encode(open)));
    QVERIFY(!decodeGreeting(encode(Reply {})));
    QVERIFY(!decodeGreeting(encode(ours).left(10)));
    // And a greeting is no message.
    QVERIFY(!decodeRequest(encode(ours)));
    QVERIFY(!decodeReply(encode(ours)));
}

void TestProtocol::brokenPacketsAreRefused_data()
{
    Request open;
    open.op = Op::Open;
    open.path = "/music/tune.wav";
    const QByteArray whole = encode(open);
    QByteArray otherVersion = whole;
    otherVersion[0] = char(whole[0] + 1);
    QByteArray unknownOp = whole;
    unknownOp[5] = char(0x7F); // after the version byte and the 4-byte serial
    Reply notice;
    notice.kind = ReplyKind::Notice;
    QByteArray badResult = encode(notice);
    // The result is the 32-bit field before the length and the five capabilities (8 bytes
    // each), which the cause (4 bytes), its detail (4 bytes when empty), the stall flag and the
    // sound's rate and channels (4 bytes each) follow.
    badResult[badResult.size() - 8 - 1 - 8 - 6 * 8 - 1] = 9;
    QByteArray badCause = encode(notice);
    badCause[badCause.size() - 8 - 1 - 4 - 1] = 99;
    Reply answer;
    answer.rate = 48000;
    answer.channels = 2;
    QByteArray tooManyChannels = encode(answer);
    tooManyChannels[tooManyChannels.size() - 1] = 9;
    QByteArray rateWithoutChannels = encode(answer);
    rateWithoutChannels[rateWithoutChannels.size() - 1] = 0;
    QByteArray badKind = encode(notice);
    badKind[1] = char(0x7F); // after the version byte

    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("isRequest");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("cut short") << whole.left(whole.size() - 3) << true;
    QTest::newRow("bytes left over") << whole + QByteArray(1, 'x') << true;
    QTest::newRow("another version") << otherVersion << true;
    QTest::newRow("unknown command") << unknownOp << true;
    QTest::newRow("reply with unknown result") << badResult << false;
    QTest::newRow("reply with unknown cause") << badCause << false;
    QTest::newRow("reply of unknown kind") << badKind << false;
    QTest::newRow("sound of nine channels") << tooManyChannels << false;
    QTest::newRow("a rate without channels") << rateWithoutChannels << false;
    QTest::newRow("request read as reply") << whole << false;
}

void TestProtocol::brokenPacketsAreRefused()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, isRequest);
    if (isRequest)
        QVERIFY(!decodeRequest(packet));
    else
        QVERIFY(!decodeReply(packet));
}

void TestProtocol::socketCarriesWholePacketsAndTellsTheEnd()
{
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    QByteArray got;
    QCOMPARE(receivePacket(pair[0], got), Received::Nothing);

    const QByteArray first(3000, 'a');
    const QByteArray second("b");
    QVERIFY(sendPacket(pair[1], first));
    QVERIFY(sendPacket(pair[1], second));
    QCOMPARE(receivePacket(pair[0], got), Received::Packet);
    QCOMPARE(got, first);
    QCOMPARE(receivePacket(pair[0], got), Received::Packet);
    QCOMPARE(got, second);
    QCOMPARE(receivePacket(pair[0], got), Received::Nothing);

    // A packet longer than any message: the peer is not to be trusted any more.
    QVERIFY(sendPacket(pair[1], QByteArray(kMaxPacket + 10, 'z')));
    QCOMPARE(receivePacket(pair[0], got), Received::Closed);

    ::close(pair[1]);
    QCOMPARE(receivePacket(pair[0], got), Received::Closed);
    // Writing to a peer that has gone fails quietly rather than raising SIGPIPE.
    QVERIFY(!sendPacket(pair[0], second));
    ::close(pair[0]);
}

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

bool sameFile(int a, int b)
{
    struct stat first {}, second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

} // namespace

// The file goes to the engine as a descriptor beside its open request. The receiver takes
// it when asked for it, closed on exec; a descriptor nobody asked for is closed, not left
// open in the engine for good.
void TestProtocol::openCarriesTheFileAndNothingLeaks()
{
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    QVERIFY(file >= 0);
    QByteArray got;
    std::vector<int> passed { -2 };

    QVERIFY(sendPacket(pair[1], "open", file));
    QCOMPARE(receivePacket(pair[0], got, &passed), Received::Packet);
    QCOMPARE(got, QByteArray("open"));
    QCOMPARE(passed.size(), std::size_t(1));
    QVERIFY(passed[0] >= 0 && passed[0] != file);
    QVERIFY(sameFile(passed[0], file));
    QCOMPARE(::fcntl(passed[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(passed[0]);

    QVERIFY(sendPacket(pair[1], "status"));
    QCOMPARE(receivePacket(pair[0], got, &passed), Received::Packet);
    QVERIFY(passed.empty());

    // A play carries its sound ring: three at once, in their order.
    const int ring[3] = { file, pair[1], file };
    QVERIFY(sendPacket(pair[1], "play", std::span<const int>(ring)));
    QCOMPARE(receivePacket(pair[0], got, &passed), Received::Packet);
    QCOMPARE(passed.size(), std::size_t(3));
    QVERIFY(sameFile(passed[0], file) && sameFile(passed[1], pair[1]) && sameFile(passed[2], file));
    for (int fd : passed)
        ::close(fd);
    // More than a message may carry is refused at the sender.
    const int many[4] = { file, file, file, file };
    QVERIFY(!sendPacket(pair[1], "play", std::span<const int>(many)));

    const int before = openDescriptors();
    QVERIFY(sendPacket(pair[1], "unasked", std::span<const int>(ring)));
    QCOMPARE(receivePacket(pair[0], got), Received::Packet);
    QCOMPARE(got, QByteArray("unasked"));
    QCOMPARE(openDescriptors(), before);

    ::close(file);
    ::close(pair[0]);
    ::close(pair[1]);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
