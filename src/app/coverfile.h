#pragma once

#include "core/medialayer.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The open file's cover as the desktop's media controls take one: a PNG file named by a
// file:// URL. The player writes it itself from the pixels its engine decoded (writing a PNG
// parses nothing), into a folder of this copy's own under the user's runtime folder (else
// the cache folder) that the user alone may enter. Only the present file's cover is there:
// the one before is removed when another file opens, and the folder when the player ends.
// Nothing is kept between runs.
class CoverFile {
public:
    CoverFile() = default;
    ~CoverFile();
    CoverFile(const CoverFile &) = delete;
    CoverFile &operator=(const CoverFile &) = delete;

    // The URL of the cover of the open file `track` (the player's count of opens), written
    // the first time it is asked for; empty without a picture or where it could not be
    // written (the log says why). Another track than the last one asked for removes the
    // last one's file first.
    QString urlFor(int track, const std::optional<media::Picture> &picture);
    // No file is open: its cover goes.
    void forget();

private:
    bool makeFolder();

    QByteArray m_folder; // made at the first cover
    QByteArray m_file; // the present cover's; empty for none
    int m_track = 0; // whose it is
    bool m_failed = false; // the present track's could not be written: not tried again
    int m_written = 0;
};
