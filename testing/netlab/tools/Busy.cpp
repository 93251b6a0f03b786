// halyard-netlab-busy: keeps the top left of the display busy (a new picture of small noisy blocks
// every frame, as a video or a game shows), so the encoder has more to send than a slow link takes.
//
//   halyard-netlab-busy [--width 960] [--height 540] [--fps 60]
//
// Runs until it is ended.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "BusyScreen.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    int width = 960, height = 540, fps = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::stoi(argv[i + 1]);
        if (a == "--width") width = v;
        else if (a == "--height") height = v;
        else if (a == "--fps") fps = v;
    }
    if (width <= 0 || height <= 0 || fps <= 0 || width > 8192 || height > 8192 || fps > 1000) {
        std::fprintf(stderr, "usage: halyard-netlab-busy [--width N] [--height N] [--fps N]\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    Halyard::Testing::BusyScreen busy(width, height, fps);
    if (!busy.Ok()) {
        std::fprintf(stderr, "halyard-netlab-busy: no display\n");
        return 1;
    }
    std::printf("busy %dx%d at %d fps\n", width, height, fps);
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
