#include "engine/engineserver.h"


#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace media;
using media::ipc::AnswerMessage;
using media::ipc::NoticeMessage;
using media::ipc::Op;
using media::ipc::Request;
using media::ipc::StateMessage;

// Takes ownership of the descriptor, which is closed either on disconnecting or in the destructor.
EngineServer::EngineServer(int fd, std::unique_ptr<GstMediaLayer> layer)
    : m_fd(fd)
    , m_layer(std::move(layer))
{
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EngineServer::readRequests);
    // A change may mean that playing began or ended, so the timer is looked at again after the
    // push.
    m_layer->watch(Watcher { this, [this](DeviceId id, unsigned) {
                                pushState(id);
                                tickWhilePlaying();
                            } });
    m_ticker.setInterval(ipc::kStateIntervalMs);
    m_ticker.setTimerType(Qt::CoarseTimer);
    connect(&m_ticker, &QTimer::timeout, this, &EngineServer::pushPlaying);
}

EngineServer::~EngineServer()
{
    // Stops whatever still plays before the socket closes.
    m_layer.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void EngineServer::disconnect()
{
    // Runs inside the notifier's own signal: it is only switched off here.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_fd);
    // Marks the connection as gone: the loop in readRequests ends, send does nothing more and the
    // destructor does not close the number a second time. Callers still run on after this returns,
    // since quit only asks the event loop to end.
    m_fd = -1;
    QCoreApplication::quit();
}

// False means the caller must disconnect. A packet that is no greeting gets no answer at all.
bool EngineServer::greet(const QByteArray &packet)
{
    const std::optional<ipc::Greeting> theirs = ipc::decodeGreeting(packet);
    if (!theirs)
        return false;
    // Ours goes back in any case: a player of another build learns why it cannot use us.
    if (!ipc::sendPacket(m_fd, ipc::encode(ipc::greeting())))
        return false;
    if (*theirs != ipc::greeting()) {
        qWarning("tonekasteel-engine: a player of another build (protocol %u, build %s) asked; "
                 "this engine is protocol %u, build %s",
            theirs->version, theirs->buildId.constData(), ipc::kProtocolVersion, ipc::buildId().constData());
        return false;
    }
    m_greeted = true;
    return true;
}

void EngineServer::readRequests()
{
    Q_ASSERT(thread() == QThread::currentThread());
    QByteArray packet;
    while (m_fd >= 0) {
        std::vector<int> passed;
        switch (ipc::receivePacket(m_fd, packet, &passed)) {
        case ipc::Received::Nothing:
            return;
        case ipc::Received::Closed:
        case ipc::Received::Oversized:
            disconnect(); // the player has gone: nothing is left to play for
            return;
        case ipc::Received::Packet:
            break;
        }
        if (!m_greeted) {
            closeAll(passed);
            if (!greet(packet)) {
                disconnect();
                return;
            }
            continue;
        }
        const std::optional<Request> request = ipc::decodeRequest(packet);
        if (!request) {
            closeAll(passed);
            disconnect(); // not our player
            return;
        }
        // An open brings its file along, a play or resume the sound ring of the player's new
        // stream; anything else that came is closed.
        int file = -1;
        UniqueFd pixels;
        UniqueFd picture;
        if (request->op == Op::Open && !passed.empty()) {
            file = passed[0];
            pixels = UniqueFd(passed.size() > 1 ? passed[1] : -1);
            picture = UniqueFd(passed.size() > 2 ? passed[2] : -1);
        } else if ((request->op == Op::Play || request->op == Op::Resume) && passed.size() == 3) {
            takeRing(request->device, passed);
        } else {
            closeAll(passed);
        }
        // The engine answers within the time the player gave it; every wait is cut to it.
        m_layer->setCallBudget(request->budgetMs ? std::optional(std::chrono::milliseconds(request->budgetMs)) : std::nullopt);
        const AnswerMessage reply = carryOut(*request, file);
        m_layer->setCallBudget(std::nullopt);
        send(reply);
        // The cover is decoded a little after the open is answered, beside the file's own
        // pipeline: a play that follows at once has its sound running by then.
        if (request->op == Op::Open && reply.error == errors::None && pixels) {
            QTimer::singleShot(kCoverDelayMs, this,
                [this, device = DeviceId(reply.device), pixels = std::make_shared<UniqueFd>(std::move(pixels)),
                    picture = std::make_shared<UniqueFd>(std::move(picture))] {
                    if (m_devices.count(device))
                        decodeCover(device, std::move(*pixels), std::move(*picture));
                });
        }
        tickWhilePlaying();
    }
}

void EngineServer::decodeCover(DeviceId device, UniqueFd pixels, UniqueFd picture)
{
    // The player's buffer, of the one size it makes them; anything else is not written.
    struct stat info {};
    if (::fstat(pixels.get(), &info) != 0 || info.st_size != ipc::kCoverBufferBytes)
        return;
    void *mapped = ::mmap(nullptr, size_t(ipc::kCoverBufferBytes), PROT_READ | PROT_WRITE, MAP_SHARED, pixels.get(), 0);
    if (mapped == MAP_FAILED)
        return;
    const auto buffer = std::make_shared<Mapping>(mapped, size_t(ipc::kCoverBufferBytes));
    m_layer->decodeCover(device, picture.release(), [this, device, buffer](std::optional<Picture> cover, const QString &why) {
        if (!cover) {
            // A picture that does not decode costs the cover and nothing else.
            if (!why.isEmpty())
                qWarning("tonekasteel-engine: the cover of device %u was not decoded: %s", unsigned(device), qUtf8Printable(why));
            return;
        }
        const qsizetype length = cover->rgba.size();
        if (!m_devices.count(device) || length > ipc::kCoverBufferBytes)
            return;
        std::memcpy(buffer->bytes(), cover->rgba.constData(), size_t(length));
        ipc::CoverMessage told;
        told.device = device;
        told.width = cover->width;
        told.height = cover->height;
        told.length = length;
        send(told);
    });
}

void EngineServer::pushState(DeviceId device)
{
    if (!m_devices.count(device))
        return;
    StateMessage state;
    state.device = device;
    state.standing = whereItStands(device);
    state.title = ipc::fitText(m_layer->title(device), ipc::kMaxTitleBytes);
    state.tags = ipc::fitTags(m_layer->tags(device));
    // Only a position that stands still says anything of where the sound waits: while it
    // plays on, the streaming thread spends most of its time waiting for room at the output.
    std::int64_t &told = m_devices[device];
    state.outputStalled = state.standing.position == told && m_layer->outputStalled(device);
    told = state.standing.position;
    send(state);
}

void EngineServer::pushPlaying()
{
    bool playing = false;
    for (const auto &[device, told] : m_devices) {
        if (playsWithoutSound(device)) {
            pushState(device);
            playing = true;
        }
    }
    if (!playing)
        m_ticker.stop();
}

bool EngineServer::playsWithoutSound(DeviceId device)
{
    return m_layer->status(device, StatusItem::Mode).value == std::int64_t(Mode::Playing)
        && m_layer->soundFormat(device).channels == 0;
}

void EngineServer::tickWhilePlaying()
{
    // The player reckons the position of a device with sound from what its sound output has
    // played; only a film without sound needs to be told where it is while it plays.
    const bool playing = std::any_of(
        m_devices.begin(), m_devices.end(), [this](const auto &device) { return playsWithoutSound(device.first); });
    if (playing && !m_ticker.isActive())
        m_ticker.start();
    else if (!playing)
        m_ticker.stop();
}

void EngineServer::send(const ipc::EngineMessage &message)
{
    if (m_fd >= 0 && !ipc::sendPacket(m_fd, ipc::encode(message)))
        disconnect();
}

Notify EngineServer::noticeFor(std::uint32_t token)
{
    if (token == 0)
        return {};
    return Notify { this, [this, token](DeviceId device, NotifyResult result) {
                       NoticeMessage notice;
                       notice.token = token;
                       notice.result = std::int32_t(result);
                       // Where the command left the device, for the player to read at the notice.
                       if (m_devices.count(device))
                           notice.standing = whereItStands(device);
                       send(notice);
                       tickWhilePlaying();
                   } };
}

ipc::Standing EngineServer::whereItStands(DeviceId device)
{
    const Answer mode = m_layer->status(device, StatusItem::Mode);
    const Answer position = m_layer->status(device, StatusItem::Position);
    const Answer length = m_layer->status(device, StatusItem::Length);
    if (mode.error != errors::None || position.error != errors::None)
        return {};
    // Within what the player takes: a file that claims more than a week is told as a week,
    // and a position read before a length was known never lies past it.
    ipc::Standing standing;
    standing.mode = std::int32_t(mode.value);
    standing.length = length.error == errors::None ? std::clamp<std::int64_t>(length.value, 0, ipc::kMaxMs) : 0;
    standing.position = std::clamp<std::int64_t>(position.value, 0, standing.length > 0 ? standing.length : ipc::kMaxMs);
    return standing;
}

void EngineServer::closeAll(const std::vector<int> &passed)
{
    for (int fd : passed)
        ::close(fd);
}

void EngineServer::takeRing(DeviceId device, const std::vector<int> &passed)
{
    UniqueFd memory(passed[0]);
    UniqueFd data(passed[1]);
    UniqueFd space(passed[2]);
    if (!m_devices.count(device))
        return;
    const SoundFormat format = m_layer->soundFormat(device);
    if (!format.hasSound())
        return; // nothing to play into it
    std::string why;
    auto ring = output::SoundRingWriter::attach(std::move(memory), std::move(data), std::move(space), format.frameBytes(), &why);
    if (!ring) {
        qWarning("tonekasteel-engine: the player's sound ring is not usable: %s", why.c_str());
        return; // the play is then refused for want of sound output
    }
    m_layer->giveRing(device, std::move(ring));
}

AnswerMessage EngineServer::carryOut(const Request &r, int file)
{
    AnswerMessage reply;
    reply.serial = r.serial;
    const DeviceId id = r.device;
    auto command = [&](ErrorCode code) {
        reply.error = code;
        reply.standing = whereItStands(id);
    };
    switch (r.op) {
    case Op::Open: {
        // The file as the player opened it; by name only when the player could not open
        // it either, so that the refusal says why.
        const OpenResult result = file >= 0 ? m_layer->openDescriptor(file, r.path) : m_layer->open(r.path);
        reply.error = result.error;
        reply.device = result.id;
        if (result.id != 0) {
            m_devices.emplace(result.id, -1);
            reply.standing = whereItStands(result.id);
            for (int item = 0; item < ipc::kCapabilities; ++item) {
                const Answer a = m_layer->capability(result.id, CapabilityItem(item));
                reply.capabilities[item] = a.error == errors::None ? a.value : 0;
            }
            reply.text = ipc::fitText(m_layer->title(result.id), ipc::kMaxTitleBytes);
            reply.tags = ipc::fitTags(m_layer->tags(result.id));
            reply.sound = m_layer->soundFormat(result.id);
        }
        break;
    }
    case Op::Close:
        reply.error = m_layer->close(id);
        if (reply.error == errors::None)
            m_devices.erase(id);
        break;
    case Op::Play:
        command(m_layer->play(id, r.hasValue ? std::optional(r.value) : std::nullopt, noticeFor(r.notice)));
        break;
    case Op::Stop:
        command(m_layer->stop(id));
        break;
    case Op::Pause:
        command(m_layer->pause(id));
        break;
    case Op::Resume:
        command(m_layer->resume(id, noticeFor(r.notice)));
        break;
    case Op::Seek:
        command(m_layer->seek(id, SeekTarget(r.item), r.value));
        break;
    case Op::Step:
        command(m_layer->step(id, r.value, r.reverse));
        break;
    case Op::Record:
        command(m_layer->record(id, noticeFor(r.notice)));
        break;
    case Op::Door:
        command(m_layer->openDoor(id));
        break;
    }
    if (reply.error != errors::None && reply.text.isEmpty())
        reply.text = ipc::fitText(m_layer->errorText(reply.error, r.op == Op::Open ? 0 : id).value_or(QString()), ipc::kMaxTextBytes);
    if (reply.error != errors::None) {
        const FailureCause cause = m_layer->cause(reply.error, r.op == Op::Open ? 0 : id);
        reply.cause = std::int32_t(cause.cause);
        reply.causeDetail = ipc::fitText(cause.detail, ipc::kMaxTextBytes);
    }
    return reply;
}
