#pragma once
// Synthesized mouse and keyboard events at the system's input level. The XTest poster moves the
// pointer and presses buttons and keys of the X server as a real device would. Key codes are Mac
// virtual key codes (the physical key); modifier flags are pressed around each key event.
//
// Where X differs: X has no pixel scrolling, only wheel clicks (buttons 4/5 vertical, 6/7
// horizontal), each of which a client turns into a step of its own (usually three lines). The
// poster adds up pixel deltas per wheel and posts one click per ScrollWheelAccumulator::PixelsPerClick
// pixels; the rest carries over to the next event.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Halyard::Platform::AV {

enum class MouseEventType : uint32_t {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
};

enum class MouseButton : uint32_t { Left = 0, Right = 1, Center = 2 };

inline constexpr int32_t ScrollEventUnitPixel = 0;

inline constexpr uint64_t EventFlagMaskShift = 0x20000;
inline constexpr uint64_t EventFlagMaskControl = 0x40000;
inline constexpr uint64_t EventFlagMaskAlternate = 0x80000;
inline constexpr uint64_t EventFlagMaskCommand = 0x100000;

class IEventPoster {
public:
    virtual ~IEventPoster() = default;
    virtual void PostMouseEvent(MouseEventType type, double x, double y, MouseButton button) = 0;
    // wheel1 is the vertical wheel (positive scrolls up), wheel2 the horizontal one (positive
    // scrolls left), read only when wheelCount is 2.
    virtual void PostScrollWheelEvent(int32_t units, int32_t wheelCount, int32_t wheel1, int32_t wheel2 = 0) = 0;
    virtual void PostKeyboardEvent(uint16_t keyCode, bool keyDown, uint64_t flags) = 0;

    static std::shared_ptr<IEventPoster> Default();
    static void SetDefault(std::shared_ptr<IEventPoster> poster);
};

// Pixel deltas of one wheel to whole X wheel clicks.
class ScrollWheelAccumulator {
public:
    // The distance the X libinput driver turns into one wheel click when it converts touchpad
    // scrolling (its ScrollPixelDistance default): the headset then scrolls as a touchpad on this
    // desktop does, a few lines for a short swipe, instead of a click (three lines) per pixel.
    static constexpr int32_t PixelsPerClick = 15;
    // A burst beyond this is dropped rather than flooding the server with clicks.
    static constexpr int32_t MaxClicksPerEvent = 64;

    // Adds a delta and returns the clicks it completes: positive up (or left), negative down (or
    // right). The remainder keeps its sign, so opposite deltas cancel.
    int32_t Add(int32_t pixels);
    int32_t Remainder() const { return static_cast<int32_t>(_pixels); }

private:
    int64_t _pixels = 0;
};

// XTest on $DISPLAY. Throws IOException when the server or XTest is missing.
std::shared_ptr<IEventPoster> CreateXTestEventPoster();

class RecordingEventPoster final : public IEventPoster {
public:
    enum class Kind { Mouse, Scroll, Key };
    struct Record {
        Kind EventKind;
        MouseEventType MouseType = MouseEventType::MouseMoved;
        double X = 0, Y = 0;
        MouseButton Button = MouseButton::Left;
        int32_t Units = 0, WheelCount = 0, Delta = 0, Delta2 = 0;
        uint16_t KeyCode = 0;
        bool KeyDown = false;
        uint64_t Flags = 0;
    };
    void PostMouseEvent(MouseEventType type, double x, double y, MouseButton button) override;
    void PostScrollWheelEvent(int32_t units, int32_t wheelCount, int32_t wheel1, int32_t wheel2 = 0) override;
    void PostKeyboardEvent(uint16_t keyCode, bool keyDown, uint64_t flags) override;
    std::vector<Record> Records() const;
    void Clear();

private:
    mutable std::mutex _mutex;
    std::vector<Record> _records;
};

}  // namespace Halyard::Platform::AV
