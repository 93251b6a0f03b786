/*
 * Checks that a 296-byte frame record maps onto FrameData field by field and converts back to the
 * same bytes. The test builds the record by hand at fixed offsets, reads it through the struct and
 * compares the copy with the original.
 */
#include <Halyard/Kestrel/Slim/RawRecord.h>
#include <Halyard/Mobile/Shared/FrameData.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using Halyard::Mobile::Shared::FrameData;
using namespace Halyard::Kestrel::Slim;

TEST(FrameData, ImageMatchesWireLayout) {
    std::array<std::byte, 296> wire{};
    // The nonzero filler makes a gap that is cleared or shifted in the round trip show up in the
    // final comparison.
    for (std::size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<std::byte>(0xC0 | (i & 0x0F));
    // Primary pointer active at (300, -20), secondary at (7, 8).
    const std::uint8_t primary[10] = {1, 0, 1, 0, 0, 0, 0x2C, 0x01, 0xEC, 0xFF};
    const std::uint8_t secondary[10] = {1, 0, 0, 1, 0, 0, 7, 0, 8, 0};
    // Coordinates are little-endian signed 16-bit values: 2C 01 is 300 and EC FF is -20.
    std::memcpy(&wire[4], primary, 10);
    std::memcpy(&wire[14], secondary, 10);
    std::memset(&wire[24], 0, 16);
    // Key entries are two bytes each, code then state, so the sixth entry starts at byte 34 and
    // GetState must find Space there.
    wire[24 + 2 * 5] = std::byte{static_cast<std::uint8_t>(Keys::Space)};
    wire[24 + 2 * 5 + 1] = std::byte{3};
    std::memset(&wire[40], 0, 20);
    wire[40] = std::byte{1};
    wire[43] = std::byte{1};  // right button
    float x = 0.5f, latency = 0.0125f;
    std::memcpy(&wire[48], &x, 4);
    wire[57] = std::byte{0xFF};  // vertical wheel -1
    std::memcpy(&wire[292], &latency, 4);

    auto frame = FromRawBytes<FrameData>(wire);
    EXPECT_EQ(1, frame.PrimaryPointer.IsActive);
    EXPECT_EQ(1, frame.PrimaryPointer.LeftButton);
    EXPECT_EQ(300, frame.PrimaryPointer.X);
    EXPECT_EQ(-20, frame.PrimaryPointer.Y);
    EXPECT_EQ(1, frame.SecondaryPointer.RightButton);
    EXPECT_EQ(8, frame.SecondaryPointer.Y);
    EXPECT_EQ(3, frame.Keyboard.GetState(Keys::Space));
    EXPECT_EQ(1, frame.Mouse.IsActive);
    EXPECT_EQ(1, frame.Mouse.RightButton);
    EXPECT_EQ(0.5f, frame.Mouse.X);
    EXPECT_EQ(-1, frame.Mouse.VerticalWheel);
    EXPECT_EQ(0.0125f, frame.Latency);

    // Bytes the streamer does not read survive a round trip unchanged.
    std::array<std::byte, 296> back{};
    ToRawBytes(frame, std::span<std::byte>(back));
    EXPECT_EQ(0, std::memcmp(back.data(), wire.data(), wire.size()));
}
