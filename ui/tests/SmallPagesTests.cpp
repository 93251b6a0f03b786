#include <gtest/gtest.h>

#include <Halyard/Core/Exceptions.h>

#include <stdexcept>
#include <tuple>

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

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
    Pump();
    EXPECT_EQ(services.Uninstall->Log->Calls(),
              (std::vector<std::string>{"CancelUninstallRequest", "CancelUninstallRequest"}));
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
    for (auto theme : {DisplayTheme::Light, DisplayTheme::Dark, DisplayTheme::Light}) {
        services.Appearance->SetTheme(theme);
        for (const auto& e : UninstallThemed) {
            SCOPED_TRACE(std::string(e.name) + "." + e.property);
            EXPECT_TRUE(
                PumpUntil([&] { return ColorOf(page.Find(e.name), e.property) == ExpectedColor(e.role, theme); }));
        }
        const auto name = std::string("UninstallPage-") + (theme == DisplayTheme::Dark ? "dark" : "light");
        QImage image = Grab(page, 320, 160, name);
        EXPECT_EQ(DominantColor(image, QRect(0, 0, 320, 160)), ExpectedColor(ThemeItem::PageBackground, theme));
        auto* label = qobject_cast<QQuickItem*>(page.Find("MessageLabel"));
        auto* confirm = qobject_cast<QQuickItem*>(page.Find("ConfirmButton"));
        EXPECT_DOUBLE_EQ(label->height(), 94);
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

__attribute__((noinline)) void ReadTheSettingsFile() {
    throw Halyard::Core::IOException("the settings file cannot be read");
}

__attribute__((noinline)) void ApplyTheSettings() {
    try {
        ReadTheSettingsFile();
    } catch (...) {
        std::throw_with_nested(Halyard::Core::InvalidOperationException("the settings were not applied"));
    }
}

// What a developer needs from the error window: each failure's type and message, and the stack
// where each was thrown, the inner one first.
TEST_F(ExceptionPageTest, ShowsTheStackWhereEachFailureWasThrown) {
    std::exception_ptr failure;
    try {
        ApplyTheSettings();
    } catch (...) {
        failure = std::current_exception();
    }
    ExceptionPage page(failure);
    const std::string text = page.Find("DetailsLabel")->property("text").toString().toStdString();
    const std::string description = text.substr(text.find(ExceptionPage::Separator) + 2);
    EXPECT_EQ(description.rfind("Halyard::Core::InvalidOperationException: the settings were not applied\n ---> "
                                "Halyard::Core::IOException: the settings file cannot be read\n   at ",
                                0),
              0u)
        << description;
    const auto inner = description.find("ReadTheSettingsFile()");
    const auto end = description.find("--- End of inner exception stack trace ---");
    const auto outer = description.find("ApplyTheSettings()", end);
    EXPECT_NE(inner, std::string::npos) << description;
    EXPECT_NE(end, std::string::npos) << description;
    EXPECT_NE(outer, std::string::npos) << description;
    EXPECT_LT(inner, end);
    EXPECT_NE(description.find("SmallPagesTests.cpp:"), std::string::npos) << description;
    Grab(page, 400, 600, "ExceptionPage-stack");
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

// The confirmation has a row of its own from the start: showing it moves nothing above it.
TEST_F(ExceptionPageTest, TheCopyButtonAndTheDetailsKeepTheirPlacesWhenTheConfirmationAppears) {
    ExceptionPage page(NestedFailure());
    QQuickWindow window;
    window.resize(400, 600);
    QQuickItem* root = page.Root();
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(400, 600));
    window.show();
    Pump(std::chrono::milliseconds(50));
    auto* button = qobject_cast<QQuickItem*>(page.Find("CopyButton"));
    auto* details = qobject_cast<QQuickItem*>(page.Find("DetailsBox"));
    auto* confirmation = qobject_cast<QQuickItem*>(page.Find("ConfirmationLabel"));
    ASSERT_TRUE(button && details && confirmation);
    auto place = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF buttonBefore = place(button);
    const QRectF detailsBefore = place(details);
    EXPECT_GT(detailsBefore.height(), 100);
    EXPECT_FALSE(confirmation->isVisible());

    Click(button);
    ASSERT_TRUE(PumpUntil([&] { return confirmation->isVisible(); }));
    Pump(std::chrono::milliseconds(50));
    for (auto [name, item, before] :
         {std::tuple{"button", button, buttonBefore}, {"details", details, detailsBefore}}) {
        SCOPED_TRACE(name);
        const QRectF after = place(item);
        EXPECT_DOUBLE_EQ(after.top(), before.top());
        EXPECT_DOUBLE_EQ(after.height(), before.height());
    }
    const QRectF shown = place(confirmation);
    EXPECT_GE(shown.top(), buttonBefore.bottom()) << "the confirmation sits below the button";
    EXPECT_LE(shown.bottom(), 600 - 30 + 0.5) << "inside the page's bottom margin";
    root->setParentItem(nullptr);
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
