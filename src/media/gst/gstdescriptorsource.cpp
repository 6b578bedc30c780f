/*
 * Provides a GStreamer source element that reads an already open regular file by its descriptor
 * number, and the URI form that carries the number to it. registerDescriptorSource() makes the
 * element known, descriptorUri() writes the number and setUri() parses it back. The base class
 * then has start() check the file, asks getSize() how long it is and calls fill() for each block.
 * The element only borrows the descriptor, which must stay open while it reads.
 */
#include "media/gst/gstdescriptorsource.h"

#include <gst/base/gstbasesrc.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace media::gst {

namespace {

constexpr char kProtocol[] = "tonekasteel-fd";
constexpr char kElementName[] = "tonekasteelfdsrc";

// The base instance must be the first member: GObject and self() use one pointer for both. The uri
// string is owned and freed in finalize().
struct DescriptorSource {
    GstBaseSrc parent;
    int fd;
    gchar *uri;
};

struct DescriptorSourceClass {
    GstBaseSrcClass parent_class;
};

GType descriptor_source_get_type();
void descriptor_source_uri_init(gpointer iface, gpointer);

// Defines descriptor_source_get_type() and the parent class pointer that finalize() chains to, and
// ties in the class and instance init functions by their name prefix.
G_DEFINE_TYPE_WITH_CODE(DescriptorSource, descriptor_source, GST_TYPE_BASE_SRC,
    G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, descriptor_source_uri_init))

DescriptorSource *self(gpointer object)
{
    return reinterpret_cast<DescriptorSource *>(object);
}

GstStaticPadTemplate sourceTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

gboolean start(GstBaseSrc *base)
{
    struct stat info {};
    // Pipes, sockets and directories are refused, since fill() reads at given offsets and
    // getSize() relies on st_size.
    if (self(base)->fd < 0 || ::fstat(self(base)->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, (nullptr), ("not an open regular file"));
        return FALSE;
    }
    return TRUE;
}

gboolean stop(GstBaseSrc *)
{
    return TRUE; // the descriptor belongs to the device, which reads the file again after an error
}

gboolean isSeekable(GstBaseSrc *)
{
    // Seeking takes no work here, because fill() is given the offset of every read.
    return TRUE;
}

// Asked again before each read past the size known: a file that shrinks while it plays
// ends where its data ends.
gboolean getSize(GstBaseSrc *base, guint64 *size)
{
    struct stat info {};
    if (::fstat(self(base)->fd, &info) != 0)
        return FALSE;
    *size = guint64(info.st_size);
    return TRUE;
}

// pread, not read: the demuxer's reads at any offset never share a file position.
GstFlowReturn fill(GstBaseSrc *base, guint64 offset, guint length, GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_FLOW_ERROR;
    gsize got = 0;
    // pread may return less than asked, so it is repeated until the block is full or the file
    // ends. With 1000 bytes left and 4096 asked, one read gives 1000, the next gives 0, and the
    // buffer is cut to 1000.
    while (got < length) {
        const ssize_t n = ::pread(self(base)->fd, map.data + got, length - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, as the unmapping may change errno.
            const int error = errno;
            gst_buffer_unmap(buffer, &map);
            GST_ELEMENT_ERROR(base, RESOURCE, READ, (nullptr), ("read: %s", std::strerror(error)));
            return GST_FLOW_ERROR;
        }
        if (n == 0)
            break;
        got += gsize(n);
    }
    gst_buffer_unmap(buffer, &map);
    // Only a block with no data at all is the end of the stream; a short one is still handed on.
    if (got == 0)
        return GST_FLOW_EOS;
    gst_buffer_resize(buffer, 0, gssize(got));
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + got;
    return GST_FLOW_OK;
}

void finalize(GObject *object)
{
    g_free(self(object)->uri);
    // Chained last, because the parent's finalize ends the instance.
    G_OBJECT_CLASS(descriptor_source_parent_class)->finalize(object);
}

void descriptor_source_class_init(DescriptorSourceClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = &finalize;
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sourceTemplate);
    gst_element_class_set_static_metadata(element, "Open file source", "Source/File",
        "Reads a regular file the player opened, at any offset", "ToNeKaStEeL");
    GstBaseSrcClass *base = GST_BASE_SRC_CLASS(klass);
    base->start = &start;
    base->stop = &stop;
    base->is_seekable = &isSeekable;
    base->get_size = &getSize;
    base->fill = &fill;
}

void descriptor_source_init(DescriptorSource *source)
{
    // No descriptor until setUri() gives one; start() refuses to run with -1.
    source->fd = -1;
    source->uri = nullptr;
    gst_base_src_set_format(GST_BASE_SRC(source), GST_FORMAT_BYTES);
    // Makes the base class ask getSize() again instead of keeping the first answer.
    gst_base_src_set_dynamic_size(GST_BASE_SRC(source), TRUE);
}

GstURIType uriType(GType)
{
    return GST_URI_SRC;
}

const gchar *const *protocols(GType)
{
    // Static, as the caller gets a pointer to the list itself, which ends at the null entry.
    static const gchar *const list[] = { kProtocol, nullptr };
    return list;
}

gchar *getUri(GstURIHandler *handler)
{
    // A copy for the caller to free, or null while no URI is set.
    return g_strdup(self(handler)->uri);
}

gboolean setUri(GstURIHandler *handler, const gchar *uri, GError **error)
{
    const QByteArray text(uri);
    const QByteArray prefix = QByteArray(kProtocol) + "://";
    bool ok = text.startsWith(prefix);
    const int fd = ok ? text.mid(prefix.size()).toInt(&ok) : -1;
    if (!ok || fd < 0) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not a descriptor: %s", uri);
        return FALSE;
    }
    GST_OBJECT_LOCK(handler);
    self(handler)->fd = fd;
    g_free(self(handler)->uri);
    self(handler)->uri = g_strdup(uri);
    GST_OBJECT_UNLOCK(handler);
    return TRUE;
}

void descriptor_source_uri_init(gpointer iface, gpointer)
{
    auto *uri = static_cast<GstURIHandlerInterface *>(iface);
    uri->get_type = &uriType;
    uri->get_protocols = &protocols;
    uri->get_uri = &getUri;
    uri->set_uri = &setUri;
}

} // namespace

void registerDescriptorSource()
{
    // The static's initialiser runs once, so repeated calls register nothing twice.
    static const bool registered
        = gst_element_register(nullptr, kElementName, GST_RANK_PRIMARY, descriptor_source_get_type());
    (void)registered;
}

QByteArray descriptorUri(int fd)
{
    return QByteArray(kProtocol) + "://" + QByteArray::number(fd);
}

bool readsDescriptor(GstElement *element, int fd)
{
    // The type check comes before the cast, so elements of other kinds are never read as this
    // struct. A negative fd is ruled out first, or -1 would match an element that has no URI yet.
    return fd >= 0 && G_TYPE_CHECK_INSTANCE_TYPE(element, descriptor_source_get_type())
        && reinterpret_cast<DescriptorSource *>(element)->fd == fd;
}

} // namespace media::gst
