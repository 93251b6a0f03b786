#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Platform/AV/DisplaySystem.h>
#include <Halyard/Platform/AV/EventPoster.h>
#include <Halyard/Platform/AV/ScreenSource.h>

#include "../TestServices.h"
#include "../XTestWindow.h"

using namespace Halyard::Platform::AV;
using Halyard::Platform::AV::Testing::XTestWindow;
using namespace std::chrono_literals;

namespace {
// Colours are given in memory order, blue first, and the fourth byte is ignored. Each comparison
// adds 0 or 1, so a full monitor yields 2073600.
int CountPixels(const PixelBuffer& p, uint8_t b, uint8_t g, uint8_t r) {
    int n = 0;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x) {
            const uint8_t* px = p.Row(y) + x * 4;
            n += px[0] == b && px[1] == g && px[2] == r;
        }
    return n;
}
}  // namespace

TEST(RandrDisplaySystem, ListsBothMonitorsWithBoundsAndNoProductInformationOnXvfb) {
    HALYARD_NEED_SERVICE("DISPLAY");
    auto displays = CreateRandrDisplaySystem();
    std::vector<DisplayID> ids;
    ASSERT_EQ(displays->GetActiveDisplayList(64, &ids), 0);
    ASSERT_EQ(ids.size(), 2u);
    auto left = displays->Bounds(ids[0]), right = displays->Bounds(ids[1]);
    EXPECT_EQ(left.X, 0);
    EXPECT_EQ(left.Width, 1920);
    EXPECT_EQ(right.X, 1920);
    EXPECT_EQ(right.Height, 1080);
    EXPECT_EQ(displays->PixelsWide(ids[1]), 1920u);
    EXPECT_EQ(displays->MainDisplayID(), ids[0]);
    EXPECT_EQ(displays->VendorNumber(ids[0]), 0u);
    std::vector<DisplayService> services;
    // Finding no service is a success with an empty list, not an error.
    EXPECT_EQ(displays->GetDisplayServices(&services), 0);
    EXPECT_TRUE(services.empty());
    // The second monitor is a plain region without an output, so it has no mode.
    EXPECT_EQ(displays->CopyDisplayMode(ids[1]), nullptr);
    ASSERT_NE(displays->CopyDisplayMode(ids[0]), nullptr);
    // Emptied so that the size checked next comes from the limited call, which must stop at one of
    // the two monitors.
    ids.clear();
    ASSERT_EQ(displays->GetActiveDisplayList(1, &ids), 0);
    EXPECT_EQ(ids.size(), 1u);
}

TEST(RandrDisplaySystem, SwitchesModesBackAndForthAndNotifiesTheChange) {
    HALYARD_NEED_SERVICE("DISPLAY");
    auto displays = CreateRandrDisplaySystem();
    // Atomic because the notification may come from another thread. Declared before the
    // subscription, it is also destroyed after it.
    std::atomic<int> changes{0};
    auto sub = displays->DisplayConfigurationChanged().Subscribe([&] { changes++; });
    std::vector<DisplayID> ids;
    ASSERT_EQ(displays->GetActiveDisplayList(64, &ids), 0);
    auto original = displays->CopyDisplayMode(ids[0]);
    ASSERT_TRUE(original);
    DisplayModePtr small;
    for (auto& m : displays->CopyAllDisplayModes(ids[0]))
        if (m->Width == 1280 && m->Height == 720) small = m;
    ASSERT_TRUE(small) << "the test display offers 1280x720_60";
    EXPECT_NEAR(small->RefreshRate, 60.0, 0.5);
    ASSERT_EQ(displays->SetDisplayMode(ids[0], small), 0);
    EXPECT_EQ(displays->CopyDisplayMode(ids[0])->ModeID, small->ModeID);
    // Other tests expect the full 1920 x 1080 layout, so the original mode has to return.
    ASSERT_EQ(displays->SetDisplayMode(ids[0], original), 0);
    EXPECT_EQ(displays->CopyDisplayMode(ids[0])->ModeID, original->ModeID);
    // Notification may lag behind the switch; this waits up to 2 s and ends at the first change.
    for (int i = 0; i < 200 && changes == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(changes, 0);
    EXPECT_NE(displays->SetDisplayMode(ids[1], small), 0);  // no output behind it
}

TEST(X11ScreenSource, CapturesTheSecondMonitorOnlyAndDrawsTheCursorOnRequest) {
    HALYARD_NEED_SERVICE("DISPLAY");
    XTestWindow paint(1920, 0, 1920, 1080, 0x3366cc);
    XTestWindow other(0, 0, 1920, 1080, 0x000000);
    auto poster = CreateXTestEventPoster();
    poster->PostMouseEvent(MouseEventType::MouseMoved, 100, 100, MouseButton::Left);  // off the second monitor
    paint.Settle(100ms);
    auto source = CreateX11ScreenSource();
    auto right = source->Capture({1920, 0, 1920, 1080}, false);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->Width(), 1920);
    EXPECT_EQ(right->Height(), 1080);
    EXPECT_EQ(CountPixels(*right, 0xcc, 0x66, 0x33), 1920 * 1080);

    // A region running off the screen is cut to it; one wholly off gives nothing.
    auto cut = source->Capture({3000, 500, 2000, 2000}, false);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Width(), 840);
    EXPECT_EQ(cut->Height(), 580);
    EXPECT_EQ(source->Capture({5000, 0, 100, 100}, false), nullptr);

    poster->PostMouseEvent(MouseEventType::MouseMoved, 2500, 500, MouseButton::Left);
    paint.Settle(100ms);
    auto with = source->Capture({1920, 0, 1920, 1080}, true);
    // The server moves the pointer in its own time; on a loaded machine give it a few seconds.
    for (int i = 0; i < 30 && with && CountPixels(*with, 0xcc, 0x66, 0x33) == 1920 * 1080; ++i) {
        paint.Settle(100ms);
        with = source->Capture({1920, 0, 1920, 1080}, true);
    }
    auto without = source->Capture({1920, 0, 1920, 1080}, false);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(CountPixels(*without, 0xcc, 0x66, 0x33), 1920 * 1080);
    EXPECT_LT(CountPixels(*with, 0xcc, 0x66, 0x33), 1920 * 1080);
}

