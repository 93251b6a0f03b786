/*
 * Drives the uninstall and exception pages by emitting clicks on their named child objects, then
 * compares the calls recorded by the service doubles and the pixels of grabbed images. The
 * fixtures hold the services as a member, so these exist before a test body builds its page and
 * outlive it. Clicks and theme changes may take effect only after events are pumped, so the tests
 * wait for the first sign of a result before they check it exactly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QMetaObject>

#include <Halyard/Streamer/Forms/ExceptionPage.h>
#include <Halyard/Streamer/Forms/UninstallPage.h>

#include "FormsTestSupport.h"

using namespace FormsTests;
using namespace Halyard::Streamer::Forms;

namespace {

// Emits the signal by name, without mouse events or hit testing. invokeMethod returns false for a
// missing object or signal, which records a failure; the ASSERT leaves only this helper, so the
// calling test carries on.
void Click(QObject* button) { ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked")); }

// One colour expectation: the child object's name, the property to read from it and the theme role
// that property must follow. A button takes two entries, one for its background and one for its
// text.
struct ThemedElement {
    const char* name;
    const char* property;
    ThemeItem role;
};

const ThemedElement UninstallThemed[] = {
    {"RootGrid", "color", ThemeItem::PageBackground},
    {"MessageLabel", "color", ThemeItem::PrimaryText},
    {"ConfirmButton", "backgroundColor", ThemeItem::ButtonBackground},
    {"ConfirmButton", "textColor", ThemeItem::ButtonText},
    {"CancelButton", "backgroundColor", ThemeItem::ButtonBackground},
    {"CancelButton", "textColor", ThemeItem::ButtonText},
};

class UninstallPageTest : public ::testing::Test {
protected:
    PageServices services;
};

TEST_F(UninstallPageTest, CancelCallsTheServiceOncePerClickAndNothingElse) {
    UninstallPage page;
    Click(page.Find("CancelButton"));
    ASSERT_TRUE(PumpUntil([&] { return services.Uninstall->Log->Count() == 1; }));
    Click(page.Find("CancelButton"));
    ASSERT_TRUE(PumpUntil([&] { return services.Uninstall->Log->Count() == 2; }));
    // The wait above ends as soon as the second call is logged. Pumping once more lets a surplus
    // or late call arrive before the exact comparison.
    Pump();
    EXPECT_EQ(services.Uninstall->Log->Calls(), (std::vector<std::string>{"CancelUninstallRequest", "CancelUninstallRequest"}));
    EXPECT_TRUE(services.Navigation->Log->Calls().empty()) << "the page never closes its own window";
}

TEST_F(UninstallPageTest, ConfirmCallsConfirmOnly) {
    UninstallPage page;
    Click(page.Find("ConfirmButton"));
    // Accepts one or more calls so that a duplicate does not stall the wait; the exact list below
    // is what rejects it.
    ASSERT_TRUE(PumpUntil([&] { return services.Uninstall->Log->Count() >= 1; }));
    Pump();
    EXPECT_EQ(services.Uninstall->Log->Calls(), std::vector<std::string>{"ConfirmUninstall"});
}

TEST_F(UninstallPageTest, FollowsTheAppearanceAndKeepsItsLayout) {
    UninstallPage page;
    // Ending on Light again proves that the page also follows a change back, not just the first
    // switch to Dark.
    for (auto theme : {DisplayTheme::Light, DisplayTheme::Dark, DisplayTheme::Light}) {
        services.Appearance->SetTheme(theme);
        for (const auto& e : UninstallThemed) {
            SCOPED_TRACE(std::string(e.name) + "." + e.property);
            // EXPECT rather than ASSERT keeps the loop going, so one run reports every element
            // with a wrong colour, each named by the trace above.
            EXPECT_TRUE(PumpUntil([&] { return ColorOf(page.Find(e.name), e.property) == ExpectedColor(e.role, theme); }));
        }
        const auto name = std::string("UninstallPage-") + (theme == DisplayTheme::Dark ? "dark" : "light");
        QImage image = Grab(page, 320, 160, name);
        // The label and buttons are drawn inside this area too, so the check relies on the
        // background covering more pixels than any other colour.
        EXPECT_EQ(DominantColor(image, QRect(0, 0, 320, 160)), ExpectedColor(ThemeItem::PageBackground, theme));
        auto* label = qobject_cast<QQuickItem*>(page.Find("MessageLabel"));
        auto* confirm = qobject_cast<QQuickItem*>(page.Find("ConfirmButton"));
        EXPECT_DOUBLE_EQ(label->height(), 94);
        // The button's own y is relative to its parent, so it is mapped to scene coordinates
        // before being compared with the label's height of 94.
        EXPECT_GE(confirm->mapToScene(QPointF(0, 0)).y(), 94) << "buttons stay in the lower row";
    }
}

class ExceptionPageTest : public ::testing::Test {
protected:
    PageServices services;
};

// Builds a two-level failure: throw_with_nested captures the runtime_error being handled inside a
// new logic_error, and the outer catch returns that pair as one exception_ptr. The throw has to
// happen inside the inner catch block, otherwise there would be no current exception to nest.
std::exception_ptr NestedFailure() {
    try {
        try {
            throw std::runtime_error("socket closed");
        } catch (...) {
            std::throw_with_nested(std::logic_error("saving the settings failed"));
        }
    } catch (...) {
        return std::current_exception();
    }
}

TEST_F(ExceptionPageTest, MessageComesFirstThenTheFullDescriptionWithInnerFailures) {
    const std::string text = ExceptionPage::ExceptionMessage(NestedFailure());
    const auto separator = text.find(ExceptionPage::Separator);
    ASSERT_NE(separator, std::string::npos);
    EXPECT_EQ(text.substr(0, separator), "saving the settings failed");
    const std::string description = text.substr(separator + 2);
    // Searches for the type name, not the message, so the description must say more about the
    // outer failure than the part before the separator does.
    const auto outer = description.find("logic_error");
    const auto inner = description.find("socket closed");
    EXPECT_NE(outer, std::string::npos) << description;
    EXPECT_NE(inner, std::string::npos) << description;
    EXPECT_LT(outer, inner) << description;
    // No failure gives a fully empty text, without even the separator.
    EXPECT_EQ(ExceptionPage::ExceptionMessage(nullptr), "");
}

TEST_F(ExceptionPageTest, ShowsTheFailureAndCopiesIt) {
    ExceptionPage page(NestedFailure());
    auto* confirmation = page.Find("ConfirmationLabel");
    EXPECT_EQ(page.Find("DetailsLabel")->property("text").toString().toStdString(), page.ExceptionText());
    EXPECT_FALSE(confirmation->property("visible").toBool());
    Grab(page, 400, 600, "ExceptionPage-light");

    Click(page.Find("CopyButton"));
    ASSERT_TRUE(PumpUntil([&] { return services.SystemLog->Count("CopyToClipboard") == 1; }));
    EXPECT_EQ(services.SystemLog->Calls("CopyToClipboard"),
              std::vector<std::string>{"CopyToClipboard(" + page.ExceptionText() + ")"});
    EXPECT_TRUE(confirmation->property("visible").toBool());
    // A second click must copy again and leave the confirmation showing, which rules out a label
    // that merely toggles.
    Click(page.Find("CopyButton"));
    ASSERT_TRUE(PumpUntil([&] { return services.SystemLog->Count("CopyToClipboard") == 2; }));
    EXPECT_TRUE(confirmation->property("visible").toBool());
}

TEST_F(ExceptionPageTest, WithoutAFailureCopiesAnEmptyText) {
    ExceptionPage page;
    EXPECT_EQ(page.Find("DetailsLabel")->property("text").toString(), "");
    Click(page.Find("CopyButton"));
    ASSERT_TRUE(PumpUntil([&] { return services.SystemLog->Count("CopyToClipboard") == 1; }));
    // The log puts the argument between the parentheses, so an empty pair means the copy was still
    // made, with empty text.
    EXPECT_EQ(services.SystemLog->Calls("CopyToClipboard"), std::vector<std::string>{"CopyToClipboard()"});
}

TEST_F(ExceptionPageTest, IgnoresTheAppearance) {
    ExceptionPage page(NestedFailure());
    QImage light = Grab(page, 400, 600);
    services.Appearance->SetTheme(DisplayTheme::Dark);
    Pump();
    QImage dark = Grab(page, 400, 600, "ExceptionPage-dark");
    // These two samples pin the actual colours of the top strip and the body. Comparing the grabs
    // alone would also pass if both were equally wrong.
    EXPECT_EQ(DominantColor(dark, QRect(0, 0, 400, 15)), QColor(85, 85, 85));
    EXPECT_EQ(DominantColor(dark, QRect(100, 200, 200, 100)), QColor(238, 238, 238));
    EXPECT_EQ(light, dark);
}

}  // namespace
