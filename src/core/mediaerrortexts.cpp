#include "core/mediaerrortexts.h"

#include <sys/stat.h>

namespace media {

std::optional<QString> standardErrorText(ErrorCode code)
{
    switch (code) {
    case errors::InvalidDevice:
        return QStringLiteral("There is no such media device");
    case errors::Unsupported:
        return QStringLiteral("The media device cannot do that");
    case errors::NotReady:
        return QStringLiteral("The media device is not ready for that command");
    case errors::FileRefused:
        return QStringLiteral("The file cannot be played");
    case errors::NotLocal:
        return QStringLiteral("This file refers to a network address or another source; only local files are played");
    case errors::NotRegularFile:
        return QStringLiteral("This is not a file; only files are played");
    case errors::NoMedia:
        return QStringLiteral("This file holds neither sound nor moving pictures");
    case errors::NoSoundOutput:
        return QStringLiteral("No sound output could be opened: the sound server or sound device is not available");
    case errors::EngineIncomplete:
        return QStringLiteral("The GStreamer installation lacks the playbin, fakesink or autoaudiosink element");
    case errors::CommandFailed:
        return QStringLiteral("GStreamer could not change the state of the media device");
    case errors::OpenTimedOut:
        return QStringLiteral("The file did not become ready to play in time");
    case errors::SeekRefused:
        return QStringLiteral("GStreamer could not move to that position");
    case errors::TooManyDevices:
        return QStringLiteral("Too many files are open");
    case errors::EngineHung:
        return QStringLiteral("The media engine stopped responding while handling this file and was restarted");
    case errors::EngineCrashed:
        return QStringLiteral("The media engine stopped unexpectedly while handling this file and was restarted");
    case errors::EngineMissing:
        return QStringLiteral("The media engine program could not be started");
    case errors::PlaybackFailed:
        return QStringLiteral("Playback stopped because of an error");
    default:
        return std::nullopt;
    }
}

ErrorCode FailureWords::keep(DeviceId id, Failure failure)
{
    const ErrorCode code = failure.code;
    m_last[id] = std::move(failure);
    return code;
}

std::optional<QString> FailureWords::text(ErrorCode code, DeviceId id) const
{
    const auto it = m_last.find(id);
    if (it != m_last.end() && it->second.code == code && !it->second.text.isEmpty())
        return it->second.text;
    return standardErrorText(code);
}

DeviceId nextDeviceId(DeviceId &last, const std::function<bool(DeviceId)> &inUse)
{
    for (int tries = 0; tries < 0xFFFF; ++tries) {
        last = DeviceId(last == 0xFFFF ? 1 : last + 1);
        if (!inUse(last))
            return last;
    }
    return 0;
}

std::optional<QString> notARegularFile(const QByteArray &localPath)
{
    // stat() reads only the folder entry: it neither opens nor waits on what the path names.
    struct stat info {};
    if (::stat(localPath.constData(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("This is a folder, not a file; only files are played");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("This is a named pipe, not a file; only files are played");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("This is a socket, not a file; only files are played");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("This is a device, not a file; only files are played");
    return standardErrorText(errors::NotRegularFile);
}

} // namespace media
