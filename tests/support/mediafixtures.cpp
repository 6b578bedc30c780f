/*
 * Makes small sound, film and picture files in a temporary folder, and alters or copies them for
 * tests. The encoding methods only build a pipeline description and pass it to launch(), which
 * runs gst-launch-1.0 inside that folder, so plain file names land there. The others work on the
 * bytes of files that already exist, so a source must be made before it is tagged, cut, joined or
 * copied. Methods report failure by returning false, and several also leave a text in m_error. The
 * destructor removes the folder with all its contents.
 */
#include "support/mediafixtures.h"

#include <QFile>
#include <QtEndian>
#include <QProcess>

#include <cstdint>
#include <filesystem>
#include <fstream>

MediaFixtures::~MediaFixtures()
{
    if (!m_dir.isValid())
        return;
    // The error_code overload keeps remove_all() from throwing out of a destructor. This body runs
    // before m_dir is destroyed, so the folder's path is still known.
    std::error_code error;
    std::filesystem::remove_all(std::string(dir().constData()), error);
}

QByteArray MediaFixtures::dir() const
{
    return QFile::encodeName(m_dir.path());
}

// Blocks for up to a minute. A program that cannot start, runs too long, crashes or returns a
// nonzero code counts as failure, and its merged output goes into m_error. No shell is involved:
// splitCommand() splits at spaces, so a name with a space needs quotes in the description.
bool MediaFixtures::launch(const QString &pipeline)
{
    QProcess gst;
    gst.setWorkingDirectory(m_dir.path());
    gst.setProcessChannelMode(QProcess::MergedChannels);
    gst.start(QStringLiteral("gst-launch-1.0"), QStringList { QStringLiteral("-q") } + QProcess::splitCommand(pipeline));
    if (!gst.waitForFinished(60000) || gst.exitStatus() != QProcess::NormalExit || gst.exitCode() != 0) {
        m_error = pipeline + QStringLiteral(": ") + QString::fromLocal8Bit(gst.readAll());
        return false;
    }
    return true;
}

bool MediaFixtures::makeTone(const QString &name, const QString &encoder, double seconds, int frequency)
{
    // Buffers of a tenth of a second, so the length comes out exact.
    const int buffers = qRound(seconds * 10);
    // 4410 samples at 44100 Hz last 0.1 s, so 2.5 seconds become 25 buffers, or 110250 samples.
    // Lengths are rounded to the nearest tenth.
    return launch(QStringLiteral("audiotestsrc wave=sine freq=%1 volume=0.5 samplesperbuffer=4410 num-buffers=%2 ! "
                                 "audio/x-raw,rate=44100,channels=2 ! audioconvert ! %3 ! filesink location=%4")
                      .arg(frequency)
                      .arg(buffers)
                      .arg(encoder, name));
}

bool MediaFixtures::makeFilm(const QString &name, double seconds, bool withSound)
{
    const int frames = qRound(seconds * 10);
    QString pipeline = QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,width=64,height=48,framerate=10/1 ! "
                                      "vp8enc deadline=1 ! webmmux name=mux ! filesink location=%2")
                           .arg(frames)
                           .arg(name);
    // The sound branch joins the muxer by its name, "mux.". At ten frames a second, one sound
    // buffer lasts as long as one frame, so two seconds give 20 of each and both streams end
    // together.
    if (withSound)
        pipeline += QStringLiteral(" audiotestsrc freq=440 samplesperbuffer=4410 num-buffers=%1 ! "
                                   "audio/x-raw,rate=44100 ! audioconvert ! vorbisenc ! mux.")
                        .arg(qRound(seconds * 10));
    return launch(pipeline);
}

bool MediaFixtures::makePicture(const QString &name)
{
    return launch(QStringLiteral("videotestsrc num-buffers=1 ! video/x-raw,width=32,height=32 ! pngenc ! "
                                 "filesink location=%1")
                      .arg(name));
}

