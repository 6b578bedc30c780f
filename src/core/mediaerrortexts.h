#pragma once

#include "core/medialayer.h"

#include <QString>

#include <optional>

namespace media {

// The standing words for each kind of failure, used where the engine has none of its own.
// Nothing for None and for codes outside the set.
std::optional<QString> standardErrorText(ErrorCode code);

// Why a path is refused before anything reads it: a folder, named pipe, socket or device
// is not a file the engine may open (opening some of them blocks or has side effects).
// Nothing when the path is a regular file or does not exist (the engine says so itself).
std::optional<QString> notARegularFile(const QByteArray &localPath);

} // namespace media
