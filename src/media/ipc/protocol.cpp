/*
 * Turns the talk between the player and its engine into packets and back, and moves those packets,
 * with any descriptors, over a socket. Requests and engine messages pass through QDataStream, each
 * opening with a version byte; a decoder takes the fields in the order the matching encoder wrote
 * them, so the two change together. Greetings are laid out by hand instead. The senders and the
 * receiver sit on single tries at sendmsg and recvmsg, whose errno decides whether to try again,
 * wait or give up. Nothing is kept between calls.
 */
#include "media/ipc/protocol.h"

#include "core/printable.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace media::ipc {

namespace {

// A message carries only the low eight bits of the version, the greeting all 32, so
// kProtocolVersion has to stay within 255 for the two to agree.
constexpr quint8 kVersion = quint8(kProtocolVersion);
// The byte layout of the types QDataStream writes is pinned, whatever Qt the programs run on.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;
constexpr char kGreetingMark[] = "TKENGINE";
// sizeof counts the terminating zero too: 9 - 1 leaves the 8 bytes that travel.
constexpr int kGreetingMarkSize = sizeof kGreetingMark - 1;
// Encoding cuts an id to this length and decoding refuses a longer one, so the longest greeting is
// 8 + 4 + 256 = 268 bytes.
constexpr int kMaxBuildId = 256;

QDataStream &operator<<(QDataStream &out, const Request &r)
{
    return out << kVersion << r.serial << quint8(r.op) << r.device << r.item << r.hasValue
               << qint64(r.value) << r.reverse << r.notice << r.path << r.budgetMs;
}

// The kind of a message from the engine: its first byte after the version.
enum class Kind : quint8 { Answer = 1, Notice, State, Cover };

// A list of names as its count and the names: read one at a time, so that a count no
// packet could hold costs nothing but the refusal.
QDataStream &operator<<(QDataStream &out, const std::vector<QByteArray> &names)
{
    // QDataStream puts a four-byte length before each name, so a list holding just "ab" takes 4 +
    // 4 + 2 = 10 bytes.
    out << quint32(names.size());
    for (const QByteArray &name : names)
        out << name;
    return out;
}

QDataStream &operator>>(QDataStream &in, std::vector<QByteArray> &names)
{
    quint32 count = 0;
    in >> count;
    names.clear();
    // A name whose read fails is still added, but the stream's status stays bad, and
    // decodeEngineMessage then drops the whole message.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray name;
        in >> name;
        names.push_back(std::move(name));
    }
    return in;
}

QDataStream &operator<<(QDataStream &out, const TrackTags &t)
{
    return out << t.artists << t.album << t.albumArtists << t.trackNumber;
}

QDataStream &operator>>(QDataStream &in, TrackTags &t)
{
    return in >> t.artists >> t.album >> t.albumArtists >> t.trackNumber;
}

QDataStream &operator<<(QDataStream &out, const SoundFormat &f)
{
    return out << f.rate << f.channels << quint8(f.kind);
}

// The kind as it came, whatever it is: the border judges it.
QDataStream &operator>>(QDataStream &in, SoundFormat &f)
{
    quint8 kind = 0;
    in >> f.rate >> f.channels >> kind;
    f.kind = SampleKind(kind);
    return in;
}

QDataStream &operator<<(QDataStream &out, const Standing &s)
{
    return out << s.mode << qint64(s.position) << qint64(s.length);
}

QDataStream &operator>>(QDataStream &in, Standing &s)
{
    // Read through qint64 variables because the stream wants a reference to exactly that type, and
    // std::int64_t may be another one of the same size (long against long long).
    qint64 position = 0;
    qint64 length = 0;
    in >> s.mode >> position >> length;
    s.position = position;
    s.length = length;
    return in;
}

