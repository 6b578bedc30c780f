// Draws the player's pictures and icon into a folder:  tk_artdraw <outdir>
// The results are committed under art/ and embedded from there; the build never
// redraws them, so a change here shows only after running this and committing.

#include "dibwriter.h"
#include "drawings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <functional>

namespace {

struct Output {
    const char *fileName;
    std::function<QImage()> draw;
    std::function<QByteArray(const QImage &)> encode;
    qsizetype expectedSize;
};

} // namespace

int main(int argc, char **argv)
{
    // Fonts need a GUI application, but drawing needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tk_artdraw <outdir>\n");
        return 2;
    }
    const QDir outDir(args[1]);
    if (!outDir.exists() && !QDir().mkpath(outDir.path())) {
        std::fprintf(stderr, "tk_artdraw: cannot create %s\n", qPrintable(outDir.path()));
        return 1;
    }
    if (!artwork::loadLetteringFont()) {
        std::fprintf(stderr, "tk_artdraw: DejaVu Sans not found (package fonts-dejavu-core)\n");
        return 1;
    }

    const auto indexed8 = [](const QImage &i) { return dib::encodeBmpIndexed(i, 8, dib::standard256()); };
    const auto indexed4 = [](const QImage &i) { return dib::encodeBmpIndexed(i, 4, dib::standard16()); };
    const Output outputs[] = {
        {"skin-blue.bmp", artwork::blueSkin, dib::encodeBmp24, 135054},
        {"skin-red.bmp", artwork::redSkin, dib::encodeBmp24, 135054},
        {"open.bmp", artwork::openPicture, indexed8, 6078},
        {"exit.bmp", artwork::exitPicture, indexed4, 2718},
        {"about-logo.bmp", artwork::aboutLogo, indexed8, 21078},
        {"mainicon.ico", artwork::programIcon, dib::encodeIcon4, 766},
    };

    const auto png = [](const QImage &i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        i.save(&buffer, "PNG");
        return bytes;
    };
    int failures = 0;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = outDir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "tk_artdraw: cannot write %s\n", qPrintable(file.fileName()));
            ++failures;
            return;
        }
        std::printf("%s %lld bytes\n", qPrintable(file.fileName()), qlonglong(bytes.size()));
    };
    for (const Output &out : outputs) {
        const QByteArray bytes = out.encode(out.draw());
        if (bytes.size() != out.expectedSize) {
            // An empty result means a pixel had a colour outside the file's palette.
            std::fprintf(stderr, "tk_artdraw: %s came out at %lld bytes, not %lld\n", out.fileName,
                         qlonglong(bytes.size()), qlonglong(out.expectedSize));
            ++failures;
            continue;
        }
        write(QString::fromLatin1(out.fileName), bytes);
    }

    // Pictures whose encoded size depends on the compressor, written as they come out: the
    // options window's door, and the program icon for the desktop's icon theme.
    write(QStringLiteral("door.png"), png(artwork::doorPicture()));
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 })
        write(QStringLiteral("icons/hicolor/%1x%1/apps/tonekasteel.png").arg(size), png(artwork::themeIcon(size)));
    write(QStringLiteral("icons/hicolor/scalable/apps/tonekasteel.svg"), artwork::themeIconSvg());
    return failures == 0 ? 0 : 1;
}
