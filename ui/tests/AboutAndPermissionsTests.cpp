#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <QMetaObject>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Streamer/Forms/AboutPage.h>
#include <Halyard/Streamer/Forms/PermissionsPage.h>
#include <SoftwareLicenses/Halyard/Streamer/Forms/GeneratedLicenses.h>

#include "FormsTestSupport.h"
#include "TestUnhandled.h"

using namespace FormsTests;
using namespace Halyard::Streamer::Forms;
using Halyard::Streamer::Common::Helpers::LicenseNotices;

namespace {

// A failed ASSERT_TRUE returns from this helper only; the calling test carries on with the failure
// recorded.
void Click(QObject* button) { ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked")); }

// QColor holds 16 bits per channel. The trip through rgba() rounds to 8 bits, so that the result
// can equal a colour that was stored with that precision.
QColor Grey(double level) { return QColor::fromRgba(QColor::fromRgbF(level, level, level, 1.0).rgba()); }

class AboutPageTest : public ::testing::Test {
protected:
    PageServices services;
    LicenseNotices notices{
        {"alpha", "Alpha licence"}, {"Beta", "Beta licence"}, {"gamma", std::string(4000, 'x') + " end"}};

    // Exactly one button highlighted, the rest at the normal grey; the text is the selected one's.
    static void ExpectSelected(AboutPage& page, size_t index, const std::string& text) {
        ASSERT_EQ(page.SelectedIndex(), index);
        for (size_t i = 0; i < page.NoticeButtons().size(); ++i)
            EXPECT_EQ(ColorOf(page.NoticeButtons()[i], "backgroundColor"),
                      Grey(i == index ? AboutPage::SelectedGrey : AboutPage::ButtonGrey))
                << i;
        EXPECT_EQ(page.Find("NoticeTextLabel")->property("text").toString().toStdString(), text);
        EXPECT_EQ(ColorOf(page.Find("NoticeTextLabel"), "color"), Grey(AboutPage::TextGrey));
    }
};

TEST_F(AboutPageTest, ListsTheNoticesInOrderWithTheFirstSelected) {
    AboutPage page(notices);
    std::vector<std::string> names;
    for (auto* button : page.NoticeButtons()) names.push_back(button->property("text").toString().toStdString());
    std::vector<std::string> expected;
    // The expected names come from iterating over the container itself, so the test follows its
    // order rather than assuming one.
    for (const auto& [name, text] : notices) expected.push_back(name);
    EXPECT_EQ(names, expected);
    // Nothing has been clicked yet, so this checks the selection that the constructor makes.
    ExpectSelected(page, 0, notices.begin()->second);
    EXPECT_EQ(page.Find("OsLabel")->property("text").toString(), "Test OS 1.0");
    Grab(page, 480, 400, "AboutPage-light");
    services.Appearance->SetTheme(DisplayTheme::Dark);
    Pump();
    Grab(page, 480, 400, "AboutPage-dark");
}

TEST_F(AboutPageTest, ClickingHighlightsOnlyThatNoticeAndScrollsTheTextToTheTop) {
    AboutPage page(notices);
    auto* scroll = page.Find("TextScrollView")->property("contentItem").value<QObject*>();
    ASSERT_NE(scroll, nullptr);
    const auto longText = std::prev(notices.end())->second;
    Click(page.NoticeButtons()[2]);
    ExpectSelected(page, 2, longText);
    Grab(page, 480, 400);  // lay the long text out so it can scroll
    // Scrolls away from the top by hand, so that the second click on the selected notice has
    // something to reset. Without this step the check for 0 would pass even if that click did
    // nothing.
    scroll->setProperty("contentY", 200.0);
    Click(page.NoticeButtons()[2]);  // the same notice again
    ExpectSelected(page, 2, longText);
    EXPECT_DOUBLE_EQ(scroll->property("contentY").toDouble(), 0.0);
    Click(page.NoticeButtons()[1]);
    ExpectSelected(page, 1, std::next(notices.begin())->second);
}

// An absent set and an empty set differ: the first makes the constructor throw, the second gives a
// page with no buttons, no selection and an empty text.
TEST_F(AboutPageTest, EdgeSets) {
    EXPECT_THROW(AboutPage page(std::nullopt), Halyard::Core::ArgumentException);
    AboutPage empty(LicenseNotices{});
    EXPECT_TRUE(empty.NoticeButtons().empty());
    EXPECT_FALSE(empty.SelectedIndex());
    EXPECT_EQ(empty.Find("NoticeTextLabel")->property("text").toString(), "");
}

TEST(AboutVersionText, ShowsThreeParts) {
    EXPECT_EQ(AboutPage::VersionText(1, 4, 2), "1.4.2");
    // A build number of -1 is shown as 0, so the text still has three parts.
    EXPECT_EQ(AboutPage::VersionText(2, 0, -1), "2.0.0");
}

TEST(GeneratedLicensesTest, NamesEachComponentOnceWithARealText) {
    const auto& table = SoftwareLicenses::Halyard::Streamer::Forms::GeneratedLicenses::Licenses();
    EXPECT_EQ(&table, &SoftwareLicenses::Halyard::Streamer::Forms::GeneratedLicenses::Licenses());
    std::set<std::string> names;
    for (const auto& [name, text] : table) {
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_GT(text.size(), 100u) << name;
    }
    for (const char* used : {"Qt Quick", "Qt Quick Controls", "spdlog", "DejaVu Sans"})
        EXPECT_TRUE(names.count(used)) << used;
    for (const auto& [name, text] : table)
        if (name.rfind("Qt ", 0) == 0) {
            EXPECT_NE(text.find("GNU LESSER GENERAL PUBLIC LICENSE"), std::string::npos) << name;
        }
}

class PermissionsPageTest : public ::testing::Test {
protected:
    PageServices services;
};

TEST_F(PermissionsPageTest, RowsFollowTheirPermissionBothWays) {
    auto screen = std::make_shared<FakePermission>("Screen recording", "Lets the headset see the display", false);
    auto access = std::make_shared<FakePermission>("Accessibility", "Lets the headset type and click", true);
    services.Seeker->AddPermission(screen);
    services.Seeker->AddPermission(access);
    PermissionsPage page;
    ASSERT_EQ(page.Items().size(), 2u);
    auto& first = *page.Items()[0];
    auto& second = *page.Items()[1];
    EXPECT_DOUBLE_EQ(first.Root()->height(), PanelListView::RowHeight);
    ASSERT_TRUE(PumpUntil([&] {
        return first.Find("DescriptionLabel")->property("text").toString() == "Lets the headset see the display";
    }));
    EXPECT_TRUE(first.Find("ApplyButton")->property("enabled").toBool());
    EXPECT_FALSE(second.Find("ApplyButton")->property("enabled").toBool());
    Grab(page, 420, 240, "PermissionsPage-light");

    std::thread([screen] { screen->SetAcquired(true); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !first.Find("ApplyButton")->property("enabled").toBool(); }));
    EXPECT_EQ(first.Find("StateImage")->property("source").toUrl().toString(), PermissionsItem::AcquiredImageName);
    std::thread([screen] { screen->SetAcquired(false); }).join();  // revoked
    ASSERT_TRUE(PumpUntil([&] { return first.Find("ApplyButton")->property("enabled").toBool(); }));
    EXPECT_EQ(first.Find("StateImage")->property("source").toUrl().toString(), PermissionsItem::MissingImageName);

    // A permission added later gets its row.
    services.Seeker->AddPermission(std::make_shared<FakePermission>("Microphone", "Carries the voice", false));
    EXPECT_EQ(page.Items().size(), 3u);
}

// One themed property of a row: the element's name, the property to read and the theme role whose
// colour it must show.
struct PermissionThemed {
    const char* name;
    const char* property;
    ThemeItem role;
};

// Mirrors the BindTheme calls in the PermissionsItem constructor; a new themed element there needs
// an entry here to be covered.
const PermissionThemed RowThemed[] = {
    {"ItemRootGrid", "color", ThemeItem::PageBackground},
    {"NameLabel", "color", ThemeItem::PrimaryText},
    {"DescriptionLabel", "color", ThemeItem::SecondaryText},
    {"ApplyButton", "backgroundColor", ThemeItem::ButtonBackground},
    {"ApplyButton", "textColor", ThemeItem::ButtonText},
};

TEST_F(PermissionsPageTest, SwitchingTheThemeRecoloursThePageAndEveryRow) {
    services.Seeker->AddPermission(std::make_shared<FakePermission>("Screen recording", "See the display", false));
    services.Seeker->AddPermission(std::make_shared<FakePermission>("Microphone", "Carries the voice", true));
    PermissionsPage page;
    for (auto theme : {DisplayTheme::Dark, DisplayTheme::Light}) {
        services.Appearance->SetTheme(theme);
        EXPECT_TRUE(PumpUntil(
            [&] { return ColorOf(page.Root(), "color") == ExpectedColor(ThemeItem::PageBackground, theme); }));
        for (const auto& row : page.Items())
            for (const auto& e : RowThemed) {
                SCOPED_TRACE(std::string(e.name) + "." + e.property);
                EXPECT_TRUE(
                    PumpUntil([&] { return ColorOf(row->Find(e.name), e.property) == ExpectedColor(e.role, theme); }));
            }
        if (theme == DisplayTheme::Dark) {
            QImage image = Grab(page, 420, 240, "PermissionsPage-dark");
            EXPECT_EQ(DominantColor(image, QRect(0, 0, 420, 220)), ExpectedColor(ThemeItem::PageBackground, theme));
        }
    }
}

TEST_F(PermissionsPageTest, ApplyAsksThePermissionAndAFailureIsUnhandled) {
    std::atomic<int> failures{0};
    Halyard::Core::Reactive::SetUnhandledErrorHandler([&](std::exception_ptr) { ++failures; });
    auto screen = std::make_shared<FakePermission>("Screen recording", "See the display", false);
    services.Seeker->AddPermission(screen);
    PermissionsPage page;
    auto& row = *page.Items()[0];
    Click(row.Find("ApplyButton"));
    Click(row.Find("ApplyButton"));  // a second click while the first runs asks again
    EXPECT_EQ(screen->ApplyCalls, 2);
    screen->ApplyFails = true;
    Click(row.Find("ApplyButton"));
    ASSERT_TRUE(PumpUntil([&] { return failures.load() == 1; }));
    HalyardInstallTestFailureHandler();

    PermissionsItem unbound;  // no permission: the click does nothing
    Click(unbound.Find("ApplyButton"));
    EXPECT_EQ(screen->ApplyCalls, 3);
}

}  // namespace
