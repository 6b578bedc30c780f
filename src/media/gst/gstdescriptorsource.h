#pragma once

#include "core/unixhandles.h"

#include <QByteArray>

#include <gst/gst.h>

// Files reach the engine as descriptors the player opened: the engine's confinement lets
// it read none of the user's files by name. GStreamer's own fdsrc reads a descriptor only
// as a stream (no random access, so no reading a film's index at its end before its
// start), so the engine has a source of its own that reads at any offset, as filesrc
// does, and answers URIs of the form tonekasteel-fd://<descriptor>.
namespace media::gst {

// An open descriptor owned by its holder, closed with it.
using Descriptor = UniqueFd;

// Makes the source known to GStreamer; once per process, after gst_init.
void registerDescriptorSource();
// The URI that makes playbin read the descriptor through that source.
QByteArray descriptorUri(int fd);
// Whether the element is that source reading exactly this descriptor.
bool readsDescriptor(GstElement *element, int fd);

} // namespace media::gst
