#include <Halyard/Kestrel/Slim/RawControllerState.h>
#include <Halyard/Kestrel/Slim/RawGamepadState.h>
#include <Halyard/Kestrel/Slim/RawKeyboardState.h>
#include <Halyard/Kestrel/Slim/RawMouseState.h>
#include <Halyard/Kestrel/Slim/RawPointerState.h>
#include <Halyard/Kestrel/Slim/RawRecord.h>
#include <Kestrel/VR/RenderPoseV2.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace Halyard::Kestrel::Slim;
using Kestrel::VR::RenderPose;
using Kestrel::VR::RenderPoseV2;

namespace {

// Positions after the listed values stay zero because the array is value-initialised. The list
// must not hold more than N values, as the index is not checked.
template <std::size_t N>
std::array<std::byte, N> Bytes(std::initializer_list<int> values) {
    std::array<std::byte, N> out{};
    std::size_t i = 0;
    for (int v : values) out[i++] = static_cast<std::byte>(v);
    return out;
}

// Comparing the whole image also covers reserved bytes that no field check reads. The
// static_assert ties N to the record size, so an image of the wrong length fails to compile.
template <class T, std::size_t N>
void ExpectRoundTrip(const std::array<std::byte, N>& wire) {
    static_assert(sizeof(T) == N);
    T value = FromRawBytes<T>(wire);
    std::array<std::byte, N> back{};
    ToRawBytes(value, std::span<std::byte>(back));
    EXPECT_EQ(0, std::memcmp(back.data(), wire.data(), N));
}

// Copying with memcpy needs no alignment, but four bytes must be available at the target.
void PutFloat(std::byte* at, float f) { std::memcpy(at, &f, 4); }

}  // namespace

TEST(RawRecords, MouseImageMatchesWireLayout) {
    // The two zeros at offsets 6 and 7 fill the gap between the six flags and the first float at
    // offset 8.
    auto wire = Bytes<20>({1, 1, 0, 1, 0, 1, 0, 0});
    PutFloat(&wire[8], 12.5f);
    PutFloat(&wire[12], -3.25f);
    // As a signed byte 0xFE is 254 - 256 = -2; an unsigned wheel field would read 254 and fail
    // below.
    wire[16] = std::byte{0xFE};  // -2
    wire[17] = std::byte{0x03};
    auto m = FromRawBytes<RawMouseState>(wire);
    EXPECT_EQ(1, m.IsActive);
    EXPECT_EQ(1, m.LeftButton);
    EXPECT_EQ(0, m.MiddleButton);
    EXPECT_EQ(1, m.RightButton);
    EXPECT_EQ(0, m.ExtraButton1);
    EXPECT_EQ(1, m.ExtraButton2);
    EXPECT_EQ(12.5f, m.X);
    EXPECT_EQ(-3.25f, m.Y);
    EXPECT_EQ(-2, m.HorizontalWheel);
    EXPECT_EQ(3, m.VerticalWheel);
    ExpectRoundTrip<RawMouseState>(wire);
}

TEST(RawRecords, PointerImageMatchesWireLayout) {
    // X = -2 (FE FF), Y = 0x1234 little-endian.
    auto wire = Bytes<10>({1, 9, 1, 0, 1, 7, 0xFE, 0xFF, 0x34, 0x12});
    // The 9 at offset 1 and the 7 at offset 5 belong to none of the fields checked here, so only
    // the round trip proves that they survive.
    auto p = FromRawBytes<RawPointerState>(wire);
    EXPECT_EQ(1, p.IsActive);
    EXPECT_EQ(1, p.LeftButton);
    EXPECT_EQ(0, p.RightButton);
    EXPECT_EQ(1, p.MiddleButton);
    EXPECT_EQ(-2, p.X);
    EXPECT_EQ(0x1234, p.Y);
    ExpectRoundTrip<RawPointerState>(wire);
}

TEST(RawRecords, KeyboardImageMatchesWireLayout) {
    // An entry is two bytes, key then state. Offsets 6 and 7 are therefore entry 3 (65, 3), and
    // offsets 8 and 9 are entry 4 (16, 1).
    auto wire = Bytes<16>({0, 0, 0, 0, 0, 0, 65, 3, 16, 1});
    auto k = FromRawBytes<RawKeyboardState>(wire);
    EXPECT_EQ(Keys::A, k.Entries[3].Key);
    EXPECT_EQ(3, k.Entries[3].State);
    EXPECT_EQ(Keys::Shift, k.Entries[4].Key);
    ExpectRoundTrip<RawKeyboardState>(wire);
}