bool MediaFixtures::makeCoverPicture(const QString &name, int width, int height, unsigned rgb, const QString &encoder)
{
    // The colour is padded to six hex digits behind an opaque alpha byte: 0x0000ff becomes
    // 0xff0000ff, where without padding it would shrink to 0xffff.
    return launch(QStringLiteral("videotestsrc num-buffers=1 pattern=solid-color foreground-color=0xff%1 ! "
                                 "video/x-raw,width=%2,height=%3 ! videoconvert ! %4 ! filesink location=%5")
                      .arg(rgb, 6, 16, QLatin1Char('0'))
                      .arg(width)
                      .arg(height)
                      .arg(encoder, name));
}

namespace {

// Writes a size as four bytes of seven bits each, highest first, leaving every top bit clear as
// ID3v2.4 requires. For example, 300 becomes 0, 0, 2, 44, since 2 * 128 + 44 = 300. Only 28 bits
// fit.
QByteArray syncsafe(qsizetype n)
{
    QByteArray out;
    for (int shift = 21; shift >= 0; shift -= 7)
        out.append(char((n >> shift) & 0x7f));
    return out;
}

// The size counts the body alone, not the ten-byte frame header; the two zero bytes are the flags.
QByteArray id3Frame(const char *id, const QByteArray &body)
{
    return QByteArray(id) + syncsafe(body.size()) + QByteArray(2, '\0') + body;
}

} // namespace

bool MediaFixtures::withCoverTag(const QString &from, const QByteArray &to, const QString &picture, const QString &title, const QString &artist)
{
    QFile sound(m_dir.filePath(from));
    QFile cover(m_dir.filePath(picture));
    if (!sound.open(QIODevice::ReadOnly) || !cover.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1 or %2").arg(from, picture);
        return false;
    }
    const QByteArray mime = picture.endsWith(QLatin1String(".png")) ? "image/png" : "image/jpeg";
    // Text in UTF-8 (encoding 3); the picture: its MIME type, a front cover (3), no description.
    const QByteArray frames = id3Frame("TIT2", '\x03' + title.toUtf8()) + id3Frame("TPE1", '\x03' + artist.toUtf8())
        + id3Frame("APIC", '\x03' + mime + '\0' + '\x03' + '\0' + cover.readAll());
    // The length 6 is given because the literal contains zero bytes, at which a plain C string
    // would end. The tag size that follows leaves out the tag's own ten-byte header.
    return writeFile(to, QByteArray("ID3\x04\0\0", 6) + syncsafe(frames.size()) + frames + sound.readAll());
}

bool MediaFixtures::writeFile(const QByteArray &name, const QByteArray &contents)
{
    std::ofstream out(std::string(path(name).constData()), std::ios::binary);
    out.write(contents.constData(), contents.size());
    return bool(out);
}

bool MediaFixtures::truncatedCopy(const QString &from, const QByteArray &to, qint64 bytes)
{
    QFile in(QString::fromLocal8Bit(path(from)));
    if (!in.open(QIODevice::ReadOnly))
        return false;
    return writeFile(to, in.read(bytes));
}