QDataStream &operator<<(QDataStream &out, const EngineMessage &message)
{
    out << kVersion;
    if (const auto *a = std::get_if<AnswerMessage>(&message)) {
        out << quint8(Kind::Answer) << a->serial << a->error << a->text << a->cause << a->causeDetail << a->standing
            << a->device;
        // No count goes ahead of these: both sides rely on kCapabilities, so a new CapabilityItem
        // changes the layout.
        for (std::int64_t capability : a->capabilities)
            out << qint64(capability);
        return out << a->sound << a->tags;
    }
    if (const auto *n = std::get_if<NoticeMessage>(&message))
        return out << quint8(Kind::Notice) << n->token << n->result << n->standing;
    if (const auto *c = std::get_if<CoverMessage>(&message))
        return out << quint8(Kind::Cover) << c->device << c->width << c->height << qint64(c->length);
    // Whatever is left must be a state. A kind added to the variant needs its own branch above, or
    // std::get throws here.
    const auto &s = std::get<StateMessage>(message);
    return out << quint8(Kind::State) << s.device << s.standing << s.title << s.tags << s.outputStalled;
}

template <typename Message>
QByteArray pack(const Message &message)
{
    QByteArray packet;
    QDataStream out(&packet, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << message;
    return packet;
}

} // namespace

QByteArray buildId()
{
    return QByteArrayLiteral(TK_BUILD_ID);
}

Greeting greeting()
{
    return { kProtocolVersion, buildId() };
}

// Eight bytes of mark, the version as four bytes, most significant first, then the id: no
// QDataStream, so that any two builds can read each other's greeting.
QByteArray encode(const Greeting &greeting)
{
    QByteArray packet(kGreetingMark, kGreetingMarkSize);
    // Shifts of 24, 16, 8 and 0: version 7 leaves as the bytes 0, 0, 0, 7.
    for (int shift = 24; shift >= 0; shift -= 8)
        packet.append(char((greeting.version >> shift) & 0xff));
    packet.append(greeting.buildId.left(kMaxBuildId));
    return packet;
}

std::optional<Greeting> decodeGreeting(const QByteArray &packet)
{
    // From 12 bytes (an empty id) to 268. The length is tested first, which keeps the reads of the
    // four version bytes below within the packet. The version itself is not compared here.
    if (packet.size() < kGreetingMarkSize + 4 || packet.size() > kGreetingMarkSize + 4 + kMaxBuildId
        || !packet.startsWith(kGreetingMark))
        return std::nullopt;
    Greeting greeting;
    // Each step moves what is there up by one byte: 0, 0, 1, 2 gives 0, 0, 1 and then 256 + 2 =
    // 258.
    for (int i = 0; i < 4; ++i)
        greeting.version = (greeting.version << 8) | quint8(packet.at(kGreetingMarkSize + i));
    greeting.buildId = packet.mid(kGreetingMarkSize + 4);
    return greeting;
}

QByteArray encode(const Request &request)
{
    return pack(request);
}

QByteArray encode(const EngineMessage &message)
{
    return pack(message);
}

std::optional<Request> decodeRequest(const QByteArray &packet)
{
    QDataStream in(packet);
    in.setVersion(kStreamVersion);
    Request r;
    quint8 version = 0;
    quint8 op = 0;
    qint64 value = 0;
    in >> version >> r.serial >> op >> r.device >> r.item >> r.hasValue >> value >> r.reverse >> r.notice
        >> r.path >> r.budgetMs;
    // A failed read leaves its mark in the status, so one look after the last field covers them
    // all. The op is turned into an Op only once it is known to lie between Open and Door; an op
    // added after Door has to move the upper bound.
    if (in.status() != QDataStream::Ok || !in.atEnd() || version != kVersion || op < quint8(Op::Open)
        || op > quint8(Op::Door))
        return std::nullopt;
    r.op = Op(op);
    r.value = value;
    return r;
}