TEST(RawRecords, GamepadAndControllerImages) {
    auto pad = Bytes<12>({0x01, 0x80, 10, 20, 1, 0, 2, 0, 3, 0, 0xFF, 0x7F});
    auto g = FromRawBytes<RawGamepadState>(pad);
    // The bytes 01 80 give 0x8001, which is -32767 in 16 signed bits. Without the cast the
    // expected side would be 32769 and could not match.
    EXPECT_EQ(static_cast<std::int16_t>(0x8001), g.Buttons);
    EXPECT_EQ(10, g.LeftTrigger);
    EXPECT_EQ(20, g.RightTrigger);
    EXPECT_EQ(1, g.LeftX);
    EXPECT_EQ(0x7FFF, g.RightY);
    ExpectRoundTrip<RawGamepadState>(pad);

    // Offsets 6 and 7 are zero between the two analog bytes and the first axis at offset 8.
    auto ctl = Bytes<16>({1, 0, 2, 0, 5, 6, 0, 0, 7, 0, 8, 0, 9, 0, 10, 0});
    auto c = FromRawBytes<RawControllerState>(ctl);
    EXPECT_EQ(2, c.Buttons2);
    EXPECT_EQ(5, c.Analog1);
    EXPECT_EQ(6, c.Analog2);
    EXPECT_EQ(7, c.Axis1);
    EXPECT_EQ(10, c.Axis4);
    ExpectRoundTrip<RawControllerState>(ctl);
}

TEST(RawRecords, ShortBufferIsRejected) {
    // One byte less than the 20-byte mouse record, so the check sits right at the boundary.
    std::array<std::byte, 19> shortBuffer{};
    EXPECT_THROW(FromRawBytes<RawMouseState>(shortBuffer), Halyard::Core::ArgumentException);
}

TEST(RawKeyboardState, StateLookupAndPressedEdges) {
    struct Case {
        std::uint8_t state;
        bool pressed;
        std::vector<Keys> down;
        std::uint8_t stateAfterReset;
        Keys keyAfterReset;
    };
    // The state works as two bits: 1 means the key is down, 2 means it was pressed since the last
    // reset. ResetPressed clears the second, so 3 becomes 1, 1 stays as it is, and 2 becomes 0 and
    // gives up its entry.
    const Case cases[] = {
        {3, true, {Keys::A}, 1, Keys::A},
        {2, true, {}, 0, Keys::None},  // pressed and released: entry freed
        {1, false, {Keys::A}, 1, Keys::A},
    };
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int(c.state));
        RawKeyboardState k;
        k.Entries[3] = {Keys::A, c.state};
        EXPECT_EQ(c.state, k.GetState(Keys::A));
        EXPECT_EQ(c.state, k[Keys::A]);
        EXPECT_EQ(c.pressed, k.IsKeyPressed(Keys::A));
        std::vector<Keys> down{Keys::Z, Keys::Y};  // stale contents are replaced
        k.GetDownKeys(down);
        EXPECT_EQ(c.down, down);
        k.ResetPressed();
        EXPECT_EQ(c.stateAfterReset, k.Entries[3].State);
        EXPECT_EQ(c.keyAfterReset, k.Entries[3].Key);
    }
}

TEST(RawKeyboardState, FirstEntryWinsAndMissingKeyIsZero) {
    RawKeyboardState k;
    // B sits in two entries with different states. Lookup stops at entry 1 and returns 2, while
    // GetDownKeys judges entries by their own state: it skips entry 1, which is not down, and
    // takes B from entry 5.
    k.Entries[1] = {Keys::B, 2};
    k.Entries[5] = {Keys::B, 1};
    k.Entries[6] = {Keys::Return, 1};
    EXPECT_EQ(2, k.GetState(Keys::B));
    EXPECT_EQ(0, k.GetState(Keys::Escape));
    std::vector<Keys> down;
    k.GetDownKeys(down);
    EXPECT_EQ((std::vector<Keys>{Keys::B, Keys::Return}), down);
}

