#pragma once

#include <gst/gst.h>

#include <QString>

#include <optional>

// The words a bus message carries, read the same way while a file opens and while it plays.
namespace media::gst {

// An error message's text, nothing when it has none.
std::optional<QString> errorText(GstMessage *message);

// The title a tag message carries, trimmed; empty when it has none.
QString tagTitle(GstMessage *message);

} // namespace media::gst
