#include "media/gst/gstmessagetext.h"

#include "media/gst/gsthandles.h"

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

QString tagTitle(GstMessage *message)
{
    GstTagList *rawTags = nullptr;
    gst_message_parse_tag(message, &rawTags);
    TagListHandle tags(rawTags);
    if (!tags)
        return {};
    gchar *rawTitle = nullptr;
    const bool found = gst_tag_list_get_string(tags.get(), GST_TAG_TITLE, &rawTitle);
    StringHandle title(rawTitle);
    return found && title ? QString::fromUtf8(title.get()).trimmed() : QString();
}

} // namespace media::gst
