#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Halyard::Kestrel::Slim {

struct RawMouseState {
    std::uint8_t IsActive = 0;
    std::uint8_t LeftButton = 0;
    std::uint8_t MiddleButton = 0;
    std::uint8_t RightButton = 0;
    std::uint8_t ExtraButton1 = 0;
    std::uint8_t ExtraButton2 = 0;
    // Names the two bytes that float alignment would otherwise leave as padding before X at offset
    // 8.
    std::uint8_t Reserved6[2] = {};
    float X = 0.0f;
    float Y = 0.0f;
    std::int8_t HorizontalWheel = 0;
    std::int8_t VerticalWheel = 0;
    // Brings the size to 20, a multiple of the four-byte float alignment.
    std::uint8_t Reserved18[2] = {};

    bool AnyButtonDown() const { return LeftButton || MiddleButton || RightButton || ExtraButton1 || ExtraButton2; }

    // After a record is handled: wheel steps apply once, and an idle mouse goes inactive.
    void Reset() {
        // A held button keeps IsActive as it was; the position and button bytes are left alone in
        // either case.
        if (!AnyButtonDown()) IsActive = 0;
        HorizontalWheel = 0;
        VerticalWheel = 0;
    }

    std::string ToString() const;
};

static_assert(sizeof(RawMouseState) == 20);
static_assert(std::is_trivially_copyable_v<RawMouseState>);
static_assert(std::is_standard_layout_v<RawMouseState>);
static_assert(offsetof(RawMouseState, IsActive) == 0);
static_assert(offsetof(RawMouseState, LeftButton) == 1);
static_assert(offsetof(RawMouseState, MiddleButton) == 2);
static_assert(offsetof(RawMouseState, RightButton) == 3);
static_assert(offsetof(RawMouseState, ExtraButton1) == 4);
static_assert(offsetof(RawMouseState, ExtraButton2) == 5);
static_assert(offsetof(RawMouseState, X) == 8);
static_assert(offsetof(RawMouseState, Y) == 12);
static_assert(offsetof(RawMouseState, HorizontalWheel) == 16);
static_assert(offsetof(RawMouseState, VerticalWheel) == 17);

}  // namespace Halyard::Kestrel::Slim