TEST(RawMouseState, ResetKeepsActiveWhileAButtonIsDown) {
    struct Case {
        int button;  // 0 none, 1..5
        std::uint8_t activeAfter;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 1}, Case{5, 1}}) {
        SCOPED_TRACE(c.button);
        RawMouseState m;
        m.IsActive = 1;
        m.HorizontalWheel = 3;
        m.VerticalWheel = -4;
        std::uint8_t* buttons[] = {nullptr,        &m.LeftButton,   &m.MiddleButton,
                                   &m.RightButton, &m.ExtraButton1, &m.ExtraButton2};
        if (c.button) *buttons[c.button] = 1;
        m.Reset();
        EXPECT_EQ(c.activeAfter, m.IsActive);
        EXPECT_EQ(0, m.HorizontalWheel);
        EXPECT_EQ(0, m.VerticalWheel);
    }
}

TEST(RawPointerState, EqualityIgnoresReservedByte) {
    RawPointerState a;
    a.IsActive = 1;
    a.X = 100;
    a.Y = -5;
    RawPointerState b = a;
    b.Reserved5 = 9;
    EXPECT_TRUE(a.Equals(b));
    b.MiddleButton = 1;
    EXPECT_FALSE(a.Equals(b));
    // Copying again removes the earlier differences, so Y alone (-5 against -6) decides, this time
    // through operator==.
    b = a;
    b.Y = -6;
    EXPECT_FALSE(a == b);
}

TEST(RenderPose, V2ConvertsToMidpointAndLeftOrientation) {
    RenderPoseV2 v2;
    v2.Flag = 7;
    v2.LeftOrientation = {0.1f, 0.2f, 0.3f, 0.9f};
    // Differs from the left orientation, so a conversion that averaged the two or took the right
    // one would fail.
    v2.RightOrientation = {0.5f, 0.5f, 0.5f, 0.5f};
    v2.LeftPosition = {1, 2, 3};
    v2.RightPosition = {3, 2, 1};
    auto pose = static_cast<RenderPose>(v2);
    EXPECT_EQ(7, pose.Flag);
    EXPECT_EQ(v2.LeftOrientation, pose.Orientation);
    // Per axis: (1 + 3) / 2, (2 + 2) / 2 and (3 + 1) / 2 all give 2.
    EXPECT_EQ((Kestrel::VR::Vector3{2, 2, 2}), pose.Position);
}

TEST(RenderPose, ImagesMatchWireLayout) {
    std::array<std::byte, 92> wire{};
    wire[0] = std::byte{1};
    // Offsets are the member's start plus four per float: left position starts at 20, so its Z is
    // at 20 + 8 = 28, and right orientation starts at 32, so its W is at 32 + 12 = 44.
    PutFloat(&wire[4], 0.25f);   // left orientation X
    PutFloat(&wire[28], -1.5f);  // left position Z
    PutFloat(&wire[44], 2.0f);   // right orientation W
    PutFloat(&wire[48], 4.0f);   // right position X
    // Marks the first and last bytes of Extra, which runs from 60 to 91.
    wire[60] = std::byte{0xAA};
    wire[91] = std::byte{0x55};
    auto v2 = FromRawBytes<RenderPoseV2>(wire);
    EXPECT_EQ(0.25f, v2.LeftOrientation.X);
    EXPECT_EQ(-1.5f, v2.LeftPosition.Z);
    EXPECT_EQ(2.0f, v2.RightOrientation.W);
    EXPECT_EQ(4.0f, v2.RightPosition.X);
    EXPECT_EQ(0xAA, v2.Extra[0]);
    EXPECT_EQ(0x55, v2.Extra[31]);
    ExpectRoundTrip<RenderPoseV2>(wire);

    std::array<std::byte, 32> poseWire{};
    poseWire[0] = std::byte{1};
    PutFloat(&poseWire[16], 1.0f);  // orientation W
    PutFloat(&poseWire[28], 3.0f);  // position Z
    auto p = FromRawBytes<RenderPose>(poseWire);
    EXPECT_EQ(1.0f, p.Orientation.W);
    EXPECT_EQ(3.0f, p.Position.Z);
    ExpectRoundTrip<RenderPose>(poseWire);
}
