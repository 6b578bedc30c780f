// The messages between the player and its engine process: what one side writes the other
// reads back unchanged, and a packet that is not a whole, well-formed message is refused
// rather than half read.

#include "media/ipc/protocol.h"

#include <QtTest>

#include <QDir>

#include <limits>
#include <tuple>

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
    void engineMessagesComeThroughUnchanged();
    void textsAreFittedToTheirLimits_data();
    void textsAreFittedToTheirLimits();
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
    QCOMPARE(got->hasValue, true);
    QCOMPARE(got->value, value);
    QCOMPARE(got->reverse, true);
    QCOMPARE(got->notice, 42u);
    QCOMPARE(got->path, path);
    QCOMPARE(got->budgetMs, sent.budgetMs);
}

// The wire carries what the engine said as it said it, values no working engine sends
// included: judging them is the border's (media/border/enginemessages.h), not the wire's.
void TestProtocol::engineMessagesComeThroughUnchanged()
{
    AnswerMessage answer;
    answer.serial = 9;
    answer.error = errors::FileRefused;
    answer.text = QStringLiteral("Kon het bestand niet lezen: \u00e9\u00e8 \u266a").toUtf8();
    answer.cause = int(Cause::NoDecoder);
    answer.causeDetail = "Free Lossless Audio Codec (FLAC)";
    answer.standing = { int(Mode::Paused), 61000, 3600000 };
    answer.device = 65537;
    for (int i = 0; i < kCapabilities; ++i)
        answer.capabilities[i] = i * 7 - 1;
    answer.sound = { 44100, 2, SampleKind::F32LE };
    answer.tags = { { "Een", QByteArray(), "Drie \xff" }, "Album", { "Orkest" }, 0xFFFFFFFFu };
    const std::optional<EngineMessage> gotAnswer = decodeEngineMessage(encode(answer));
    QVERIFY(gotAnswer && std::holds_alternative<AnswerMessage>(*gotAnswer));
    const auto &a = std::get<AnswerMessage>(*gotAnswer);
    QCOMPARE(a.serial, answer.serial);
    QCOMPARE(a.error, answer.error);
    QCOMPARE(a.text, answer.text);
    QCOMPARE(a.cause, answer.cause);
    QCOMPARE(a.causeDetail, answer.causeDetail);
    QCOMPARE(a.standing.mode, answer.standing.mode);
    QCOMPARE(a.standing.position, answer.standing.position);
    QCOMPARE(a.standing.length, answer.standing.length);
    QCOMPARE(a.device, answer.device);
    for (int i = 0; i < kCapabilities; ++i)
        QCOMPARE(a.capabilities[i], answer.capabilities[i]);
    QCOMPARE(a.sound.rate, answer.sound.rate);
    QCOMPARE(a.sound.channels, answer.sound.channels);
    QCOMPARE(a.sound.kind, answer.sound.kind);
    QVERIFY(a.tags == answer.tags);

    NoticeMessage notice;
    notice.token = 0xFFFFFFFFu;
    notice.result = 9;
    notice.standing = { int(Mode::Stopped), std::numeric_limits<std::int64_t>::min(), -1 };
    const std::optional<EngineMessage> gotNotice = decodeEngineMessage(encode(notice));
    QVERIFY(gotNotice && std::holds_alternative<NoticeMessage>(*gotNotice));
    const auto &n = std::get<NoticeMessage>(*gotNotice);
    QCOMPARE(n.token, notice.token);
    QCOMPARE(n.result, notice.result);
    QCOMPARE(n.standing.position, notice.standing.position);
    QCOMPARE(n.standing.length, notice.standing.length);

    StateMessage state;
    state.device = 3;
    state.standing = { int(Mode::Playing), 1250, 0 };
    state.title = "Titel \xff";
    state.tags.album = "Album";
    state.tags.trackNumber = 12;
    state.outputStalled = true;
    const std::optional<EngineMessage> gotState = decodeEngineMessage(encode(state));
    QVERIFY(gotState && std::holds_alternative<StateMessage>(*gotState));
    const auto &st = std::get<StateMessage>(*gotState);
    QCOMPARE(st.device, state.device);
    QCOMPARE(st.standing.mode, state.standing.mode);
    QCOMPARE(st.standing.position, state.standing.position);
    QCOMPARE(st.title, state.title);
    QVERIFY(st.tags == state.tags);
    QCOMPARE(st.outputStalled, true);

    CoverMessage cover;
    cover.device = 0xFFFFFFFFu;
    cover.width = -1;
    cover.height = 70000;
    cover.length = std::numeric_limits<std::int64_t>::max();
    const std::optional<EngineMessage> gotCover = decodeEngineMessage(encode(cover));
    QVERIFY(gotCover && std::holds_alternative<CoverMessage>(*gotCover));
    const auto &c = std::get<CoverMessage>(*gotCover);
    // Every field as it went, the impossible ones included: judging them is the border's.
    QCOMPARE(std::tuple(c.device, c.width, c.height, c.length), std::tuple(cover.device, cover.width, cover.height, cover.length));
}