TEST(X11ScreenSource, PicturesReuseTheirSharedMemoryAndACallerKeepingManyStillGetsWholeOnes) {
    HALYARD_NEED_SERVICE("DISPLAY");
    XTestWindow paint(0, 0, 1920, 1080, 0x804020);
    paint.Settle(100ms);
    auto source = CreateX11ScreenSource();
    std::set<const uint8_t*> seen;
    for (int i = 0; i < 20; ++i) {
        auto p = source->Capture({0, 0, 1920, 1080}, false);
        ASSERT_TRUE(p);
        seen.insert(p->Data());
    }
    EXPECT_LE(seen.size(), 2u) << "a picture let go of is written into again";
    std::vector<PixelBufferPtr> kept;
    for (int i = 0; i < 12; ++i) kept.push_back(source->Capture({0, 0, 1920, 1080}, false));
    std::set<const uint8_t*> distinct;
    for (auto& p : kept) {
        ASSERT_TRUE(p);
        distinct.insert(p->Data());
        EXPECT_EQ(CountPixels(*p, 0x20, 0x40, 0x80), 1920 * 1080);
    }
    EXPECT_EQ(distinct.size(), kept.size()) << "no picture still held is overwritten";
    source.reset();  // pictures outlive their source
    EXPECT_EQ(CountPixels(*kept.front(), 0x20, 0x40, 0x80), 1920 * 1080);
}

// Pictures come back before the server has written them; every one is finished, with the whole
// screen in it, also when the source goes at once.
TEST(X11ScreenSource, PicturesHandedOutUnfinishedAreCompleteEvenWhenTheSourceGoesAtOnce) {
    HALYARD_NEED_SERVICE("DISPLAY");
    XTestWindow paint(0, 0, 1920, 1080, 0x10a0f0);
    paint.Settle(100ms);
    auto source = CreateX11ScreenSource();
    std::vector<PixelBufferPtr> pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(source->Capture({0, 0, 1920, 1080}, false));
    source.reset();
    for (auto& p : pictures) {
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->HandedOutUnfinished());
        ASSERT_TRUE(p->WaitForRows(p->Height()));
        EXPECT_GT(p->CompletedAt(), 0);
        EXPECT_EQ(CountPixels(*p, 0xf0, 0xa0, 0x10), 1920 * 1080);
    }
}

namespace {
// Reads one byte of each page, as the encoder reads the whole picture.
void Touch(const PixelBuffer& p) {
    const volatile uint8_t* data = p.Data();
    for (size_t at = 0; at < p.Size(); at += 4096) (void)data[at];
}

// The shared memory this process has mapped and touched, from its status.
long ShmemKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "RssShmem:") {
            status >> value;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return value;
}
}  // namespace

// Segments a burst left over go once they have stayed unused for a while: a 1080p picture costs
// 8 MB of resident memory for each one kept.
TEST(X11ScreenSource, SegmentsABurstLeftOverAreGivenBackAfterAWhile) {
    HALYARD_NEED_SERVICE("DISPLAY");
    XTestWindow paint(0, 0, 1920, 1080, 0x204060);
    paint.Settle(100ms);
    auto source = CreateX11ScreenSource();
    const long picture = 1920L * 1080 * 4 / 1024;
    {
        std::vector<PixelBufferPtr> burst;
        for (int i = 0; i < 4; ++i) burst.push_back(source->Capture({0, 0, 1920, 1080}, false));
        for (auto& p : burst) {
            ASSERT_TRUE(p && p->WaitForRows(p->Height()));
            Touch(*p);
        }
    }
    EXPECT_GE(ShmemKiB(), 4 * picture - 1024);
    // One picture at a time for a little longer than a segment may stay unused.
    auto until = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i) {
        auto p = source->Capture({0, 0, 1920, 1080}, false);
        ASSERT_TRUE(p && p->WaitForRows(p->Height()));
        Touch(*p);
        std::this_thread::sleep_for(16ms);
    }
    EXPECT_LE(ShmemKiB(), 2 * picture + 1024) << "at most the one in use and one spare stay";
}
