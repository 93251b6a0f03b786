/*
 * Sends a drag, wheel turns and key taps through the mouse and keyboard managers, which share one
 * poster, and checks what an X client receives. The client is a window across both monitors, so
 * the drag from x 100 to x 2500 stays inside it. Once the typed text has arrived, the recorded
 * events are compared with the exact button sequence, the drag motion and the number of shift
 * presses.
 */
#include <gtest/gtest.h>

#include <Halyard/Mac/Streamer/KeyboardInjectionManager.h>
#include <Halyard/Mac/Streamer/MouseInjectionManager.h>

#include "TestServices.h"
#include "XTestWindow.h"

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using Halyard::Kestrel::Slim::Keys;
using Halyard::Platform::AV::Testing::XTestWindow;
using namespace std::chrono_literals;

TEST(InputInjectionOnX, ClicksDragsWheelAndShiftedLettersReachAClient) {
    HALYARD_NEED_SERVICE("DISPLAY");
    XTestWindow window(0, 0, 3840, 1080, 0x101010);
    auto poster = CreateXTestEventPoster();
    MouseInjectionManager mouse(poster);
    KeyboardInjectionManager keyboard(std::make_unique<KeysToKeyCodeMapper>(), poster);

    mouse.LeftButtonDown(100, 100);
    mouse.MouseMoved(2500, 300, true, false);
    mouse.LeftButtonUp(2500, 300);
    // 30 pixels of the vertical wheel are two clicks; the horizontal wheel is not injected.
    mouse.MouseWheelMoved(0, 20);
    mouse.MouseWheelMoved(90, 10);
    keyboard.PressKeys({Keys::LeftShift});
    keyboard.TapKeys({Keys::LeftShift});  // modifiers alone post nothing
    keyboard.TapKeys({Keys::A});
    keyboard.ReleaseKeys({Keys::LeftShift});
    keyboard.TapKeys({Keys::B, Keys::Space});
    // The letters are posted last and X delivers a client's events in order, so once the text is
    // complete the earlier mouse events have arrived too.
    ASSERT_TRUE(window.WaitFor([&] { return window.TypedText() == "A b"; }, 5s)) << window.TypedText();
    window.Settle();

    std::vector<std::tuple<uint8_t, uint8_t, int, int>> buttons;
    bool dragged = false;
    for (auto& r : window.Records()) {
        if (r.Type == XCB_BUTTON_PRESS || r.Type == XCB_BUTTON_RELEASE)
            buttons.emplace_back(r.Type, r.Detail, r.X, r.Y);
        // State holds the buttons that were down just before the event, so this bit shows that the
        // move came during the drag.
        if (r.Type == XCB_MOTION_NOTIFY && r.X == 2500 && r.Y == 300 && (r.State & XCB_BUTTON_MASK_1)) dragged = true;
    }
    // X reports a wheel click as a press and release of a button, 4 being wheel up, at the place
    // where the pointer was left.
    std::vector<std::tuple<uint8_t, uint8_t, int, int>> expected = {
        {XCB_BUTTON_PRESS, 1, 100, 100},    {XCB_BUTTON_RELEASE, 1, 2500, 300}, {XCB_BUTTON_PRESS, 4, 2500, 300},
        {XCB_BUTTON_RELEASE, 4, 2500, 300}, {XCB_BUTTON_PRESS, 4, 2500, 300},   {XCB_BUTTON_RELEASE, 4, 2500, 300}};
    EXPECT_EQ(buttons, expected);
    EXPECT_TRUE(dragged);
    // Shift went down once, around the A only: no key event for the tapped modifier on its own.
    int shiftPresses = 0;
    for (auto& r : window.Records()) shiftPresses += r.Type == XCB_KEY_PRESS && r.Detail == 50;
    EXPECT_EQ(shiftPresses, 1);
}
