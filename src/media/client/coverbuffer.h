#pragma once

#include "core/medialayer.h"
#include "core/unixhandles.h"
#include "media/border/enginemessages.h"

#include <QString>

#include <memory>
#include <optional>

namespace media {

// The memory a file's cover comes back from the engine in: made by the player for each open
// and handed over with it, the size of the largest cover the engine sends, and sealed, so
// that the engine can write into it but neither shrink nor grow it under the player's
// reading. The player reads only what the engine's word about it (held to the border's
// limits) says was written.
class CoverBuffer {
public:
    // Nothing (and *why) when the memory could not be had.
    static std::unique_ptr<CoverBuffer> make(QString *why);

    int fd() const { return m_memory.get(); }
    // The pixels the word says the engine wrote, copied out: whatever the engine writes
    // after this is not seen. Nothing for a word of more than the buffer holds.
    std::optional<Picture> take(const engine::Cover &cover) const;

private:
    CoverBuffer() = default;

    UniqueFd m_memory;
    Mapping m_map;
};

} // namespace media
