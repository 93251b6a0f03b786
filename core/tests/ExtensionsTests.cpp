/*
 * Checks small helpers with exact expected values: product names and versions, data folders, enum
 * display names, partial stream reads, rounding and time conversion. Most are plain functions of
 * their arguments, and those usable at compile time are checked with static_assert, so a wrong
 * result stops the build. The folder test differs in that it changes the process environment, and
 * the display name test relies on the member table specialized for Codec.
 */
#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/EnumExtensions.h>
#include <Halyard/Core/EnumerableExtensions.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/IntExtensions.h>
#include <Halyard/Core/Stopwatch.h>
#include <Halyard/Core/StreamExtensions.h>
#include <Halyard/Core/TimeSpanExtensions.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "TempFolder.h"

using namespace Halyard::Core;

namespace {
enum class Codec { H264, HighEfficiencyHEVCMain, Raw_PCM, Auto2Pass };
}  // namespace

// This table supplies the names for Codec, and its order is the order of the resulting pairs. An
// entry with a third value shows that text as it is; the others get a name made by splitting the
// identifier into words.
template <>
struct Halyard::Core::EnumMembers<Codec> {
    static constexpr EnumMember<Codec> Members[] = {{Codec::H264, "H264", "H.264 (AVC)"},
                                                    {Codec::HighEfficiencyHEVCMain, "HighEfficiencyHEVCMain"},
                                                    {Codec::Raw_PCM, "Raw_PCM"},
                                                    {Codec::Auto2Pass, "Auto2Pass"}};
};

TEST(AssemblyHelper, ProductNameAndVersionRules) {
    struct Case {
        std::optional<std::string> metadata;
        const char* entryType;
        const char* expected;
    };
    // Missing or empty metadata falls back to the type name, whose last segment is dropped and
    // whose new last segment is taken: "A.B.C.Program" gives "C". Both "." and "::" separate
    // segments, a lone segment is kept, and "A..Program" gives "A." instead of an empty name.
    for (const auto& c : std::vector<Case>{{std::nullopt, "A.B.C.Program", "C"},
                                           {std::string(""), "A.B.C.Program", "C"},
                                           {std::nullopt, "A..Program", "A."},
                                           {std::nullopt, "Program", "Program"},
                                           {std::nullopt, "Halyard::Mac::Streamer::Program", "Streamer"},
                                           {std::string("Halyard"), "A.B.Program", "Halyard"}})
        EXPECT_EQ(AssemblyHelper::ProductNameFrom(c.metadata, c.entryType), c.expected) << c.entryType;

    EXPECT_EQ(AssemblyHelper::ProductVersionFrom("2.1.7.0"), "2.1.7");
    // A single number passes through here, although Version::Parse demands two to four parts.
    EXPECT_EQ(AssemblyHelper::ProductVersionFrom("2"), "2");
    EXPECT_EQ(Version::Parse("1.4.2.0").ToString(3), "1.4.2");
    EXPECT_EQ(Version::Parse("1.4").ToString(), "1.4");
    // Parts compare as numbers, 4 before 10; compared as text, "1.10" would come first.
    EXPECT_LT(Version::Parse("1.4.2"), Version::Parse("1.10"));
    for (const char* bad : {"", "1", "1.x", "1.2.3.4.5", "-1.2", "1..2"})
        EXPECT_THROW(Version::Parse(bad), InvalidDataException) << bad;
}

TEST(AssemblyHelper, ProgramFactsAndDataFolders) {
    // The directory carries no trailing slash, so its length equals the index of the last slash: 8
    // for "/usr/bin/app".
    EXPECT_EQ(AssemblyHelper::ExecutablePath().rfind('/'), AssemblyHelper::ExecutableDirectory().size());
    EXPECT_TRUE(std::filesystem::exists(AssemblyHelper::ExecutablePath()));
    EXPECT_FALSE(AssemblyHelper::ProductName().empty());
    EXPECT_EQ(AssemblyHelper::ProductVersion(), AssemblyHelper::Version().ToString(3));
    TempFolder config;  // keep the real configuration folder out of it
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    auto folder = std::filesystem::path(AssemblyHelper::UserAppDataPath());
    EXPECT_EQ(folder, config.Path() / AssemblyHelper::ProductName());
    // Nothing in the test creates this folder, so asking for the path must have done it.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_THROW(AssemblyHelper::CommonAppDataPath(), NotSupportedException);
}

TEST(EnumExtensions, DisplayNamesInDeclarationOrderAndCached) {
    const auto& pairs = EnumExtensions::GetEnumDisplayNamePairs<Codec>();
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], std::make_pair(Codec::H264, std::string("H.264 (AVC)")));
    // A run of capitals stays together up to the one that starts the next word, so HEVCMain
    // becomes "HEVC Main". In Auto2Pass the break comes after the digit, not before it.
    EXPECT_EQ(pairs[1].second, "High Efficiency HEVC Main");
    EXPECT_EQ(pairs[2].second, "Raw PCM");
    EXPECT_EQ(pairs[3].second, "Auto2 Pass");
    // Comparing addresses shows that a second call returns the same list instead of building
    // another.
    EXPECT_EQ(&EnumExtensions::GetEnumDisplayNamePairs<Codec>(), &pairs);
}

TEST(StreamExtensions, ReadBytesStopsAtTheEnd) {
    MemoryStream stream(std::vector<uint8_t>(10, 7));
    std::vector<uint8_t> buffer(20, 0);
    // The request is for 16 bytes at offset 4, but the stream holds 10, so indexes 4 to 13 are
    // filled and index 3 stays untouched.
    EXPECT_EQ(StreamExtensions::ReadBytes(stream, buffer.data(), 4, 16), 10);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(buffer[4], 7);
    EXPECT_EQ(buffer[13], 7);
    // At the end of the stream the result is 0, not an exception.
    EXPECT_EQ(StreamExtensions::ReadBytes(stream, buffer.data(), 0, 4), 0);
}

TEST(SmallExtensions, RoundingTimeAndSequences) {
    // Rounding goes upwards, and exact multiples, zero included, stay as they are.
    static_assert(IntExtensions::RoundToMultiple(13, 8) == 16);
    static_assert(IntExtensions::RoundToMultiple(16, 8) == 16);
    static_assert(IntExtensions::RoundToMultiple(0, 16) == 0);
    static_assert(IntExtensions::RoundToMultiple(1, 2) == 2);
    static_assert(TimeSpanExtensions::FromMicroseconds(1500) == std::chrono::microseconds(1500));
    EXPECT_EQ(StopwatchExtensions::TicksToMicroseconds(1999), 1);            // truncated
    EXPECT_EQ(StopwatchExtensions::TicksToMicroseconds(-1999), -1);          // toward zero
    // 25 ticks at 10,000,000 per second are 2.5 microseconds, cut to 2.
    EXPECT_EQ(StopwatchExtensions::TicksToMicroseconds(25, 10'000'000), 2);  // 100 ns ticks
    auto sw = Stopwatch::StartNew();
    // Zero is allowed because a stopwatch read at once may not have reached a full microsecond.
    EXPECT_GE(StopwatchExtensions::ElapsedMicroseconds(sw), 0);
    EXPECT_EQ(EnumerableExtensions::Yield(std::string("x")), std::vector<std::string>{"x"});
}
