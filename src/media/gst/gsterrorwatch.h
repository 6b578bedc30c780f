#pragma once

#include <gst/gst.h>

#include <QString>

#include <optional>

// decodebin drops an error that a demuxer raises while decodebin is still bringing it
// up: a cut or broken file then never becomes ready and never reports why, and an open
// would only end at its time bound. The watch sees every error as it is raised, where a
// bin takes it from its child, and copies it, as an application message, onto the bus of
// the pipeline it belongs to. Since decodebin also silences errors on purpose (a decoder
// it tried and replaced), a copy is a hint: the open takes it as the reason only if the
// file then fails to become ready soon after.
namespace media::gst {

// Watches every bin in `pipeline`, those added later included, and marks it as one whose
// errors are copied.
void watchErrors(GstElement *pipeline);

// The error text a copied message carries, or nothing for any other message.
std::optional<QString> copiedError(GstMessage *message);

} // namespace media::gst
