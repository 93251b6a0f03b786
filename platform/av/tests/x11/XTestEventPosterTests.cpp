#include <gtest/gtest.h>

#include <Halyard/Platform/AV/EventPoster.h>

#include "../TestServices.h"
#include "../XTestWindow.h"

using namespace Halyard::Platform::AV;
using Halyard::Platform::AV::Testing::XTestWindow;
using namespace std::chrono_literals;

TEST(XTestEventPoster, ButtonsScrollAndShiftedKeysArriveAtAClient) {
    HALYARD_NEED_SERVICE("DISPLAY");
    XTestWindow window(0, 0, 3840, 1080, 0x202020);
    auto poster = CreateXTestEventPoster();
    poster->PostMouseEvent(MouseEventType::RightMouseDown, 300, 400, MouseButton::Right);
    poster->PostMouseEvent(MouseEventType::RightMouseUp, 300, 400, MouseButton::Right);
    // Pixels add up to clicks per wheel: -2 and -13 make one click down, and the horizontal
    // wheel's 30 pixels two clicks left.
    poster->PostScrollWheelEvent(ScrollEventUnitPixel, 1, -2);
    poster->PostScrollWheelEvent(ScrollEventUnitPixel, 1, -13);
    poster->PostScrollWheelEvent(ScrollEventUnitPixel, 2, 0, 30);
    poster->PostKeyboardEvent(0x00, true, EventFlagMaskShift);  // the A key
    poster->PostKeyboardEvent(0x00, false, EventFlagMaskShift);
    ASSERT_TRUE(window.WaitFor([&] { return window.TypedText() == "A"; }, 5s));
    window.Settle();
    std::vector<std::pair<uint8_t, uint8_t>> buttons;
    for (auto& r : window.Records())
        if (r.Type == XCB_BUTTON_PRESS || r.Type == XCB_BUTTON_RELEASE) {
            buttons.emplace_back(r.Type, r.Detail);
            if (r.Detail == 3) {
                EXPECT_EQ(r.X, 300);
                EXPECT_EQ(r.Y, 400);
            }
        }
    std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {XCB_BUTTON_PRESS, 3}, {XCB_BUTTON_RELEASE, 3}, {XCB_BUTTON_PRESS, 5}, {XCB_BUTTON_RELEASE, 5},
        {XCB_BUTTON_PRESS, 6}, {XCB_BUTTON_RELEASE, 6}, {XCB_BUTTON_PRESS, 6}, {XCB_BUTTON_RELEASE, 6}};
    EXPECT_EQ(buttons, expected);
}