// Replaces the first frame, which holds the index, with a larger one that also has room for the
// tag, then writes the file back in place. Nothing is written until all checks have passed, so a
// refused file stays as it was.
bool MediaFixtures::declareEncoderDelay(const QByteArray &name, qint64 sourceSamples)
{
    QFile file(QString::fromLocal8Bit(path(name)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray mp3 = file.readAll();
    file.close();
    // The encoder's delay at 44.1 kHz (lame_get_encoder_delay), and MPEG-1 layer III's frame.
    constexpr qint64 kDelay = 576;
    constexpr qint64 kFrameSamples = 1152;
    constexpr int kKbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    const auto byteAt = [&mp3](qsizetype at) { return std::uint8_t(mp3.at(at)); };
    // The mask on the second byte ignores the CRC bit. Bitrate indexes 0 and 15 are refused
    // because they name no fixed rate, which also keeps the lookup inside kKbps.
    if (mp3.size() < 4 || byteAt(0) != 0xff || (byteAt(1) & 0xfe) != 0xfa || (byteAt(2) >> 4) == 0
        || (byteAt(2) >> 4) == 15 || ((byteAt(2) >> 2) & 3) != 0) {
        m_error = QStringLiteral("%1: not a 44.1 kHz MPEG-1 layer III file").arg(QString::fromLocal8Bit(name));
        return false;
    }
    const qsizetype frameBytes = 144 * kKbps[byteAt(2) >> 4] * 1000 / 44100 + ((byteAt(2) >> 1) & 1);
    const qsizetype xing = mp3.indexOf("Xing");
    // The index's fields: the flags, the frames, the bytes and the table of a hundred.
    constexpr qsizetype kXingBytes = 4 + 4 + 4 + 4 + 100;
    // The index must lie wholly inside the first frame and have exactly the frames, bytes and
    // table fields present, since the offsets used below depend on that layout.
    if (xing < 0 || xing + kXingBytes > frameBytes || (mp3.at(xing + 7) & 0x0f) != 7) {
        m_error = QStringLiteral("%1: no frame index").arg(QString::fromLocal8Bit(name));
        return false;
    }
    // The same frame at 128 kbit/s has room for the tag after the index.
    QByteArray frame(144 * 128 * 1000 / 44100, '\0');
    frame[0] = char(0xff);
    frame[1] = mp3.at(1);
    // Index 9 is 128 kbit/s. The mask clears the padding bit, because the new frame is exactly 417
    // bytes long.
    frame[2] = char((9 << 4) | (byteAt(2) & 0x0d));
    frame[3] = mp3.at(3);
    frame.replace(xing, kXingBytes, mp3.mid(xing, kXingBytes));
    QByteArray rest = mp3.mid(frameBytes);
    // lame counts the sound's frames, not the index's own (xingmux counts that too).
    const qint64 frames = qFromBigEndian<quint32>(mp3.constData() + xing + 8) - 1;
    // What the last frames hold beyond the delay and the source is padding. With 40 frames and
    // 44100 samples it is 46080 - 576 - 44100 = 1404, and it has to fit in twelve bits.
    const qint64 padding = frames * kFrameSamples - kDelay - sourceSamples;
    if (padding < 0 || padding > 0xfff) {
        m_error = QStringLiteral("%1: %2 frames do not hold %3 samples").arg(QString::fromLocal8Bit(name)).arg(frames).arg(sourceSamples);
        return false;
    }
    qToBigEndian<quint32>(quint32(frames), frame.data() + xing + 8);
    qToBigEndian<quint32>(quint32(frame.size() + rest.size()), frame.data() + xing + 12);
    // The tag: the encoder's name and version, eleven bytes of what the encoder chose, then
    // the delay and the padding in twelve bits each.
    const qsizetype tag = xing + kXingBytes;
    frame.replace(tag, 9, "LAME3.100");
    // A delay of 576 (0x240) and a padding of 1404 (0x57c) are packed as the bytes 24 05 7c.
    frame[tag + 21] = char(kDelay >> 4);
    frame[tag + 22] = char(((kDelay & 0xf) << 4) | (padding >> 8));
    frame[tag + 23] = char(padding & 0xff);
    return writeFile(name, frame + rest);
}

// All parts are read before anything is written, so an unreadable part leaves the target
// untouched, and the target may itself be one of the parts.
bool MediaFixtures::join(const QStringList &parts, const QByteArray &to)
{
    QByteArray joined;
    for (const QString &part : parts) {
        QFile in(QString::fromLocal8Bit(path(part)));
        if (!in.open(QIODevice::ReadOnly)) {
            m_error = part + QStringLiteral(": ") + in.errorString();
            return false;
        }
        joined += in.readAll();
    }
    return writeFile(to, joined);
}

// The path is used as given, not placed under dir(), so a copy made outside the temporary folder
// is not removed with it. An existing file is overwritten.
bool MediaFixtures::copyToPath(const QString &from, const QByteArray &rawPath)
{
    const std::filesystem::path target(std::string(rawPath.constData()));
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error)
        return false;
    std::filesystem::copy_file(std::string(path(from).constData()), target,
        std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

bool MediaFixtures::copyAs(const QString &from, const QByteArray &rawName)
{
    // std::filesystem takes the bytes as they are, where QString would insist on UTF-8.
    std::error_code error;
    std::filesystem::copy_file(std::string(path(from).constData()), std::string(path(rawName).constData()),
        std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}
