/*
 * Reads errors and tags out of bus messages into Qt strings, with handles owning what GStreamer
 * allocates on the way. Tags build up over several calls on the same FileTags: a field still
 * empty, or a track number still zero, stays open to the next message. Only the picture may be
 * replaced once set.
 */
#include "media/gst/gstmessagetext.h"

#include "media/gst/gsthandles.h"

#include <algorithm>
#include <limits>

namespace media::gst {

std::optional<QString> errorText(GstMessage *message)
{
    GError *raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    ErrorHandle error(raw);
    if (error && error->message && *error->message)
        return QString::fromUtf8(error->message);
    return std::nullopt;
}

namespace {

QString tagString(const GstTagList *tags, const char *tag, guint index)
{
    gchar *raw = nullptr;
    const bool found = gst_tag_list_get_string_index(tags, tag, index, &raw);
    StringHandle text(raw);
    // Blank text trims to an empty string, the same answer as a missing tag, so a later message
    // can still fill the field.
    return found && text ? QString::fromUtf8(text.get()).trimmed() : QString();
}

// Every value of a tag that may hold several (the artists of a duet), once each.
QStringList tagStrings(const GstTagList *tags, const char *tag)
{
    QStringList values;
    const guint count = gst_tag_list_get_tag_size(tags, tag);
    for (guint i = 0; i < count; ++i) {
        const QString value = tagString(tags, tag, i);
        // Compared after trimming: "Ann" and "Ann " count once, while "ann" stays apart.
        if (!value.isEmpty() && !values.contains(value))
            values.append(value);
    }
    return values;
}

} // namespace

void takeTags(GstMessage *message, FileTags &tags)
{
    GstTagList *rawTags = nullptr;
    gst_message_parse_tag(message, &rawTags);
    TagListHandle list(rawTags);
    if (!list)
        return;
    if (tags.title.isEmpty())
        tags.title = tagString(list.get(), GST_TAG_TITLE, 0);
    if (tags.rest.artists.isEmpty())
        tags.rest.artists = tagStrings(list.get(), GST_TAG_ARTIST);
    if (tags.rest.album.isEmpty())
        tags.rest.album = tagString(list.get(), GST_TAG_ALBUM, 0);
    if (tags.rest.albumArtists.isEmpty())
        tags.rest.albumArtists = tagStrings(list.get(), GST_TAG_ALBUM_ARTIST);
    guint track = 0;
    // Clamped before the cast, so 3000000000 becomes 2147483647 and not a negative number.
    if (tags.rest.trackNumber == 0 && gst_tag_list_get_uint(list.get(), GST_TAG_TRACK_NUMBER, &track))
        tags.rest.trackNumber = int(std::min<guint>(track, std::numeric_limits<int>::max()));
    // A cover outranks a preview, whichever came first.
    GstSample *picture = nullptr;
    // Each call hands over a reference, so a sample is fetched only when the handle will take it.
    // With a preview held, a cover replaces it and clears the flag; a later preview is passed
    // over.
    if ((!tags.picture || tags.pictureIsPreview) && gst_tag_list_get_sample_index(list.get(), GST_TAG_IMAGE, 0, &picture)) {
        tags.picture.reset(picture);
        tags.pictureIsPreview = false;
    } else if (!tags.picture && gst_tag_list_get_sample_index(list.get(), GST_TAG_PREVIEW_IMAGE, 0, &picture)) {
        tags.picture.reset(picture);
        tags.pictureIsPreview = true;
    }
}

} // namespace media::gst
