#pragma once

#include "core/medialayer.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace media {

// A refusal: its kind and the words for it (the engine's own where it has them).
struct Failure {
    ErrorCode code = errors::None;
    QString text;
    FailureCause cause = {};
};

// What a layer keeps of its failures: the last kind and words for each device (0: the last
// refused open), so that errorText() gives the engine's own words for a code of the set.
class FailureWords {
public:
    ErrorCode keep(DeviceId id, Failure failure);
    void forget(DeviceId id) { m_last.erase(id); }
    // The kept words when the device's last failure was of this kind, else the standing ones.
    std::optional<QString> text(ErrorCode code, DeviceId id) const;
    // What the kept failure was about when it was of this kind.
    FailureCause cause(ErrorCode code, DeviceId id) const;

private:
    std::map<DeviceId, Failure> m_last;
};

// The next free device identifier after `last`: round the 16-bit range, skipping 0 and those
// still in use, so a closed device's number is not handed out again at once. 0 when all are taken.
DeviceId nextDeviceId(DeviceId &last, const std::function<bool(DeviceId)> &inUse);

// The standing words for each kind of failure, used where the engine has none of its own.
// Nothing for None and for codes outside the set.
std::optional<QString> standardErrorText(ErrorCode code);

// Why a path is refused before anything reads it: a folder, named pipe, socket or device
// is not a file the engine may open (opening some of them blocks or has side effects).
// Nothing when the path is a regular file or does not exist (the engine says so itself).
std::optional<QString> notARegularFile(const QByteArray &localPath);
// The same for what an open descriptor's stat() told (its st_mode).
std::optional<QString> notARegularFileMode(unsigned mode);

// The kinds of things that are not a regular file, as those refusals tell them apart; their
// words, and which kind a refusal's words tell (Other for the standing words).
enum class NotAFile { Folder, NamedPipe, Socket, Device, Other };
QString notAFileText(NotAFile kind);
NotAFile notAFileKind(const QString &refusal);

} // namespace media
