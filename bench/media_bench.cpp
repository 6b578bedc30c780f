// Times the media layer as the player uses it.
//   bench_media open FILE [REPEATS]   time of the first open in the process, then of later opens
//   bench_media play FILE SECONDS     plays for SECONDS (or to the end), prints the CPU time used
#include "media/gst/gstmedialayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// User plus system time of the whole process, all threads together, since it started. Only the
// difference between two readings measures a stretch of work, and CPU used by child processes is
// not in it.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each pass closes what it opened before the next begins, and the clock is read before the close,
// so only open() is timed. A refused open ends the run at once.
int benchOpen(media::MediaLayer &layer, const QByteArray &file, int repeats)
{
    std::vector<double> later;
    // Runs repeats + 1 times: with 20, one first open and 20 later ones; with 0, only the first.
    for (int i = 0; i <= repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        const media::OpenResult result = layer.open(file);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (result.error != media::errors::None) {
            std::fprintf(stderr, "open refused: %s\n", qPrintable(layer.errorText(result.error).value_or("?")));
            return 1;
        }
        layer.close(result.id);
        if (i == 0)
            std::printf("first open %.1f ms\n", ms);
        else
            later.push_back(ms);
    }
    std::sort(later.begin(), later.end());
    // front() and back() need at least one value. For an even count the median is the upper middle
    // one: of 20 values, index 10.
    if (!later.empty())
        std::printf("later opens: median %.1f ms, min %.1f, max %.1f (%zu)\n", later[later.size() / 2],
            later.front(), later.back(), later.size());
    return 0;
}

int benchPlay(media::MediaLayer &layer, const QByteArray &file, int seconds)
{
    const media::OpenResult result = layer.open(file);
    if (result.error != media::errors::None) {
        std::fprintf(stderr, "open refused: %s\n", qPrintable(layer.errorText(result.error).value_or("?")));
        return 1;
    }
    QObject receiver;
    // Read after the open, so that the cost of opening stays out of the playing figure.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    layer.play(result.id, std::nullopt,
        { &receiver, [](media::DeviceId, media::NotifyResult) { QCoreApplication::quit(); } });
    // Whichever comes first, this timer or the layer's notification, ends the loop.
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double elapsed = double(wall.elapsed()) / 1000;
    // Divides by the time really spent, not the seconds asked for: 0.5 s of CPU over 25 s gives
    // 2.00 %.
    std::printf("played %.1f s, CPU %.2f s (%.2f %% of a core)\n", elapsed, cpu, 100 * cpu / elapsed);
    layer.close(result.id);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_media open FILE [REPEATS] | play FILE SECONDS\n");
        return 2;
    }
    auto layer = media::createGstMediaLayer();
    const QByteArray file = QFile::encodeName(args.at(2));
    if (args.at(1) == QLatin1String("open"))
        return benchOpen(*layer, file, args.size() > 3 ? args.at(3).toInt() : 20);
    if (args.at(1) == QLatin1String("play"))
        return benchPlay(*layer, file, args.size() > 3 ? args.at(3).toInt() : 25);
    return 2;
}
