/*
 * Sets up the shared memory a cover arrives in, keeping a read-only view of it on this side, and
 * later turns the bytes written there into a Picture of its own.
 */
#include "media/client/coverbuffer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace media {

std::unique_ptr<CoverBuffer> CoverBuffer::make(QString *why)
{
    std::unique_ptr<CoverBuffer> buffer(new CoverBuffer);
    // Reads errno, so it has to run straight after the call that failed, before another can
    // overwrite it.
    const auto failed = [why](const char *what) {
        *why = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    };
    buffer->m_memory = UniqueFd(::memfd_create("tonekasteel-cover", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!buffer->m_memory)
        return failed("memfd_create");
    // The size comes first: once F_SEAL_GROW is on, the empty file could no longer be enlarged.
    // F_SEAL_SEAL then bars further seals, one against writing included.
    if (::ftruncate(buffer->m_memory.get(), off_t(ipc::kCoverBufferBytes)) != 0
        || ::fcntl(buffer->m_memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return failed("sealing the cover buffer");
    void *address = ::mmap(nullptr, size_t(ipc::kCoverBufferBytes), PROT_READ, MAP_SHARED, buffer->m_memory.get(), 0);
    if (address == MAP_FAILED)
        return failed("mmap");
    buffer->m_map = Mapping(address, size_t(ipc::kCoverBufferBytes));
    return buffer;
}

std::optional<Picture> CoverBuffer::take(const engine::Cover &cover) const
{
    if (cover.length < 0 || std::size_t(cover.length) > m_map.size())
        return std::nullopt; // never read past the buffer, whatever the word says
    Picture picture;
    picture.width = cover.width;
    picture.height = cover.height;
    // This constructor copies the bytes, so the picture outlives the mapping.
    picture.rgba = QByteArray(reinterpret_cast<const char *>(m_map.bytes()), cover.length);
    return picture;
}

} // namespace media
