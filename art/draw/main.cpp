// Draws the player's pictures and icon into a folder:  tk_artdraw <outdir>
// The results are committed under art/ and embedded from there; the build never
// redraws them, so a change here shows only after running this and committing.

#include "dibwriter.h"
#include "drawings.h"

#include <QDir>
#include <QFile>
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

    int failures = 0;
    for (const Output &out : outputs) {
        const QByteArray bytes = out.encode(out.draw());
        if (bytes.size() != out.expectedSize) {
            // An empty result means a pixel had a colour outside the file's palette.
            std::fprintf(stderr, "tk_artdraw: %s came out at %lld bytes, not %lld\n", out.fileName,
                         qlonglong(bytes.size()), qlonglong(out.expectedSize));
            ++failures;
            continue;
        }
        QFile file(outDir.filePath(QString::fromLatin1(out.fileName)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "tk_artdraw: cannot write %s\n", qPrintable(file.fileName()));
            ++failures;
            continue;
        }
        std::printf("%s %lld bytes\n", qPrintable(file.fileName()), qlonglong(bytes.size()));
    }
    return failures == 0 ? 0 : 1;
}
