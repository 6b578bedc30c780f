// What the engine's confinement costs: the engine's start-up, opens and playing, done as the
// engine does them (GStreamer started, then shut in, then files opened from descriptors),
// with or without the confinement.
//   bench_confinement plain|confined FILE OPENS SECONDS
// prints "start <ms>", "confine <ms>", "first-open <ms>", "later-opens <median ms>" and
// "cpu <percent of a core>" (from /proc/self/task/*/schedstat while FILE plays SECONDS).
#include "engine/confinement.h"
#include "media/gst/gstmedialayer.h"
#include "media/gst/gstsetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Nanoseconds on the processor of every thread this process has now.
double cpuNs()
{
    double total = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toDouble();
    }
    return total;
}

// The engine gets a descriptor of its own with each open, as this copy of the one opened
// before the confinement (which would refuse the path itself).
media::OpenResult openAsTheEngine(media::GstMediaLayer &layer, int file, const QByteArray &path)
{
    return layer.openDescriptor(::fcntl(file, F_DUPFD_CLOEXEC, 0), path);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "confined") != 0)) {
        std::fprintf(stderr, "usage: %s plain|confined FILE OPENS SECONDS\n", argv[0]);
        return 2;
    }
    const bool confined = std::strcmp(argv[1], "confined") == 0;
    const QByteArray path = argv[2];
    const int opens = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);

    const int file = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        std::perror(path.constData());
        return 1;
    }
    const Clock::time_point started = Clock::now();
    QCoreApplication app(argc, argv);
    media::gst::ensureInitialised();
    const Clock::time_point shutIn = Clock::now();
    if (confined) {
        const engine::Confinement confinement = engine::confine();
        for (const QString &off : confinement.missing)
            std::fprintf(stderr, "%s\n", qPrintable(off));
    }
    const double confineMs = msSince(shutIn);
    std::printf("start %.2f\nconfine %.3f\n", msSince(started), confineMs);

    auto layer = media::createGstMediaLayer();
    Clock::time_point from = Clock::now();
    media::OpenResult result = openAsTheEngine(*layer, file, path);
    if (result.error != media::errors::None) {
        std::fprintf(stderr, "open refused: %d\n", result.error);
        return 1;
    }
    std::printf("first-open %.2f\n", msSince(from));
    layer->close(result.id);
    std::vector<double> later;
    for (int i = 0; i < opens; ++i) {
        from = Clock::now();
        result = openAsTheEngine(*layer, file, path);
        later.push_back(msSince(from));
        layer->close(result.id);
    }
    std::sort(later.begin(), later.end());
    if (!later.empty())
        std::printf("later-opens %.2f\n", later[later.size() / 2]);

    result = openAsTheEngine(*layer, file, path);
    layer->play(result.id, std::nullopt, {});
    const double before = cpuNs();
    const Clock::time_point playing = Clock::now();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double used = cpuNs() - before;
    std::printf("cpu %.3f\n", 100.0 * used / (msSince(playing) * 1e6));
    std::fflush(stdout);
    ::_exit(0);
}
