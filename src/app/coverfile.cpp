#include "app/coverfile.h"

#include "app/mediacontrolslog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString urlOf(const QByteArray &file)
{
    return QUrl::fromLocalFile(QFile::decodeName(file)).toString(QUrl::FullyEncoded);
}

// The runtime folder is the user's own and emptied at logout; the cache folder serves a
// session without one.
QByteArray baseFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/'))
        return runtime;
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (cache.startsWith('/'))
        return cache;
    return QFile::encodeName(QDir::homePath()) + "/.cache";
}

} // namespace

CoverFile::~CoverFile()
{
    forget();
    if (!m_folder.isEmpty())
        ::rmdir(m_folder.constData());
}

bool CoverFile::makeFolder()
{
    if (!m_folder.isEmpty())
        return true;
    const QByteArray base = baseFolder();
    const QByteArray folder = base + "/tonekasteel-" + QByteArray::number(QCoreApplication::applicationPid());
    ::mkdir(base.constData(), 0700); // the cache folder may not be there yet
    // A folder of this pid's that an earlier copy left behind (it did not end) is taken
    // over only when it is the user's own and only the user may enter it.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcMediaControls).noquote() << "no folder for covers:" << QFile::decodeName(folder) << systemError();
        return false;
    }
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 0077) != 0) {
        qCWarning(lcMediaControls).noquote() << "no covers:" << QFile::decodeName(folder) << "is not a folder of this user's own";
        return false;
    }
    m_folder = folder;
    return true;
}

QString CoverFile::urlFor(int track, const std::optional<media::Picture> &picture)
{
    if (track != m_track) {
        forget();
        m_track = track;
    }
    if (!picture || picture->width <= 0 || picture->height <= 0
        || picture->rgba.size() != qsizetype(picture->width) * picture->height * 4)
        return {};
    if (!m_file.isEmpty())
        return urlOf(m_file);
    if (m_failed || !makeFolder())
        return {};
    // A name of its own for each cover: an applet that kept the last URL never shows the
    // wrong picture under it.
    const QByteArray name = m_folder + "/cover-" + QByteArray::number(++m_written) + ".png";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qCWarning(lcMediaControls).noquote() << "the cover could not be written to" << QFile::decodeName(name) << systemError();
        m_failed = true;
        return {};
    }
    const QImage image(reinterpret_cast<const uchar *>(picture->rgba.constData()), picture->width, picture->height,
        picture->width * 4, QImage::Format_RGBA8888);
    QFile file;
    bool written = false;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        written = image.save(&file, "PNG") && file.flush();
        file.close();
    } else {
        ::close(fd);
    }
    if (!written) {
        qCWarning(lcMediaControls).noquote() << "the cover could not be written to" << QFile::decodeName(name);
        ::unlink(name.constData());
        m_failed = true;
        return {};
    }
    m_file = name;
    return urlOf(m_file);
}

void CoverFile::forget()
{
    if (!m_file.isEmpty())
        ::unlink(m_file.constData());
    m_file.clear();
    m_failed = false;
    m_track = 0;
}
