#include <Halyard/Platform/AV/EventPoster.h>

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "KeyCodeTable.h"
#include "XConnection.h"

namespace Halyard::Platform::AV {

namespace {

std::mutex& DefaultMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<IEventPoster>& DefaultSlot() {
    static std::shared_ptr<IEventPoster> slot;
    return slot;
}

// Fits a coordinate into the 16-bit range of the X protocol. Floor rounds towards minus infinity,
// so -0.5 becomes -1 and 10.9 becomes 10, while 40000 is clamped to 32767. NaN and infinities give
// 0, as converting NaN to an integer is undefined.
int16_t ToCoord(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int16_t>(std::clamp(std::floor(v), -32768.0, 32767.0));
}

class XTestEventPoster final : public IEventPoster {
public:
    XTestEventPoster() {
        auto ext = xcb_get_extension_data(_x.Get(), &xcb_test_id);
        // Throwing here means a constructed poster has an XTest extension to talk to.
        if (!ext || !ext->present) throw Halyard::Core::IOException("the X server has no XTest");
    }

    void PostMouseEvent(MouseEventType type, double x, double y, MouseButton button) override {
        std::lock_guard lock(_mutex);
        auto* c = _x.Get();
        // Every mouse event carries its position: move first, then press or release.
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, _x.Root(), ToCoord(x), ToCoord(y), 0);
        uint8_t xButton = button == MouseButton::Left ? 1 : button == MouseButton::Right ? 3 : 2;
        switch (type) {
            case MouseEventType::LeftMouseDown:
            case MouseEventType::RightMouseDown:
            case MouseEventType::OtherMouseDown:
                xcb_test_fake_input(c, XCB_BUTTON_PRESS, xButton, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                break;
            case MouseEventType::LeftMouseUp:
            case MouseEventType::RightMouseUp:
            case MouseEventType::OtherMouseUp:
                xcb_test_fake_input(c, XCB_BUTTON_RELEASE, xButton, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                break;
            default: break;
        }
        xcb_flush(c);
    }

    void PostScrollWheelEvent(int32_t, int32_t wheelCount, int32_t wheel1, int32_t wheel2) override {
        std::lock_guard lock(_mutex);
        Click(4, 5, _vertical.Add(wheel1));
        if (wheelCount >= 2) Click(6, 7, _horizontal.Add(wheel2));
        xcb_flush(_x.Get());
    }

    void PostKeyboardEvent(uint16_t keyCode, bool keyDown, uint64_t flags) override {
        int evdev = detail::MacKeyCodeToEvdev(keyCode);
        if (evdev < 0) return;
        std::lock_guard lock(_mutex);
        auto* c = _x.Get();
        static const std::pair<uint64_t, int> modifiers[] = {{EventFlagMaskShift, 42},
                                                             {EventFlagMaskControl, 29},
                                                             {EventFlagMaskAlternate, 56},
                                                             {EventFlagMaskCommand, 125}};
        auto key = [&](int code, bool down) {
            xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<uint8_t>(code + 8),
                                XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        };
        if (keyDown) {
            for (auto [mask, code] : modifiers)
                if (flags & mask) key(code, true);
            key(evdev, true);
        } else {
            key(evdev, false);
            for (auto [mask, code] : modifiers)
                if (flags & mask) key(code, false);
        }
        xcb_flush(c);
    }

private:
    void Click(uint8_t positive, uint8_t negative, int32_t clicks) {
        uint8_t button = clicks > 0 ? positive : negative;
        for (int32_t i = 0; i < std::abs(clicks); ++i) {
            xcb_test_fake_input(_x.Get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(_x.Get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
    }

    std::mutex _mutex;
    detail::XConnection _x;
    ScrollWheelAccumulator _vertical, _horizontal;
};

}  // namespace

int32_t ScrollWheelAccumulator::Add(int32_t pixels) {
    _pixels += pixels;
    int64_t clicks = _pixels / PixelsPerClick;  // toward zero: the remainder keeps the sign
    _pixels -= clicks * PixelsPerClick;
    return static_cast<int32_t>(std::clamp<int64_t>(clicks, -MaxClicksPerEvent, MaxClicksPerEvent));
}

std::shared_ptr<IEventPoster> CreateXTestEventPoster() { return std::make_shared<XTestEventPoster>(); }

std::shared_ptr<IEventPoster> IEventPoster::Default() {
    std::lock_guard lock(DefaultMutex());
    // If creation throws, the slot stays empty and the next call tries again.
    if (!DefaultSlot()) DefaultSlot() = CreateXTestEventPoster();
    return DefaultSlot();
}

// Passing null empties the slot, so the next Default() builds a fresh XTest poster. Callers that
// already hold the old one keep it alive.
void IEventPoster::SetDefault(std::shared_ptr<IEventPoster> poster) {
    std::lock_guard lock(DefaultMutex());
    DefaultSlot() = std::move(poster);
}

void RecordingEventPoster::PostMouseEvent(MouseEventType type, double x, double y, MouseButton button) {
    std::lock_guard lock(_mutex);
    Record r{Kind::Mouse};
    r.MouseType = type;
    r.X = x;
    r.Y = y;
    r.Button = button;
    _records.push_back(r);
}

void RecordingEventPoster::PostScrollWheelEvent(int32_t units, int32_t wheelCount, int32_t wheel1, int32_t wheel2) {
    std::lock_guard lock(_mutex);
    Record r{Kind::Scroll};
    r.Units = units;
    r.WheelCount = wheelCount;
    r.Delta = wheel1;
    r.Delta2 = wheel2;
    _records.push_back(r);
}

void RecordingEventPoster::PostKeyboardEvent(uint16_t keyCode, bool keyDown, uint64_t flags) {
    std::lock_guard lock(_mutex);
    Record r{Kind::Key};
    r.KeyCode = keyCode;
    r.KeyDown = keyDown;
    r.Flags = flags;
    _records.push_back(r);
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// posting.
std::vector<RecordingEventPoster::Record> RecordingEventPoster::Records() const {
    std::lock_guard lock(_mutex);
    return _records;
}

void RecordingEventPoster::Clear() {
    std::lock_guard lock(_mutex);
    _records.clear();
}

}  // namespace Halyard::Platform::AV
