#include "media/ipc/protocol.h"

#include <QDataStream>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace media::ipc {

namespace {

constexpr quint8 kVersion = quint8(kProtocolVersion);
// The byte layout of the types QDataStream writes is pinned, whatever Qt the programs run on.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;
constexpr char kGreetingMark[] = "TKENGINE";
constexpr int kGreetingMarkSize = sizeof kGreetingMark - 1;
constexpr int kMaxBuildId = 256;

QDataStream &operator<<(QDataStream &out, const Request &r)
{
    return out << kVersion << r.serial << quint8(r.op) << r.device << r.item << r.track << r.hasValue
               << qint64(r.value) << r.reverse << r.notice << r.path << r.budgetMs;
}

QDataStream &operator<<(QDataStream &out, const Reply &r)
{
    out << kVersion << quint8(r.kind) << r.serial << r.error << qint64(r.value) << r.text << r.mode
        << qint64(r.position) << r.notice << qint32(r.result) << qint64(r.length);
    for (std::int64_t capability : r.capabilities)
        out << qint64(capability);
    out << qint32(r.cause.cause) << r.cause.detail << r.outputStalled << qint32(r.rate) << qint32(r.channels);
    return out;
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
    for (int shift = 24; shift >= 0; shift -= 8)
        packet.append(char((greeting.version >> shift) & 0xff));
    packet.append(greeting.buildId.left(kMaxBuildId));
    return packet;
}

std::optional<Greeting> decodeGreeting(const QByteArray &packet)
{
    if (packet.size() < kGreetingMarkSize + 4 || packet.size() > kGreetingMarkSize + 4 + kMaxBuildId
        || !packet.startsWith(kGreetingMark))
        return std::nullopt;
    Greeting greeting;
    for (int i = 0; i < 4; ++i)
        greeting.version = (greeting.version << 8) | quint8(packet.at(kGreetingMarkSize + i));
    greeting.buildId = packet.mid(kGreetingMarkSize + 4);
    return greeting;
}

QByteArray encode(const Request &request)
{
    return pack(request);
}

QByteArray encode(const Reply &reply)
{
    return pack(reply);
}

std::optional<Request> decodeRequest(const QByteArray &packet)
{
    QDataStream in(packet);
    in.setVersion(kStreamVersion);
    Request r;
    quint8 version = 0;
    quint8 op = 0;
    qint64 value = 0;
    in >> version >> r.serial >> op >> r.device >> r.item >> r.track >> r.hasValue >> value >> r.reverse >> r.notice
        >> r.path >> r.budgetMs;
    if (in.status() != QDataStream::Ok || !in.atEnd() || version != kVersion || op < quint8(Op::Open)
        || op > quint8(Op::Door))
        return std::nullopt;
    r.op = Op(op);
    r.value = value;
    return r;
}

std::optional<Reply> decodeReply(const QByteArray &packet)
{
    QDataStream in(packet);
    in.setVersion(kStreamVersion);
    Reply r;
    quint8 version = 0;
    quint8 kind = 0;
    qint64 value = 0;
    qint64 position = 0;
    qint32 result = 0;
    qint64 length = 0;
    in >> version >> kind >> r.serial >> r.error >> value >> r.text >> r.mode >> position >> r.notice >> result >> length;
    for (std::int64_t &capability : r.capabilities) {
        qint64 read = 0;
        in >> read;
        capability = read;
    }
    qint32 cause = 0;
    qint32 rate = 0;
    qint32 channels = 0;
    in >> cause >> r.cause.detail >> r.outputStalled >> rate >> channels;
    if (in.status() != QDataStream::Ok || !in.atEnd() || version != kVersion || kind < quint8(ReplyKind::Answer)
        || kind > quint8(ReplyKind::State)
        || result < int(NotifyResult::Successful) || result > int(NotifyResult::Failure)
        || cause < int(Cause::Unknown) || cause > int(Cause::Last) || rate < 0 || rate > kMaxRate || channels < 0
        || channels > kMaxChannels || (channels > 0) != (rate > 0))
        return std::nullopt;
    r.rate = rate;
    r.channels = channels;
    r.cause.cause = Cause(cause);
    r.kind = ReplyKind(kind);
    r.value = value;
    r.position = position;
    r.length = length;
    r.result = NotifyResult(result);
    return r;
}

bool sendPacket(int fd, const QByteArray &packet, std::span<const int> passed)
{
    if (passed.size() > std::size_t(kMaxPassed))
        return false;
    iovec data { const_cast<char *>(packet.constData()), size_t(packet.size()) };
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (!passed.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(passed.size() * sizeof(int));
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
        std::memcpy(CMSG_DATA(header), passed.data(), passed.size() * sizeof(int));
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent == packet.size())
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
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
    if (passed)
        passed->clear();
    packet.resize(kMaxPacket + 1);
    for (;;) {
        iovec data { packet.data(), size_t(packet.size()) };
        // Room for as many as a message carries: the kernel drops any beyond them.
        alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))];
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
        if (got > 0)
            takeDescriptors(message, nullptr);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            packet.clear();
            return Received::Nothing;
        }
        // 0: the peer has gone; too long or any other failure: the peer cannot be trusted.
        packet.clear();
        return Received::Closed;
    }
}

} // namespace media::ipc
