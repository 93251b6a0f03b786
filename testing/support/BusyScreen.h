#pragma once
// Keeps a region of the X display busy the way a video or a game does: a window at the top left
// shows a new picture of small noisy blocks every frame, which no encoder predicts from the last.
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace Halyard::Testing {

class BusyScreen {
public:
    BusyScreen(int width, int height, int fps = 60) : _width(width), _height(height) {
        _c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_c)) return;
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        _window = xcb_generate_id(_c);
        uint32_t values[] = {0, 1};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        _gc = xcb_generate_id(_c);
        xcb_create_gc(_c, _gc, _window, 0, nullptr);
        xcb_map_window(_c, _window);
        xcb_flush(_c);
        // A few distinct pictures, shown in turn: each differs wholly from the one before it.
        uint32_t seed = 0x2545f491u;
        for (auto& picture : _pictures) {
            picture.resize(static_cast<size_t>(width) * height);
            for (int by = 0; by < height; by += 4)
                for (int bx = 0; bx < width; bx += 4) {
                    seed = seed * 1664525u + 1013904223u;
                    for (int y = by; y < std::min(by + 4, height); ++y)
                        for (int x = bx; x < std::min(bx + 4, width); ++x)
                            picture[static_cast<size_t>(y) * width + x] = (seed >> 8) ^ uint32_t(x * 2 + y);
                }
        }
        _painter = std::thread([this, fps] {
            auto next = std::chrono::steady_clock::now();
            // Rows at a time: one request stays below the server's request size limit.
            const int rows = std::max(1, 200000 / _width);
            for (size_t frame = 0; !_stop; ++frame) {
                const auto& picture = _pictures[frame % _pictures.size()];
                for (int y = 0; y < _height; y += rows) {
                    int n = std::min(rows, _height - y);
                    xcb_put_image(_c, XCB_IMAGE_FORMAT_Z_PIXMAP, _window, _gc, uint16_t(_width), uint16_t(n), 0,
                                  int16_t(y), 0, 24, uint32_t(static_cast<size_t>(_width) * n * 4),
                                  reinterpret_cast<const uint8_t*>(picture.data() + static_cast<size_t>(y) * _width));
                }
                xcb_flush(_c);
                next += std::chrono::microseconds(1000000 / fps);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~BusyScreen() {
        _stop = true;
        if (_painter.joinable()) _painter.join();
        if (_c) xcb_disconnect(_c);
    }
    BusyScreen(const BusyScreen&) = delete;
    BusyScreen& operator=(const BusyScreen&) = delete;

    bool Ok() const { return _c && !xcb_connection_has_error(_c); }

private:
    int _width, _height;
    xcb_connection_t* _c = nullptr;
    xcb_window_t _window = 0;
    xcb_gcontext_t _gc = 0;
    std::array<std::vector<uint32_t>, 6> _pictures;
    std::atomic<bool> _stop{false};
    std::thread _painter;
};

}  // namespace Halyard::Testing
