#include "support/mediafixtures.h"

#include <QFile>
#include <QProcess>

#include <filesystem>
#include <fstream>

MediaFixtures::~MediaFixtures()
{
    if (!m_dir.isValid())
        return;
    std::error_code error;
    std::filesystem::remove_all(std::string(dir().constData()), error);
}

QByteArray MediaFixtures::dir() const
{
    return QFile::encodeName(m_dir.path());
}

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