std::optional<EngineMessage> decodeEngineMessage(const QByteArray &packet, QString *why)
{
    const auto refuse = [why](QString reason) -> std::optional<EngineMessage> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    QDataStream in(packet);
    in.setVersion(kStreamVersion);
    quint8 version = 0;
    quint8 kind = 0;
    in >> version >> kind;
    if (in.status() != QDataStream::Ok)
        return refuse(QStringLiteral("a packet of %1 bytes, too short for any message").arg(packet.size()));
    // Judged before the body is read, so that a different version is reported as that and not as a
    // message cut short.
    if (version != kVersion)
        return refuse(QStringLiteral("a message of protocol version %1").arg(version));
    EngineMessage message;
    // Kind has a fixed underlying type, so any byte may be cast to it; one that names no kind ends
    // in the default branch.
    switch (Kind(kind)) {
    case Kind::Answer: {
        AnswerMessage a;
        in >> a.serial >> a.error >> a.text >> a.cause >> a.causeDetail >> a.standing >> a.device;
        for (std::int64_t &capability : a.capabilities) {
            qint64 read = 0;
            in >> read;
            capability = read;
        }
        in >> a.sound >> a.tags;
        message = std::move(a);
        break;
    }
    case Kind::Notice: {
        NoticeMessage n;
        in >> n.token >> n.result >> n.standing;
        message = n;
        break;
    }
    case Kind::State: {
        StateMessage s;
        in >> s.device >> s.standing >> s.title >> s.tags >> s.outputStalled;
        message = std::move(s);
        break;
    }
    case Kind::Cover: {
        CoverMessage c;
        qint64 length = 0;
        in >> c.device >> c.width >> c.height >> length;
        c.length = length;
        message = c;
        break;
    }
    default:
        return refuse(QStringLiteral("a message of unknown kind %1").arg(kind));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return refuse(QStringLiteral("a message cut short or with bytes left over (%1 bytes)").arg(packet.size()));
    return message;
}

QByteArray fitText(const QString &text, qsizetype maxBytes)
{
    QString clean;
    clean.reserve(text.size());
    // Goes by whole code points, so a surrogate pair is judged as one character and replaced by
    // one space. The view points into a temporary that lasts until the end of the statement, long
    // enough for the append.
    for (const char32_t c : text.toUcs4())
        clean += printsAsItself(c) ? QStringView(QChar::fromUcs4(c)) : QStringView(u" ");
    QByteArray bytes = clean.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    // Back to the start of the character that the cut would split: continuation bytes are
    // 10xxxxxx.
    qsizetype end = maxBytes;
    // Reading at `end` is within bounds because the text is longer than maxBytes. With "aé" (61 C3
    // A9) and room for 2, byte 2 is a continuation, so the cut moves to 1 and only "a" stays.
    while (end > 0 && (quint8(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

TrackTags fitTags(const media::TrackTags &tags)
{
    const auto fitNames = [](const QStringList &names) {
        std::vector<QByteArray> fitted;
        for (const QString &name : names) {
            // Two full lists of 16 names at 1024 bytes come to 32 KiB, half of kMaxPacket; raising
            // either limit eats into what is left for the other texts.
            if (fitted.size() == kMaxTagNames)
                break;
            fitted.push_back(fitText(name, kMaxTitleBytes));
        }
        return fitted;
    };
    TrackTags fitted;
    fitted.artists = fitNames(tags.artists);
    fitted.album = fitText(tags.album, kMaxTitleBytes);
    fitted.albumArtists = fitNames(tags.albumArtists);
    // 99999 is kept; 100000, zero and negative numbers all become 0.
    fitted.trackNumber = tags.trackNumber > 0 && std::uint32_t(tags.trackNumber) <= kMaxTrackNumber ? std::uint32_t(tags.trackNumber) : 0;
    return fitted;
}

namespace {

// One try at sending; errno tells why not.
bool sendOnce(int fd, const QByteArray &packet, std::span<const int> passed, int flags)
{
    iovec data { const_cast<char *>(packet.constData()), size_t(packet.size()) };
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (!passed.empty()) {
        message.msg_control = control;
        // CMSG_SPACE includes the padding after the data, CMSG_LEN below does not: with three
        // descriptors on a 64-bit system, 32 against 28 bytes. The caller must have held the count
        // to kMaxPassed, which is all that `control` has room for.
        message.msg_controllen = CMSG_SPACE(passed.size() * sizeof(int));
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
        std::memcpy(CMSG_DATA(header), passed.data(), passed.size() * sizeof(int));
    }
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | flags);
    if (sent == packet.size())
        return true;
    // sendmsg sets errno only on failure; without this the callers would act on an old value, and
    // a leftover EINTR would make them send again.
    if (sent >= 0)
        errno = EMSGSIZE; // a packet socket sends the whole or nothing
    return false;
}

} // namespace

// With no flags given, this waits for room on a blocking socket. The kernel gives the receiver its
// own duplicates of the descriptors, so those in `passed` stay the caller's to close.
bool sendPacket(int fd, const QByteArray &packet, std::span<const int> passed)
{
    if (passed.size() > std::size_t(kMaxPassed))
        return false;
    for (;;) {
        if (sendOnce(fd, packet, passed, 0))
            return true;
        if (errno != EINTR)
            return false;
    }
}

Sent sendPacket(int fd, const QByteArray &packet, std::span<const int> passed, std::chrono::steady_clock::time_point deadline)
{
    if (passed.size() > std::size_t(kMaxPassed))
        return Sent::Closed;
    for (;;) {
        // The try comes before the look at the clock, so even a deadline already past gets one
        // attempt.
        if (sendOnce(fd, packet, passed, MSG_DONTWAIT))
            return Sent::Sent;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Sent::Closed;
        // Full: the peer has not read what it was sent. Room comes when it reads, or never.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The rest was rounded up, so 0.3 ms still counts as 1 and the time is up only once the
        // deadline is reached.
        if (left <= 0)
            return Sent::TimedOut;
        // The result of the poll is not needed: after room, a hang-up, a signal or the end of the
        // wait, the next try finds out which. The cap of a minute keeps the value within an int,
        // and a longer wait simply goes round again.
        pollfd room { fd, POLLOUT, 0 };
        ::poll(&room, 1, int(std::min<long long>(left, 60000)));
    }
}

bool sendPacket(int fd, const QByteArray &packet, int passed)
{
    if (passed < 0)
        return sendPacket(fd, packet, std::span<const int>());
    return sendPacket(fd, packet, std::span<const int>(&passed, 1));
}

namespace {

// Every descriptor that came with a packet: to the caller when it asked for them, else closed.
void takeDescriptors(msghdr &message, std::vector<int> *kept)
{
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // Three descriptors on a 64-bit system: (28 - 16) / 4 = 3.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (kept)
                kept->push_back(passed);
            else
                ::close(passed);
        }
    }
}

} // namespace

Received receivePacket(int fd, QByteArray &packet, std::vector<int> *passed)
{
    // Emptied first, so that the caller finds no descriptors of an earlier packet whatever the
    // outcome.
    if (passed)
        passed->clear();
    // One byte more than allowed: the kernel cuts a packet to the buffer, so getting 65537 bytes
    // is how a packet above 65536 shows itself.
    packet.resize(kMaxPacket + 1);
    for (;;) {
        iovec data { packet.data(), size_t(packet.size()) };
        // Room for as many as a message carries: the kernel drops any beyond them.
        alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))];
        // Built anew for each try, since recvmsg writes back into it, the control length among
        // other things.
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got > 0 && got <= kMaxPacket) {
            takeDescriptors(message, passed);
            packet.resize(got);
            return Received::Packet;
        }
        if (got > 0) {
            // Closed here even when the caller asked for descriptors, as the packet they belong to
            // is thrown away.
            takeDescriptors(message, nullptr);
            packet.clear();
            return Received::Oversized;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            packet.clear();
            return Received::Nothing;
        }
        // 0: the peer has gone; any other failure: it cannot be talked to any more.
        packet.clear();
        // An empty packet would also read as 0 and end here; the encoders above make none, as each
        // writes at least a mark or a version.
        return Received::Closed;
    }
}

} // namespace media::ipc
