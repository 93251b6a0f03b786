#include <gtest/gtest.h>

#include <Halyard/Platform/AV/KeyboardLayout.h>

using namespace Halyard::Platform::AV;

// The expected text is UTF-8, so one character may take several bytes, as the last French case
// does with two.
struct LayoutCase {
    const char* layout;
    uint16_t keyCode;
    uint32_t modifiers;
    const char* text;
};

class KeyboardLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(KeyboardLayoutTable, TranslatesPhysicalKeysToTheirText) {
    auto c = GetParam();
    auto layout = IKeyboardLayout::FromNames(c.layout);
    ASSERT_TRUE(layout);
    std::string text;
    ASSERT_EQ(layout->Translate(c.keyCode, c.modifiers, 4, &text), KeyTranslateNoErr);
    EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardLayoutTable,
                         ::testing::Values(LayoutCase{"us", 0x0C, KeyModifierStateNone, "q"},
                                           LayoutCase{"us", 0x00, KeyModifierStateShift, "A"},
                                           LayoutCase{"us", 0x12, KeyModifierStateShift, "!"},
                                           LayoutCase{"us", 0x24, 0, ""},
                                           LayoutCase{"fr", 0x0C, KeyModifierStateNone, "a"},
                                           LayoutCase{"fr", 0x00, KeyModifierStateNone, "q"},
                                           LayoutCase{"fr", 0x12, KeyModifierStateNone, "&"},
                                           LayoutCase{"fr", 0x12, KeyModifierStateShift, "1"},
                                           LayoutCase{"fr", 0x13, KeyModifierStateNone, "\xc3\xa9"}));

TEST(KeyboardLayout, KeysWithoutAPhysicalPositionAreAnError) {
    auto layout = IKeyboardLayout::FromNames("us");
    ASSERT_TRUE(layout);
    // Starts non-empty so that the check below proves a failed translation clears the text.
    std::string text = "x";
    EXPECT_NE(layout->Translate(0x34, 0, 4, &text), KeyTranslateNoErr);
    EXPECT_EQ(text, "");
    EXPECT_NE(layout->Translate(500, 0, 4, &text), KeyTranslateNoErr);
}
