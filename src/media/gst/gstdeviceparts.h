#pragma once

#include "core/mediaerrortexts.h"
#include "core/medialayer.h"
#include "media/gst/gstdescriptorsource.h"

#include <gst/gst.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include <sys/stat.h>

// What the files that make up Device (gstdevice*.cpp) share; nothing outside them includes it.
namespace media::gst {

constexpr std::int64_t toMs(gint64 ns) { return ns / GST_MSECOND; }
constexpr gint64 toNs(std::int64_t ms) { return ms * static_cast<gint64>(GST_MSECOND); }

// A refusal in the player's own words for `code`, unless the engine has better ones.
inline media::Failure failure(ErrorCode code, std::optional<QString> text = std::nullopt)
{
    return { code, text ? *text : standardErrorText(code).value_or(QString()) };
}

// Through the descriptor when there is one: the path may name another file by now, or
// nothing the engine may look at.
inline std::int64_t fileSize(const QByteArray &path, const Descriptor &file)
{
    struct stat info {};
    const int result = file ? ::fstat(file.get(), &info) : ::stat(path.constData(), &info);
    return result == 0 ? std::int64_t(info.st_size) : -1;
}

} // namespace media::gst
