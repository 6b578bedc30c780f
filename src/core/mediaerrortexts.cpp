/*
 * Turns failures of the media layer into English text and keeps each device's last one. A code
 * goes through a fixed table, unless FailureWords holds words kept under that same code for that
 * device. Paths are sorted by their stat() mode into refusals whose exact words also identify the
 * kind again, so text and kind lead back to each other. Handing out device numbers stands apart
 * from this.
 */
#include "core/mediaerrortexts.h"

#include <QCoreApplication>

#include <sys/stat.h>

namespace media {

namespace {

// The words in English, as the engine sends them; the player translates them (core/errorwords).
QString words(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

std::optional<QString> standardErrorText(ErrorCode code)
{
    switch (code) {
    case errors::InvalidDevice:
        // QT_TRANSLATE_NOOP only marks the literal for Qt's translation tools and yields it
        // unchanged, so what is returned stays English.
        return words(QT_TRANSLATE_NOOP("MediaLayer", "There is no such media device"));
    case errors::Unsupported:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The media device cannot do that"));
    case errors::NotReady:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The media device is not ready for that command"));
    case errors::FileRefused:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The file cannot be played"));
    case errors::NotLocal:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "This file refers to a network address or another source; only local files are played"));
    case errors::NotRegularFile:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "This is not a file; only files are played"));
    case errors::NoMedia:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "This file holds neither sound nor moving pictures"));
    case errors::NoSoundOutput:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "No sound output could be opened: the sound server or sound device is not available"));
    case errors::EngineIncomplete:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The GStreamer installation lacks the playbin or fakesink element"));
    case errors::CommandFailed:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "GStreamer could not change the state of the media device"));
    case errors::OpenTimedOut:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The file did not become ready to play in time"));
    case errors::SeekRefused:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "GStreamer could not move to that position"));
    case errors::TooManyDevices:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "Too many files are open"));
    case errors::EngineHung:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The media engine stopped responding while handling this file and was restarted"));
    case errors::EngineCrashed:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The media engine stopped unexpectedly while handling this file and was restarted"));
    case errors::EngineMissing:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The media engine program could not be started"));
    case errors::PlaybackFailed:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "Playback stopped because of an error"));
    case errors::EngineNotStarted:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The media engine could not be started: it did not become ready in time"));
    case errors::EngineMismatch:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "The player was updated while it was running; close it and start it again to play files"));
    default:
        // None ends here too, and so does a new code until it gets a case above.
        return std::nullopt;
    }
}

// Replaces whatever was kept for this device, so only its latest failure can be asked for.
// Returning the code lets a caller keep a failure and report it in one expression.
ErrorCode FailureWords::keep(DeviceId id, Failure failure)
{
    const ErrorCode code = failure.code;
    m_last[id] = std::move(failure);
    return code;
}

std::optional<QString> FailureWords::text(ErrorCode code, DeviceId id) const
{
    const auto it = m_last.find(id);
    // A kept failure of another code must not lend its words, and one without words falls back to
    // the table. find() adds no entry for an unknown device, as operator[] would.
    if (it != m_last.end() && it->second.code == code && !it->second.text.isEmpty())
        return it->second.text;
    return standardErrorText(code);
}

FailureCause FailureWords::cause(ErrorCode code, DeviceId id) const
{
    const auto it = m_last.find(id);
    if (it != m_last.end() && it->second.code == code)
        return it->second.cause;
    // Default values: Cause::Unknown and no detail.
    return {};
}

DeviceId nextDeviceId(DeviceId &last, const std::function<bool(DeviceId)> &inUse)
{
    // 0xFFFF tries visit each number from 1 to 0xFFFF once, so inUse refusing them all ends the
    // search instead of looping forever.
    for (int tries = 0; tries < 0xFFFF; ++tries) {
        // With last at 0xFFFE and 0xFFFF in use, the second try wraps to 1. The caller's last
        // moves along, which is where the next search resumes.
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
    // stat() follows symbolic links, so a link to a folder counts as a folder. Any failure gives
    // no refusal, a path that may not be searched as much as a missing one.
    if (::stat(localPath.constData(), &info) != 0)
        return std::nullopt;
    return notARegularFileMode(info.st_mode);
}

std::optional<QString> notARegularFileMode(unsigned mode)
{
    // The type bits hold one value, so at most one of these tests matches: 0040755 is a folder
    // whatever its permission bits.
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return notAFileText(NotAFile::Folder);
    if (S_ISFIFO(mode))
        return notAFileText(NotAFile::NamedPipe);
    if (S_ISSOCK(mode))
        return notAFileText(NotAFile::Socket);
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return notAFileText(NotAFile::Device);
    return notAFileText(NotAFile::Other);
}

QString notAFileText(NotAFile kind)
{
    switch (kind) {
    case NotAFile::Folder:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "This is a folder, not a file; only files are played"));
    case NotAFile::NamedPipe:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "This is a named pipe, not a file; only files are played"));
    case NotAFile::Socket:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "This is a socket, not a file; only files are played"));
    case NotAFile::Device:
        return words(QT_TRANSLATE_NOOP("MediaLayer", "This is a device, not a file; only files are played"));
    case NotAFile::Other:
        break;
    }
    // Other shares the table's general words; value_or() only unwraps the optional, since
    // NotRegularFile has a case there.
    return standardErrorText(errors::NotRegularFile).value_or(QString());
}

// Compares whole strings, so it needs the untranslated words exactly as notAFileText() gives them,
// and each kind's words must stay distinct.
NotAFile notAFileKind(const QString &refusal)
{
    for (NotAFile kind : { NotAFile::Folder, NotAFile::NamedPipe, NotAFile::Socket, NotAFile::Device }) {
        if (refusal == notAFileText(kind))
            return kind;
    }
    return NotAFile::Other;
}

} // namespace media
