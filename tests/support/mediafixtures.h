#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Small media files made at test time with GStreamer's own encoders, in a temporary
// folder that goes away with the object. Paths are the file system's raw bytes, as the
// media layer takes them.
class MediaFixtures {
public:
    MediaFixtures() = default;
    ~MediaFixtures(); // removes names that QDir cannot spell, too

    QByteArray dir() const;
    bool isValid() const { return m_dir.isValid(); }
    QString lastError() const { return m_error; }

    // Encodes `seconds` of a tone (440 Hz unless told) with an encoder tail such as
    // "wavenc", "lamemp3enc ! xingmux" or "vorbisenc ! oggmux". False on failure.
    bool makeTone(const QString &name, const QString &encoder, double seconds, int frequency = 440);
    // A film of test pictures; with sound (a tone) unless soundless.
    bool makeFilm(const QString &name, double seconds, bool withSound);
    bool makePicture(const QString &name);
    // Rewrites an MP3 made by "lamemp3enc ! xingmux" (44.1 kHz) so that its frame index
    // frame declares the encoder's delay and padding as lame's own program writes them (a
    // LAME tag; xingmux writes none), for a source of `sourceSamples` samples.
    bool declareEncoderDelay(const QByteArray &name, qint64 sourceSamples);
    // A picture of one colour (0xRRGGBB) with an encoder such as "jpegenc" or "pngenc".
    bool makeCoverPicture(const QString &name, int width, int height, unsigned rgb, const QString &encoder = QStringLiteral("jpegenc"));
    // A copy of the MP3 `from` with an ID3v2.4 tag before it, as taggers write one: the
    // given title and artist, and the picture file `picture` as its front cover.
    bool withCoverTag(const QString &from, const QByteArray &to, const QString &picture, const QString &title, const QString &artist);
    // Any gst-launch-1.0 description whose last element writes to the file named `name`.
    bool launch(const QString &pipeline);

    bool writeFile(const QByteArray &name, const QByteArray &contents);
    // A copy of `from` cut to its first `bytes` bytes.
    bool truncatedCopy(const QString &from, const QByteArray &to, qint64 bytes);
    // The files one after the other in one file, as `cat` joins them (a chained Ogg).
    bool join(const QStringList &parts, const QByteArray &to);
    // Copies a file to a name given as raw bytes (any bytes but '/' and NUL).
    bool copyAs(const QString &from, const QByteArray &rawName);
    // Copies a file to any path given as raw bytes, making the folders on the way.
    bool copyToPath(const QString &from, const QByteArray &rawPath);

    QByteArray path(const QByteArray &name) const { return dir() + '/' + name; }
    QByteArray path(const QString &name) const { return path(QFile::encodeName(name)); }

private:
    QTemporaryDir m_dir;
    QString m_error;
};
