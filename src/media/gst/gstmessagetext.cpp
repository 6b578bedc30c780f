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
    GstTagList *raw = nullptr;
    gst_message_parse_tag(message, &raw);
    if (!raw)
        return {};
    gchar *title = nullptr;
    QString result;
    if (gst_tag_list_get_string(raw, GST_TAG_TITLE, &title) && title)
        result = QString::fromUtf8(title).trimmed();
    g_free(title);
    gst_tag_list_unref(raw);
    return result;
}

} // namespace media::gst