// What the engine sends of a file's tags and its error words: characters that do not print
// as themselves become spaces, and a text too long is cut where a character begins, so that what is left is
// still whole UTF-8.
void TestProtocol::textsAreFittedToTheirLimits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("as it is") << QStringLiteral("Sonate \u266a") << 100 << QByteArray("Sonate \xe2\x99\xaa");
    QTest::newRow("controls") << QStringLiteral("a\nb\tc\u0000d\u0085e\u007f") << 100 << QByteArray("a b c d e ");
    QTest::newRow("format, separators, unassigned") << QStringLiteral("a\u202Eb\u2028c\u200Bd\u0378e\U000E0041") << 100
                                                    << QByteArray("a b c d e ");
    QTest::newRow("cut between characters") << QStringLiteral("ab\u266a") << 4 << QByteArray("ab");
    QTest::newRow("cut at a boundary") << QStringLiteral("ab\u266acd") << 5 << QByteArray("ab\xe2\x99\xaa");
    QTest::newRow("cut in a pair") << QStringLiteral("a\U0001F3B5") << 4 << QByteArray("a");
}

void TestProtocol::textsAreFittedToTheirLimits()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QByteArray, sent);
    QCOMPARE(fitText(text, limit), sent);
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
    QVERIFY(!decodeGreeting(encode(EngineMessage {})));
    QVERIFY(!decodeGreeting(encode(ours).left(10)));
    // And a greeting is no message.
    QVERIFY(!decodeRequest(encode(ours)));
    QVERIFY(!decodeEngineMessage(encode(ours)));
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
    StateMessage state;
    state.title = "x";
    const QByteArray wholeState = encode(state);
    QByteArray badKind = wholeState;
    badKind[1] = char(0x7F); // after the version byte
    QByteArray stateOfAnotherVersion = wholeState;
    stateOfAnotherVersion[0] = char(wholeState[0] - 1);
    QByteArray titleTooLong = wholeState;
    // The title's length field lies before its one byte, the tags (two counts of names,
    // the album's length and the track number, four bytes each) and the stall flag.
    constexpr int kTagBytes = 4 * 4;
    titleTooLong[titleTooLong.size() - 1 - kTagBytes - 1 - 4] = char(0x7F);
    // A count of artists that no packet could hold: refused for want of names, not by
    // making room for them first.
    QByteArray endlessNames = wholeState;
    for (int i = 0; i < 4; ++i)
        endlessNames[endlessNames.size() - 1 - kTagBytes + i] = char(0xFF);

    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("isRequest");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("cut short") << whole.left(whole.size() - 3) << true;
    QTest::newRow("bytes left over") << whole + QByteArray(1, 'x') << true;
    QTest::newRow("another version") << otherVersion << true;
    QTest::newRow("unknown command") << unknownOp << true;
    QTest::newRow("message of unknown kind") << badKind << false;
    QTest::newRow("message of another version") << stateOfAnotherVersion << false;
    QTest::newRow("message cut short") << wholeState.left(wholeState.size() - 1) << false;
    QTest::newRow("text running past the end") << titleTooLong << false;
    QTest::newRow("more names than the packet holds") << endlessNames << false;
    QTest::newRow("message with bytes left over") << wholeState + QByteArray(1, 'x') << false;
    QTest::newRow("request read as engine message") << whole << false;
}

void TestProtocol::brokenPacketsAreRefused()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, isRequest);
    if (isRequest)
        QVERIFY(!decodeRequest(packet));
    else
        QVERIFY(!decodeEngineMessage(packet));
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
    QCOMPARE(receivePacket(pair[0], got), Received::Oversized);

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
