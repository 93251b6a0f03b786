#include <gtest/gtest.h>

#include <Halyard/Core/Exceptions.h>

#include <Halyard/Mac/Streamer/KeyCodeExtensions.h>
#include <Halyard/Mac/Streamer/KeyboardInjectionManager.h>
#include <Halyard/Mac/Streamer/KeysToKeyCodeMapper.h>

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using Halyard::Kestrel::Slim::Keys;

TEST(KeyCodeExtensions, ModifierFlagsIndependentKeysAndUsTexts) {
    EXPECT_EQ(KeyCodeExtensions::ToKeyboardFlags(Keys::CapsLock), EventFlagMaskShift);
    EXPECT_EQ(KeyCodeExtensions::ToKeyboardFlags(Keys::RightAlt), EventFlagMaskAlternate);
    EXPECT_EQ(KeyCodeExtensions::ToKeyboardFlags(Keys::LeftWindows), EventFlagMaskCommand);
    // A key that is not a modifier gives no flag bits.
    EXPECT_EQ(KeyCodeExtensions::ToKeyboardFlags(Keys::Pause), 0u);
    EXPECT_EQ(KeyCodeExtensions::ToIndependentKey(Keys::Return), 36);
    EXPECT_EQ(KeyCodeExtensions::ToIndependentKey(Keys::F20), 90);
    // 0 here means that there is no layout-independent code, although 0 is also the real key code
    // of A on the US layout. Callers have to treat it as "none".
    EXPECT_EQ(KeyCodeExtensions::ToIndependentKey(Keys::Insert), 0);
    EXPECT_EQ(KeyCodeExtensions::ToIndependentKey(Keys::ImeConvert), 0);
    EXPECT_EQ(KeyCodeExtensions::ToString(Keys::D0, true), ")");
    EXPECT_EQ(KeyCodeExtensions::ToString(Keys::D6, true), "^");
    EXPECT_EQ(KeyCodeExtensions::ToString(Keys::Q, false), "q");
    EXPECT_EQ(KeyCodeExtensions::ToString(Keys::NumPad7, true), "7");
    // Numpad keys share their text with the main row, which lets the mapper find a main-row key
    // for them.
    EXPECT_EQ(KeyCodeExtensions::ToString(Keys::Multiply, false), KeyCodeExtensions::ToString(Keys::D8, true));
    EXPECT_EQ(KeyCodeExtensions::ToString(Keys::Oem7, true), "\"");
    // Keys without a known text give an empty optional, not an empty string.
    EXPECT_FALSE(KeyCodeExtensions::ToString(Keys::Add, false));
    EXPECT_FALSE(KeyCodeExtensions::ToString(Keys::Oem5, true));
}

struct MapperCase {
    const char* layout;
    Keys key;
    bool shift;
    // Empty when no key on the layout types the text.
    std::vector<uint16_t> codes;
};

class KeysToKeyCodeMapperLayouts : public ::testing::TestWithParam<MapperCase> {};

TEST_P(KeysToKeyCodeMapperLayouts, FindsThePhysicalKeyThatTypesTheText) {
    auto c = GetParam();
    KeysToKeyCodeMapper mapper(IKeyboardLayout::FromNames(c.layout));
    EXPECT_EQ(mapper.GetKeyCodeForKey(c.key, c.shift), c.codes);
}

// The codes name physical positions, not letters: 0x0C types q on the US layout and a on the
// French one, and 0x00 the other way round.
INSTANTIATE_TEST_SUITE_P(
    UsAndFr, KeysToKeyCodeMapperLayouts,
    ::testing::Values(MapperCase{"us", Keys::Q, false, {0x0C}}, MapperCase{"us", Keys::A, true, {0x00}},
                      MapperCase{"us", Keys::NumPad5, false, {0x17}},  // the main-row key comes first
                      MapperCase{"us", Keys::D1, true, {0x12}}, MapperCase{"us", Keys::Insert, false, {}},
                      MapperCase{"fr", Keys::Q, false, {0x00}},  // where the US A key is
                      MapperCase{"fr", Keys::A, false, {0x0C}}, MapperCase{"fr", Keys::M, false, {0x29}},
                      MapperCase{"fr", Keys::D1, false, {0x12}}));  // shifted on fr, found through the shifted text

TEST(KeysToKeyCodeMapper, WithoutALayoutConstructionFails) {
    EXPECT_THROW(KeysToKeyCodeMapper(nullptr), Halyard::Core::InvalidOperationException);
}

namespace {
// Keeps key code, direction and flags of the key events in posting order, so that a test can
// compare the whole sequence at once.
std::vector<std::tuple<uint16_t, bool, uint64_t>> Keystrokes(const RecordingEventPoster& poster) {
    std::vector<std::tuple<uint16_t, bool, uint64_t>> out;
    for (auto& r : poster.Records())
        if (r.EventKind == RecordingEventPoster::Kind::Key) out.emplace_back(r.KeyCode, r.KeyDown, r.Flags);
    return out;
}
}  // namespace

class KeyboardInjection : public ::testing::Test {
protected:
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    KeyboardInjectionManager Make(const char* layout = "us") {
        return KeyboardInjectionManager(std::make_unique<KeysToKeyCodeMapper>(IKeyboardLayout::FromNames(layout)),
                                        poster);
    }
};

TEST_F(KeyboardInjection, HeldShiftAppliesToTapsUntilReleased) {
    auto k = Make();
    // Pressing a modifier posts no event of its own. It is remembered and shows up in the flags of
    // the taps that follow, hence four expected events and not six.
    k.PressKeys({Keys::LeftShift});
    k.TapKeys({Keys::A});
    k.ReleaseKeys({Keys::LeftShift});
    k.TapKeys({Keys::A});
    std::vector<std::tuple<uint16_t, bool, uint64_t>> expected = {
        {0, true, EventFlagMaskShift}, {0, false, EventFlagMaskShift}, {0, true, 0}, {0, false, 0}};
    EXPECT_EQ(Keystrokes(*poster), expected);
}

TEST_F(KeyboardInjection, IndependentKeysGoFirstAndModifiersAreNeverTapped) {
    auto k = Make();
    k.TapKeys({Keys::A, Keys::Return});
    k.TapKeys({Keys::Shift, Keys::Insert, Keys::Pause, Keys::Oem5});
    std::vector<std::tuple<uint16_t, bool, uint64_t>> expected = {
        {36, true, 0}, {36, false, 0}, {0, true, 0}, {0, false, 0}};
    EXPECT_EQ(Keystrokes(*poster), expected);
}

TEST_F(KeyboardInjection, CapsLockActsAsShiftAndFlagsKeepOtherModifiers) {
    auto k = Make();
    k.PressKeys({Keys::CapsLock, Keys::LeftControl});
    EXPECT_EQ(k.Flags(), EventFlagMaskShift | EventFlagMaskControl);
    // Clears the shift bit and leaves the control bit as it was.
    k.ReleaseKeys({Keys::CapsLock});
    EXPECT_EQ(k.Flags(), EventFlagMaskControl);
    EXPECT_TRUE(poster->Records().empty());
}

TEST_F(KeyboardInjection, FrenchLayoutTapsTheKeyThatTypesTheLetterThere) {
    auto k = Make("fr");
    k.TapKeys({Keys::Q});
    // 0x00 is the position of A on a US keyboard; a lookup that ignored the layout would give
    // 0x0C.
    std::vector<std::tuple<uint16_t, bool, uint64_t>> expected = {{0x00, true, 0}, {0x00, false, 0}};
    EXPECT_EQ(Keystrokes(*poster), expected);
}
