// Starts a program and reports, in milliseconds, when a given screen pixel first shows a
// given colour: the moment the program's window has painted that point. Reads one pixel
// of the root window about every half millisecond.
//
//   tk_bench_firstpaint X Y RRGGBB TIMEOUT_MS -- PROGRAM [ARGS...]
//
// Prints the time and exits 0, or exits 1 on timeout. The program is killed either way.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s X Y RRGGBB TIMEOUT_MS -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const unsigned want = std::strtoul(argv[3], nullptr, 16);
    const int timeoutMs = std::atoi(argv[4]);

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    auto pixel = [&]() -> unsigned {
        auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, ~0u);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(c, cookie, nullptr);
        unsigned value = 0;
        if (reply && xcb_get_image_data_length(reply) >= 3) {
            const uint8_t *d = xcb_get_image_data(reply);
            value = (unsigned(d[2]) << 16) | (unsigned(d[1]) << 8) | d[0];
        }
        std::free(reply);
        return value;
    };
    if (pixel() == want) {
        std::fprintf(stderr, "the pixel already has that colour\n");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    int result = 1;
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - start).count();
        if (pixel() == want) {
            std::printf("%.1f\n", ms);
            result = 0;
            break;
        }
        if (ms > timeoutMs)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    xcb_disconnect(c);
    return result;
}
