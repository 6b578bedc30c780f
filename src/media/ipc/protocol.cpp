#include "media/ipc/protocol.h"

#include <QDataStream>
#include <QIODevice>

#include <cerrno>
#include <sys/socket.h>

namespace media::ipc {

namespace {

constexpr quint8 kVersion = 2;

QDataStream &operator<<(QDataStream &out, const Request &r)
{
    return out << kVersion << r.serial << quint8(r.op) << r.device << r.item << r.track << r.hasValue
               << qint64(r.value) << r.reverse << r.notice << r.path;
}

QDataStream &operator<<(QDataStream &out, const Reply &r)
{
    out << kVersion << quint8(r.kind) << r.serial << r.error << qint64(r.value) << r.text << r.mode
        << qint64(r.position) << r.notice << qint32(r.result) << qint64(r.length);
    for (std::int64_t capability : r.capabilities)
        out << qint64(capability);
    out << qint32(r.cause.cause) << r.cause.detail;
    return out;
}

template <typename Message>
QByteArray pack(const Message &message)
{
    QByteArray packet;
    QDataStream out(&packet, QIODevice::WriteOnly);
    out << message;
    return packet;
}

} // namespace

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
    Request r;
    quint8 version = 0;
    quint8 op = 0;
    qint64 value = 0;
    in >> version >> r.serial >> op >> r.device >> r.item >> r.track >> r.hasValue >> value >> r.reverse >> r.notice
        >> r.path;
    if (in.status() != QDataStream::Ok || !in.atEnd() || version != kVersion || op < quint8(Op::Hello)
        || op > quint8(Op::Door))
        return std::nullopt;
    r.op = Op(op);
    r.value = value;
    return r;
}

std::optional<Reply> decodeReply(const QByteArray &packet)
{
    QDataStream in(packet);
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
    in >> cause >> r.cause.detail;
    if (in.status() != QDataStream::Ok || !in.atEnd() || version != kVersion
        || (kind != quint8(ReplyKind::Answer) && kind != quint8(ReplyKind::Notice))
        || result < int(NotifyResult::Successful) || result > int(NotifyResult::Failure)
        || cause < int(Cause::Unknown) || cause > int(Cause::Last))
        return std::nullopt;
    r.cause.cause = Cause(cause);
    r.kind = ReplyKind(kind);
    r.value = value;
    r.position = position;
    r.length = length;
    r.result = NotifyResult(result);
    return r;
}

bool sendPacket(int fd, const QByteArray &packet)
{
    for (;;) {
        const ssize_t sent = ::send(fd, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL);
        if (sent == packet.size())
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

Received receivePacket(int fd, QByteArray &packet)
{
    packet.resize(kMaxPacket + 1);
    for (;;) {
        const ssize_t got = ::recv(fd, packet.data(), size_t(packet.size()), MSG_DONTWAIT);
        if (got > 0 && got <= kMaxPacket) {
            packet.resize(got);
            return Received::Packet;
        }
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
