#pragma once

#include "core/medialayer.h"
#include "media/gst/gsthandles.h"

#include <gst/gst.h>

#include <QString>

#include <optional>

// The words a bus message carries, read the same way while a file opens and while it plays.
namespace media::gst {

// An error message's text, nothing when it has none.
std::optional<QString> errorText(GstMessage *message);

// What a file's tags tell (each text trimmed), gathered from the tag messages as they
// come: the first of each wins (a container's tags come before a stream's).
struct FileTags {
    QString title;
    TrackTags rest;
    // The picture it carries, still compressed: its cover, else a preview picture.
    SampleHandle picture;
    bool pictureIsPreview = false;
};

// Takes in what the tag message tells that `tags` does not hold yet.
void takeTags(GstMessage *message, FileTags &tags);

} // namespace media::gst
