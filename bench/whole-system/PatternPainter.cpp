// halyard-bench-pattern: keeps a screen area changing the way a busy desktop does, so the encoders
// under test have real work. A window over the area shows a detailed picture (small blocks of many
// colours, like text and icons) that scrolls sideways a few pixels every frame, with a solid square
// moving across it. The picture lives in a server pixmap; each frame is one copy on the X server,
// so the painter itself costs almost nothing.
//
// --pattern work paints what a desktop at work shows instead (WorkScene.h): scrolling text, a
// moving picture and a dragged window, each frame composed in a server pixmap and shown with one
// copy, so a grab never sees half a frame and every frame can be drawn again for a quality check.
//
//   halyard-bench-pattern [--width 1920] [--height 1080] [--fps 60] [--step 4] [--seconds N]
//                         [--pattern scroll|work]
//
// Runs until the time is up (no --seconds: until it is ended).
#include "WorkScene.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// A small deterministic generator: the same picture on every run.
struct Random {
    uint32_t state = 0x12345678u;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Puts an image into a drawable in strips small enough for a server without big requests (256 KiB
// per request).
void PutImage(xcb_connection_t* c, xcb_drawable_t target, xcb_gcontext_t gc, uint8_t depth, const uint32_t* pixels,
              int width, int height, int x, int y) {
    const int rowsPerStrip = std::max(1, 200000 / (width * 4));
    for (int row = 0; row < height; row += rowsPerStrip) {
        int rows = std::min(rowsPerStrip, height - row);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, target, gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), static_cast<int16_t>(x), static_cast<int16_t>(y + row), 0, depth,
                      static_cast<uint32_t>(rows) * width * 4,
                      reinterpret_cast<const uint8_t*>(pixels + static_cast<size_t>(row) * width));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1920, height = 1080, fps = 60, step = 4;
    double seconds = 0;
    std::string pattern = "scroll";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value for %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (a == "--width") width = std::stoi(next());
            else if (a == "--height") height = std::stoi(next());
            else if (a == "--fps") fps = std::stoi(next());
            else if (a == "--step") step = std::stoi(next());
            else if (a == "--seconds") seconds = std::stod(next());
            else if (a == "--pattern") pattern = next();
            else {
                std::fprintf(
                    stderr,
                    "usage: halyard-bench-pattern [--width W] [--height H] [--fps N] [--step PX] [--seconds S]\n"
                    "                             [--pattern scroll|work]\n");
                return 2;
            }
        } catch (const std::exception&) {
            std::fprintf(stderr, "bad value for %s\n", a.c_str());
            return 2;
        }
    }
    if (width < 16 || height < 16 || width > 8192 || height > 8192 || fps < 1 || fps > 240) {
        std::fprintf(stderr, "size or rate out of range\n");
        return 2;
    }
    if (pattern != "scroll" && pattern != "work") {
        std::fprintf(stderr, "--pattern: scroll or work\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    if (screen->root_depth != 24 && screen->root_depth != 32) {
        std::fprintf(stderr, "needs a 24-bit display\n");
        return 1;
    }

    // Override-redirect: no window manager moves it, and it is raised again every second in case
    // another window was mapped over it.
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);

    xcb_gcontext_t gc = xcb_generate_id(c);
    uint32_t gcValues[] = {screen->white_pixel, 0};
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    const uint8_t depth = screen->root_depth;
    auto newPixmap = [&](int w, int h) {
        xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, depth, pixmap, window, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        return pixmap;
    };

    std::unique_ptr<Halyard::Bench::WorkScene> scene;
    std::vector<xcb_pixmap_t> sources;
    xcb_pixmap_t picture = 0, back = 0;
    if (pattern == "work") {
        scene = std::make_unique<Halyard::Bench::WorkScene>(width, height);
        for (const auto& image : scene->Images()) {
            sources.push_back(newPixmap(image.Width, image.Height));
            PutImage(c, sources.back(), gc, depth, image.Pixels.data(), image.Width, image.Height, 0, 0);
        }
        back = newPixmap(width, height);
    } else {
        // The picture, twice as wide as the area with its second half a copy of the first, so the
        // scroll wraps without a seam.
        picture = newPixmap(2 * width, height);
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        Random random;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Light background with dark "glyphs" in rows, and coloured tiles here and there.
                uint32_t cell =
                    ((static_cast<uint32_t>(y / 18) * 977u) ^ static_cast<uint32_t>(x / 9) * 131u) * 2654435761u;
                bool tile = ((x / 240 + y / 180) % 5) == 0;
                uint32_t colour;
                if (tile) {
                    colour = (cell & 0x00ffffffu) | 0x00303030u;
                } else {
                    bool ink =
                        (cell >> 28) > 5 && (x % 9) < 7 && (y % 18) > 3 && (y % 18) < 15 && (random.Next() & 3) != 0;
                    colour = ink ? 0x00202020u + (cell & 0x00101010u) : 0x00f0f0f0u;
                }
                pixels[static_cast<size_t>(y) * width + x] = colour;
            }
        for (int half = 0; half < 2; ++half)
            PutImage(c, picture, gc, depth, pixels.data(), width, height, half * width, 0);
    }
    xcb_flush(c);

    auto period = std::chrono::nanoseconds(1'000'000'000LL / fps);
    auto start = std::chrono::steady_clock::now();
    auto next = start;
    auto lastRaise = start;
    long long frame = 0;
    const int square = std::min(width, height) / 6;
    while (!g_stop) {
        auto now = std::chrono::steady_clock::now();
        if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) break;
        if (now - lastRaise >= std::chrono::seconds(1)) {
            uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            lastRaise = now;
        }
        if (scene) {
            for (const auto& op : scene->Frame(static_cast<uint32_t>(frame))) {
                if (op.Source >= 0) {
                    xcb_copy_area(c, sources[static_cast<size_t>(op.Source)], back, gc, static_cast<int16_t>(op.Sx),
                                  static_cast<int16_t>(op.Sy), static_cast<int16_t>(op.Dx), static_cast<int16_t>(op.Dy),
                                  static_cast<uint16_t>(op.Width), static_cast<uint16_t>(op.Height));
                } else {
                    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &op.Colour);
                    xcb_rectangle_t box{static_cast<int16_t>(op.Dx), static_cast<int16_t>(op.Dy),
                                        static_cast<uint16_t>(op.Width), static_cast<uint16_t>(op.Height)};
                    xcb_poly_fill_rectangle(c, back, gc, 1, &box);
                }
            }
            xcb_copy_area(c, back, window, gc, 0, 0, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        } else {
            int offset = static_cast<int>((frame * step) % width);
            xcb_copy_area(c, picture, window, gc, static_cast<int16_t>(offset), 0, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height));
            // The square bounces along a diagonal.
            int span = width - square, rise = height - square;
            int sx = static_cast<int>((frame * 7) % (2 * span)), sy = static_cast<int>((frame * 5) % (2 * rise));
            if (sx > span) sx = 2 * span - sx;
            if (sy > rise) sy = 2 * rise - sy;
            uint32_t colour = 0x00c02040u + static_cast<uint32_t>((frame * 3) & 0xff) * 0x100u;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            xcb_rectangle_t box{static_cast<int16_t>(sx), static_cast<int16_t>(sy), static_cast<uint16_t>(square),
                                static_cast<uint16_t>(square)};
            xcb_poly_fill_rectangle(c, window, gc, 1, &box);
        }
        // A round trip keeps the painter in step with the server instead of queueing frames.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) break;
        ++frame;
        next += period;
        if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(next);
    }
    xcb_disconnect(c);
    std::printf("pattern: %lld frames painted\n", frame);
    return 0;
}
