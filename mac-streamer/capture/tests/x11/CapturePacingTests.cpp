/*
 * Measures how often the capture takes a picture from a display that keeps changing, for several
 * pairs of requested rate and refresh rate. MovingPattern repaints the left monitor from its own
 * thread, while the screen source factory gives the capture a CountingSource that counts pictures
 * in an atomic owned by the test. The factory is set before the session is created and cleared
 * after it is disposed. The count over about three seconds is then held against the expected rate.
 */
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <Halyard/Mac/Streamer/SystemCapture.h>
#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Platform/AV/ScreenSource.h>
#include <Halyard/Streamer/Common/AppServices.h>

#include "TestServices.h"

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;
using Halyard::Networking::AudioCodec;
using Halyard::Networking::VideoCodec;

namespace {

// Keeps the left monitor moving: a bar sweeping across it, repainted every few milliseconds.
class MovingPattern {
public:
    MovingPattern() {
        _c = xcb_connect(nullptr, nullptr);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        _window = xcb_generate_id(_c);
        // X reads the values in the order of the mask bits: a black background, then
        // override-redirect, which keeps a window manager from placing or framing the window.
        uint32_t values[] = {0, 1};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, 1920, 1080, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(_c, _window);
        _gc = xcb_generate_id(_c);
        xcb_create_gc(_c, _gc, _window, 0, nullptr);
        // Started last, because the thread uses the connection, the window and the graphics
        // context made above.
        _thread = std::thread([this] {
            for (int t = 0; !_stop; ++t) {
                // The unsigned product wraps, and its low 24 bits give a new colour at each step:
                // 0 for t = 0, 0x3779b1 for t = 1.
                uint32_t colour = static_cast<uint32_t>(t * 2654435761u) & 0xffffff;
                xcb_change_gc(_c, _gc, XCB_GC_FOREGROUND, &colour);
                // The bar moves 24 pixels a step and is back at 0 after 80 steps (80 x 24 = 1920).
                xcb_rectangle_t r{static_cast<int16_t>((t * 24) % 1920), 0, 64, 1080};
                xcb_poly_fill_rectangle(_c, _window, _gc, 1, &r);
                // Waiting for a reply sends the queued requests and holds the loop until the
                // server has handled them, so drawing cannot pile up. The reply is malloc'ed by
                // xcb and belongs to the caller.
                free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
                std::this_thread::sleep_for(4ms);
            }
        });
    }
    ~MovingPattern() {
        // The thread must have ended before the connection it draws on is closed.
        _stop = true;
        _thread.join();
        xcb_destroy_window(_c, _window);
        xcb_flush(_c);
        xcb_disconnect(_c);
    }

private:
    xcb_connection_t* _c;
    xcb_window_t _window;
    xcb_gcontext_t _gc;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Counts the pictures the capture takes from the real display.
class CountingSource final : public IScreenSource {
public:
    explicit CountingSource(std::atomic<int>& grabs) : _inner(CreateX11ScreenSource()), _grabs(grabs) {}
    PixelBufferPtr Capture(const DisplayRect& region, bool withCursor) override {
        auto p = _inner->Capture(region, withCursor);
        // A capture that returns null is no picture and is not counted.
        if (p) _grabs++;
        return p;
    }

private:
    std::shared_ptr<IScreenSource> _inner;
    std::atomic<int>& _grabs;
};

// A request above the refresh rate is expected to drop to it (72 at 60 Hz gives 60); with no
// refresh rate the request stands (30 gives 30).
struct Pacing {
    const char* name;
    int requested;
    int displayHz;  // 0: the display reports no refresh rate
    int expected;
};

}  // namespace

class CapturePacing : public ::testing::TestWithParam<Pacing> {};

TEST_P(CapturePacing, FramesArriveAtTheEstimatedRateAndNeverFaster) {
    HALYARD_NEED_SERVICE("DISPLAY");
    const auto& p = GetParam();
    std::atomic<int> grabs{0};
    IDisplaySystem::SetDefault(CreateRandrDisplaySystem());
    IScreenSource::SetFactory([&grabs] { return std::make_shared<CountingSource>(grabs); });
    auto helper = std::make_shared<VideoHelper>(IDisplaySystem::Default());
    Halyard::Streamer::Common::AppServices::VideoHelper = helper;
    // A copy, so that overwriting the frequency leaves the helper's own list as it was.
    auto monitor = *helper->GetAvailableMonitors().at(0);
    monitor.DisplayFrequency = p.displayHz;
    MovingPattern pattern;

    SystemCapture capture;
    auto session = capture.SetCaptureSession(monitor, VideoCodec::H264, AudioCodec::None, {640, 360}, p.requested);
    EXPECT_EQ(session->Video()->EstimatedFrameRate(), p.expected);
    session->StartCapture();
    // The first grab opens the display connection: count from the first picture on.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (grabs == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    int first = grabs;
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    int counted = grabs - first;
    // The sleep may last longer than 3 seconds, so the count is divided by the time that really
    // passed.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session->Dispose();
    IScreenSource::SetFactory(nullptr);
    IDisplaySystem::SetDefault(nullptr);
    Halyard::Streamer::Common::AppServices::VideoHelper = nullptr;

    // With 60 expected and exactly 3 seconds, 144 to 181 pictures pass. A capture that never
    // starts has a rate of 0 and fails the lower limit.
    double rate = counted / seconds;
    // Never faster than the estimated rate (one frame of slack for where the window starts), and on
    // a display that keeps changing no slower than 0.8 of it.
    EXPECT_LE(counted, p.expected * seconds + 1.5) << p.name << ": " << rate << " fps";
    EXPECT_GE(rate, 0.8 * p.expected) << p.name;
}

// The names become part of the test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rates, CapturePacing,
                         ::testing::Values(Pacing{"Asked72At60Hz", 72, 60, 60},
                                           Pacing{"Asked30NoRefreshRate", 30, 0, 30},
                                           Pacing{"Asked120At120Hz", 120, 120, 120}),
                         [](const auto& info) { return std::string(info.param.name); });
