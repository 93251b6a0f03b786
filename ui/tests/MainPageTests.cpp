/*
 * Drives a real MainPage through its named elements and checks the outcome in the settings, the
 * connection log, the navigation log and the rendered pixels. The fixture resets the shared
 * settings and replaces the page's connection with callbacks, so a test sets the status and counts
 * connects without a server. Tables cover saving and removing the account, the option boxes and
 * the themed elements; single tests cover the codec picker, the extra windows, permissions and a
 * failing save. Most tests set their state first, then build the page, act, and pump the event
 * loop until the result shows.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>
#include <thread>

#include <QMetaObject>

#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Forms/AboutPage.h>
#include <Halyard/Streamer/Forms/Controls/ToolTipEffect.h>
#include <Halyard/Streamer/Forms/MainPage.h>
#include <Halyard/Streamer/Forms/PermissionsPage.h>
#include <Halyard/Testing/Fakes/FakeServices.h>

#include "FormsTestSupport.h"
#include "TestUnhandled.h"

using namespace FormsTests;
using namespace Halyard::Streamer::Forms;
using Halyard::Networking::ConnectionStatus;
using Halyard::Networking::VideoCodec;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Enums::MessageBoxResult;
using Halyard::Streamer::Common::Enums::UninstallMessageType;
using Halyard::Streamer::Common::Enums::UpdateMessageType;
using Halyard::Streamer::Common::Settings::StreamerSettings;
using Halyard::Testing::Fakes::CallLog;
using Halyard::Testing::Fakes::FakeMessageBoxHelper;

namespace {

// Invokes the button's clicked by name, so no window or mouse event is needed. ASSERT_TRUE here
// leaves this helper only: a failure is recorded, but the calling test carries on.
void Click(QObject* button) { ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked")); }

class MainPageTest : public ::testing::Test {
protected:
    // StreamerSettings::Default() is shared by the whole process, so values left by an earlier
    // test would leak in without this reset. It has to run before the page is built, as the page
    // shows the stored values.
    void SetUp() override {
        auto& settings = StreamerSettings::Default();
        settings.OculusID = std::string();
        settings.PreferredCodec = VideoCodec::Automatic;
        settings.StreamAudio = true;
        settings.AutoAdjustBitrate = true;
        settings.UseTouchInput = true;
        settings.MuteSpeakers = false;
        // The callbacks are, in order, status, connect and disconnect. They read the fixture's
        // fields when called, so a test can change status or connectFails after this point.
        MainPage::Connection = MainPageConnection{
            [this] { return status.load(); },
            [this] {
                // Logged before the possible throw, so a failed attempt counts as a connect too.
                // The error is thrown directly from the callback and not carried by the task.
                connections->Add("ConnectToServerAsync");
                if (connectFails) throw std::runtime_error("server unreachable");
                return Halyard::Core::Task<>::CompletedTask();
            },
            [this] {
                connections->Add("DisconnectAsync");
                return Halyard::Core::Task<>::CompletedTask();
            },
        };
        messageBox = std::make_shared<FakeMessageBoxHelper>();
        // Replaces the one PageServices installed, so the fixture keeps a typed pointer for
        // setting the answer and reading the log.
        AppServices::MessageBoxHelper = messageBox;
    }
    // Puts back the handler that main installed, because a test may have swapped in one that
    // refers to its own local variables.
    void TearDown() override { HalyardInstallTestFailureHandler(); }

    // The pump lets deliveries queued during construction land, so tests start from a settled
    // page.
    std::unique_ptr<MainPage> MakePage() {
        auto page = std::make_unique<MainPage>();
        Pump();
        return page;
    }
    // For a Qt Quick item this property is also false while a parent is hidden, so it tells what
    // is really shown.
    bool Visible(MainPage& page, const char* name) { return page.Find(name)->property("visible").toBool(); }

    // Constructed with the fixture, so the fakes are in AppServices before SetUp changes any of
    // them.
    PageServices services;
    std::atomic<ConnectionStatus> status{ConnectionStatus::Disconnected};
    std::atomic<bool> connectFails{false};
    Halyard::Testing::Fakes::CallLogPtr connections = CallLog::Make();
    std::shared_ptr<FakeMessageBoxHelper> messageBox;
};

// An empty stored value means that nothing is saved and the entry panel stays; connects is the
// exact number of connection attempts expected.
struct SaveCase {
    const char* name;
    const char* entered;
    ConnectionStatus status;
    const char* stored;
    size_t connects;
};

// gtest finds this overload by argument lookup and prints the row's name instead of the raw bytes
// of the struct.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// The first row enters "  user-42 \t", expects "user-42" in the settings and one connect. The last
// two rows save as well, but their status is not Disconnected, so they expect no connect.
const SaveCase SaveCases[] = {
    {"padded identifier stored trimmed", "  user-42 \t", ConnectionStatus::Disconnected, "user-42", 1},
    {"white space alone stores nothing", "  \t ", ConnectionStatus::Disconnected, "", 0},
    {"empty entry stores nothing", "", ConnectionStatus::Disconnected, "", 0},
    {"already connecting stores without connecting", "user-7", ConnectionStatus::ConnectingToServer, "user-7", 0},
    {"connected to a headset stores without connecting", "user-8", ConnectionStatus::ConnectedToPeer, "user-8", 0},
};

class MainPageSave : public MainPageTest, public ::testing::WithParamInterface<SaveCase> {};

// Runs once per row. The entry panel shows first because SetUp cleared the identifier; after a
// save both the panels and the label must follow the setting.
TEST_P(MainPageSave, StoresTheTrimmedIdentifierAndSwitchesThePanels) {
    const auto& c = GetParam();
    status = c.status;
    auto page = MakePage();
    EXPECT_TRUE(Visible(*page, "AccountEntryPanel"));
    EXPECT_FALSE(Visible(*page, "SavedAccountPanel"));
    page->Find("AccountEntry")->setProperty("text", QString::fromUtf8(c.entered));
    Click(page->Find("SaveButton"));
    const bool saves = std::string(c.stored).size() > 0;
    if (saves) {
        ASSERT_TRUE(PumpUntil([&] { return Visible(*page, "SavedAccountPanel"); }));
    } else {
        // When nothing should happen there is no condition to wait for, so a fixed time gives an
        // unwanted save the chance to show up.
        Pump(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(StreamerSettings::Default().OculusID.Get(), c.stored);
    EXPECT_EQ(connections->Count("ConnectToServerAsync"), c.connects);
    EXPECT_EQ(Visible(*page, "AccountEntryPanel"), !saves);
    EXPECT_EQ(Visible(*page, "SavedAccountPanel"), saves);
    if (saves) {
        EXPECT_EQ(page->Find("SavedAccountLabel")->property("text").toString().toStdString(), c.stored);
    }
}

// gtest accepts only letters, digits and underscores in these names, so other characters are
// replaced: "empty entry stores nothing" becomes "empty_entry_stores_nothing". Row names must
// still differ from each other afterwards.
INSTANTIATE_TEST_SUITE_P(Table, MainPageSave, ::testing::ValuesIn(SaveCases), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// questions is the number of message boxes expected. Where it is 0 the answer is No, so a removal
// in those rows shows that the answer was not consulted.
struct RemoveCase {
    const char* name;
    ConnectionStatus status;
    MessageBoxResult answer;
    size_t questions;
    bool removed;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

const RemoveCase RemoveCases[] = {
    {"connected to a headset and answered no", ConnectionStatus::ConnectedToPeer, MessageBoxResult::No, 1, false},
    {"connected to a headset and answered yes", ConnectionStatus::ConnectedToPeer, MessageBoxResult::Yes, 1, true},
    {"connected to the server asks nothing", ConnectionStatus::ConnectedToServer, MessageBoxResult::No, 0, true},
    {"disconnected asks nothing", ConnectionStatus::Disconnected, MessageBoxResult::No, 0, true},
};

class MainPageRemove : public MainPageTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(MainPageRemove, AsksOnlyWhileAHeadsetIsConnected) {
    const auto& c = GetParam();
    // Stored before the page is built, so that it opens on the saved account panel with its remove
    // button.
    StreamerSettings::Default().OculusID = std::string("user-1");
    status = c.status;
    messageBox->Answer = c.answer;
    auto page = MakePage();
    ASSERT_TRUE(Visible(*page, "SavedAccountPanel"));
    // Unsaved text in the hidden entry serves as a marker: a removal must clear it, a refusal must
    // leave it alone.
    page->Find("AccountEntry")->setProperty("text", QStringLiteral("draft"));
    Click(page->Find("RemoveButton"));
    if (c.removed) {
        // The disconnect and the panel switch are waited for separately, so the test does not
        // depend on which comes first.
        ASSERT_TRUE(PumpUntil([&] { return connections->Count("DisconnectAsync") == 1; }));
        ASSERT_TRUE(PumpUntil([&] { return Visible(*page, "AccountEntryPanel"); }));
    } else {
        // After a refusal the question is the last visible event, so the extra 100 ms gives a
        // wrong disconnect or panel switch time to appear.
        ASSERT_TRUE(PumpUntil([&] { return messageBox->Log->Count() == 1; }));
        Pump(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(messageBox->Log->Count(), c.questions);
    if (c.questions) {
        // Calls()[0] is read only in rows that expect a question, since the log is empty in the
        // others.
        EXPECT_NE(messageBox->Log->Calls()[0].find(MainPage::RemoveQuestion), std::string::npos);
    }
    EXPECT_EQ(StreamerSettings::Default().OculusID.Get(), c.removed ? "" : "user-1");
    EXPECT_EQ(connections->Count("DisconnectAsync"), c.removed ? 1u : 0u);
    EXPECT_EQ(page->Find("AccountEntry")->property("text").toString(), c.removed ? "" : "draft");
    EXPECT_EQ(Visible(*page, "SavedAccountPanel"), !c.removed);
}

INSTANTIATE_TEST_SUITE_P(Table, MainPageRemove, ::testing::ValuesIn(RemoveCases), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Covers both directions of the picker binding, and that merely showing the page does not write to
// the setting. The expected list is the one PageServices gives the fake video helper.
TEST_F(MainPageTest, PickerListsTheHardwareCodecsAndShowsTheStoredPreference) {
    StreamerSettings::Default().PreferredCodec = VideoCodec::HEVC;
    auto page = MakePage();
    auto* picker = page->Find("CodecPicker");
    EXPECT_EQ(page->PickerCodecs(),
              (std::vector<VideoCodec>{VideoCodec::Automatic, VideoCodec::H264, VideoCodec::HEVC}));
    EXPECT_EQ(picker->property("currentText").toString().toStdString(),
              Halyard::Networking::DisplayName(VideoCodec::HEVC));
    EXPECT_EQ(StreamerSettings::Default().PreferredCodec.Get(), VideoCodec::HEVC)
        << "showing must not rewrite the setting";

    // The index follows the list above: 0 is Automatic, 1 is H.264 and 2 is HEVC. The setting is
    // checked right away, without pumping.
    picker->setProperty("currentIndex", 1);  // the user picks H.264
    EXPECT_EQ(StreamerSettings::Default().PreferredCodec.Get(), VideoCodec::H264);
    picker->setProperty("currentIndex", -1);  // no selection means automatic
    EXPECT_EQ(StreamerSettings::Default().PreferredCodec.Get(), VideoCodec::Automatic);

    StreamerSettings::Default().PreferredCodec = VideoCodec::HEVC;  // a change of the setting reaches the picker
    // The way back from setting to picker may pass through the event loop, so it is waited for;
    // HEVC stands at index 2.
    ASSERT_TRUE(PumpUntil([&] { return picker->property("currentIndex").toInt() == 2; }));
}

// VP9 is absent from the fake helper's codecs, so the picker lands on index 0. Here, unlike with a
// supported codec, showing the page does rewrite the stored preference.
TEST_F(MainPageTest, ACodecTheHardwareLacksFallsBackToAutomatic) {
    StreamerSettings::Default().PreferredCodec = VideoCodec::VP9;
    auto page = MakePage();
    EXPECT_EQ(page->Find("CodecPicker")->property("currentIndex").toInt(), 0);
    EXPECT_EQ(StreamerSettings::Default().PreferredCodec.Get(), VideoCodec::Automatic);
}

struct OptionCase {
    const char* box;
    // A pointer to member lets one loop read and write any option through the same settings
    // object.
    Halyard::Core::Property<bool> StreamerSettings::*setting;
};

// SetUp turns the first three on and MuteSpeakers off, so the toggles below run in both
// directions.
const OptionCase OptionCases[] = {
    {"OptionCheckBox1", &StreamerSettings::StreamAudio},
    {"OptionCheckBox2", &StreamerSettings::AutoAdjustBitrate},
    {"OptionCheckBox3", &StreamerSettings::UseTouchInput},
    {"OptionCheckBox4", &StreamerSettings::MuteSpeakers},
};

// For each box, checks the initial state, then box to setting, then setting to box. Comparing all
// the other settings with a snapshot catches a box wired to the wrong one.
TEST_F(MainPageTest, OptionsBindBothWaysToTheirOwnSetting) {
    auto page = MakePage();
    auto& settings = StreamerSettings::Default();
    for (const auto& c : OptionCases) {
        SCOPED_TRACE(c.box);
        auto* box = page->Find(c.box);
        auto& setting = settings.*c.setting;
        EXPECT_EQ(box->property("checked").toBool(), setting.Get());
        // Taken anew for each box, keyed by box name, and used both to spot side effects and to
        // restore the value.
        std::map<std::string, bool> before;
        for (const auto& other : OptionCases) before[other.box] = (settings.*other.setting).Get();

        box->setProperty("checked", !setting.Get());  // the user toggles the box
        EXPECT_EQ(setting.Get(), !before[c.box]);
        for (const auto& other : OptionCases)
            if (other.box != c.box) {
                EXPECT_EQ((settings.*other.setting).Get(), before[other.box]) << other.box;
            }

        // Also restores the starting value, so the next box begins from the same settings.
        setting = before[c.box];  // the setting changes elsewhere
        ASSERT_TRUE(PumpUntil([&] { return box->property("checked").toBool() == before[c.box]; }));
    }
    // Row 2 carries the tool tip.
    EXPECT_FALSE(Halyard::Streamer::Forms::Controls::ToolTipEffect::Text(page->Find("OptionRow2")).isEmpty());
}

// Pairs a colour property of a named element with the role it must follow; a button has two rows,
// one for its background and one for its text.
struct ThemedElement {
    const char* name;
    const char* property;
    ThemeItem role;
};

const ThemedElement MainThemed[] = {
    {"MainPage", "color", ThemeItem::PageBackground},
    {"SavedAccountLabel", "color", ThemeItem::PrimaryText},
    {"AccountEntryCaption", "color", ThemeItem::PrimaryText},
    {"SavedAccountCaption", "color", ThemeItem::PrimaryText},
    {"CodecCaption", "color", ThemeItem::PrimaryText},
    {"OptionLabel1", "color", ThemeItem::PrimaryText},
    {"OptionLabel2", "color", ThemeItem::PrimaryText},
    {"OptionLabel3", "color", ThemeItem::PrimaryText},
    {"OptionLabel4", "color", ThemeItem::PrimaryText},
    {"VersionLabel", "color", ThemeItem::PrimaryText},
    {"OsVersionLabel", "color", ThemeItem::PrimaryText},
    {"VersionCaption", "color", ThemeItem::SecondaryText},
    {"OsCaption", "color", ThemeItem::SecondaryText},
    {"SaveButton", "backgroundColor", ThemeItem::ButtonBackground},
    {"SaveButton", "textColor", ThemeItem::ButtonText},
    {"RemoveButton", "backgroundColor", ThemeItem::ButtonBackground},
    {"RemoveButton", "textColor", ThemeItem::ButtonText},
};

// Checks a theme change at three levels: the elements' properties, the calls sent to the other
// windows, and the rendered picture.
TEST_F(MainPageTest, SwitchingTheThemeRecoloursEveryThemedElementAndTheOpenWindows) {
    auto page = MakePage();
    // The number after the bar is the theme cast to int. The fake starts in the light theme, so
    // these lines from construction carry the 1 of DisplayTheme::Light.
    const std::vector<std::string> appearance = {"UpdateAppearance(" + MainPage::PermissionsViewId + "|1)",
                                                 "UpdateAppearance(" + MainPage::UpdateViewId + "|1)",
                                                 "UpdateAppearance(" + MainPage::AboutViewId + "|1)"};
    EXPECT_EQ(services.Navigation->Log->Calls(), appearance) << "applied once at construction";
    // Dark comes first because the page starts out light, so both steps are real changes.
    for (auto theme : {DisplayTheme::Dark, DisplayTheme::Light}) {
        services.Navigation->Log->Clear();
        services.Appearance->SetTheme(theme);
        for (const auto& e : MainThemed) {
            SCOPED_TRACE(std::string(e.name) + "." + e.property);
            EXPECT_TRUE(
                PumpUntil([&] { return ColorOf(page->Find(e.name), e.property) == ExpectedColor(e.role, theme); }));
        }
        const std::string t = std::to_string(static_cast<int>(theme));
        // Compares the complete log, so a missing, repeated or reordered update fails, and not
        // just a wrong theme number.
        EXPECT_EQ(services.Navigation->Log->Calls(),
                  (std::vector<std::string>{"UpdateAppearance(" + MainPage::PermissionsViewId + "|" + t + ")",
                                            "UpdateAppearance(" + MainPage::UpdateViewId + "|" + t + ")",
                                            "UpdateAppearance(" + MainPage::AboutViewId + "|" + t + ")"}));
        // Leaves MainPage-dark.png and MainPage-light.png in the screenshots folder, overwriting
        // those of an earlier run.
        QImage image =
            Grab(*page, 532, 360, std::string("MainPage-") + (theme == DisplayTheme::Dark ? "dark" : "light"));
        // Holds as long as the page background covers more pixels than any other single colour,
        // even though text and controls hide part of it.
        EXPECT_EQ(DominantColor(image, QRect(0, 0, 532, 360)), ExpectedColor(ThemeItem::PageBackground, theme));
        auto* save = qobject_cast<QQuickItem*>(page->Find("SaveButton"));
        // Samples the middle of the button's width, 2 units below its top edge, to hit its
        // background and not its text.
        const QPointF centre = save->mapToScene(QPointF(save->width() / 2, 2));
        EXPECT_EQ(QColor(image.pixel(centre.toPoint())), ExpectedColor(ThemeItem::ButtonBackground, theme));
    }
}

// Two requests must give one PresentView and one Front, and the cancellation one CloseView. The
// log was cleared after construction, so the counts 2 and 3 refer to these messages alone.
TEST_F(MainPageTest, UninstallRequestsOpenOneWindowAndCancelClosesIt) {
    auto page = MakePage();
    services.Navigation->Log->Clear();
    services.Uninstall->Messages.OnNext(UninstallMessageType::Requested);
    services.Uninstall->Messages.OnNext(UninstallMessageType::Requested);
    // A value that must cause no navigation call. Were it acted on, an extra entry would upset the
    // counts or take the place of CloseView at index 2.
    services.Uninstall->Messages.OnNext(static_cast<UninstallMessageType>(7));
    ASSERT_TRUE(PumpUntil([&] { return services.Navigation->Log->Count() == 2; }));
    services.Uninstall->Messages.OnNext(UninstallMessageType::Cancelled);
    ASSERT_TRUE(PumpUntil([&] { return services.Navigation->Log->Count() == 3; }));
    const auto calls = services.Navigation->Log->Calls();
    EXPECT_EQ(calls[0].rfind("PresentView(" + MainPage::UninstallViewId + "|", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find("|320x160|fixed)"), std::string::npos) << calls[0];
    EXPECT_EQ(calls[1], "Front(" + MainPage::UninstallViewId + ")");
    EXPECT_EQ(calls[2], "CloseView(" + MainPage::UninstallViewId + ")");
    // Closing the window does not discard the page object: it can still be reached from the main
    // page.
    ASSERT_TRUE(page->CurrentUninstallPage());
}

// Follows one about page through opening, bringing to the front, closing and opening again. The
// log grows as PresentView, Front, CloseView, PresentView, which is where the counts 1, 2 and 4
// come from.
TEST_F(MainPageTest, LicenceRequestsReuseTheFirstAboutPage) {
    auto page = MakePage();
    services.Navigation->Log->Clear();
    AppServices::System->RequestLicense();
    ASSERT_TRUE(PumpUntil([&] { return services.Navigation->Log->Count() == 1; }));
    auto first = page->CurrentAboutPage();
    ASSERT_TRUE(first);
    EXPECT_NE(services.Navigation->Log->Calls()[0].find("|480x400|closable)"), std::string::npos);
    AppServices::System->RequestLicense();  // window still open: brought to the front
    ASSERT_TRUE(PumpUntil([&] { return services.Navigation->Log->Count() == 2; }));
    EXPECT_EQ(services.Navigation->Log->Calls()[1], "Front(" + MainPage::AboutViewId + ")");
    // Called on the fake directly, as if the user had closed the window. It adds its own log
    // entry, so the next request is the fourth.
    services.Navigation->CloseView(MainPage::AboutViewId);
    AppServices::System->RequestLicense();  // closed: the same page is shown again
    ASSERT_TRUE(PumpUntil([&] { return services.Navigation->Log->Count() == 4; }));
    EXPECT_EQ(services.Navigation->Log->Calls()[3].rfind("PresentView(" + MainPage::AboutViewId, 0), 0u);
    // Pointer equality shows that the page was reused and not rebuilt with the same content.
    EXPECT_EQ(page->CurrentAboutPage(), first);
    EXPECT_EQ(services.Navigation->Open.at(MainPage::AboutViewId), first);
}

// UpdateReady must leave no navigation call behind, so the single entry expected is the CloseView
// caused by Cancelled.
TEST_F(MainPageTest, UpdateCancellationClosesTheUpdateWindowOnly) {
    auto page = MakePage();
    services.Navigation->Log->Clear();
    services.Update->Messages.OnNext(UpdateMessageType::UpdateReady);
    services.Update->Messages.OnNext(UpdateMessageType::Cancelled);
    ASSERT_TRUE(PumpUntil([&] { return services.Navigation->Log->Count() == 1; }));
    // Gives a late second call time to arrive before the complete log is compared.
    Pump();
    EXPECT_EQ(services.Navigation->Log->Calls(), std::vector<std::string>{"CloseView(" + MainPage::UpdateViewId + ")"});
}

// With every permission already granted, appearing must neither open the window nor start a poll,
// though the command permission is still requested once.
TEST_F(MainPageTest, AllPermissionsGrantedOpensNoWindow) {
    services.Seeker->AddPermission(std::make_shared<FakePermission>("Screen", "Capture", true));
    auto page = MakePage();
    services.Navigation->Log->Clear();
    // Called directly because the page is not shown in a window here.
    page->OnAppearing();
    Pump();
    EXPECT_TRUE(services.Navigation->Log->Calls().empty());
    EXPECT_EQ(services.SystemLog->Count("RequestCommandPermission"), 1u);
    EXPECT_EQ(services.Seeker->PollCalls, 0);
}

// Follows a missing permission from the opening of the window to its closing, with the grant
// arriving on another thread. The second permission is granted from the start, so granting the
// first completes the set.
TEST_F(MainPageTest, PermissionGrantedOnAWorkerThreadUpdatesItsRowAndClosesTheWindow) {
    auto screen = std::make_shared<FakePermission>("Screen recording", "Lets the headset see the display", false);
    auto mic = std::make_shared<FakePermission>("Microphone", "Carries the headset's voice", true);
    services.Seeker->AddPermission(screen);
    services.Seeker->AddPermission(mic);
    auto page = MakePage();
    services.Navigation->Log->Clear();
    page->OnAppearing();
    // Asserted without pumping: the window has to be requested before OnAppearing returns.
    ASSERT_EQ(services.Navigation->Log->Count(), 1u);
    EXPECT_EQ(services.Navigation->Log->Calls()[0].rfind("PresentView(" + MainPage::PermissionsViewId, 0), 0u);
    EXPECT_NE(services.Navigation->Log->Calls()[0].find("|default|fixed)"), std::string::npos);
    auto permissions = page->CurrentPermissionsPage();
    ASSERT_TRUE(permissions);
    ASSERT_EQ(permissions->Items().size(), 2u);
    // Rows keep the order in which permissions were added, so index 0 is the missing one. The
    // permissions pointer above keeps the page alive while this reference is used.
    auto& row = *permissions->Items()[0];
    ASSERT_TRUE(PumpUntil([&] { return row.Find("NameLabel")->property("text").toString() == "Screen recording"; }));
    EXPECT_TRUE(row.Find("ApplyButton")->property("enabled").toBool());
    EXPECT_TRUE(row.Find("StateImage")->property("source").toString().contains("missing"));

    // The join means the change has been made by the time the test goes on, while the row may
    // still need the event loop to catch up, hence the wait that follows.
    std::thread([screen] { screen->SetAcquired(true); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !row.Find("ApplyButton")->property("enabled").toBool(); }));
    EXPECT_TRUE(row.Find("StateImage")->property("source").toString().contains("granted"));
    // The close depends on the whole set being granted and may come later than the row update, so
    // it has its own wait.
    ASSERT_TRUE(PumpUntil([&] { return services.Navigation->Log->Count("CloseView") >= 1; }));
    EXPECT_EQ(services.Navigation->Log->Calls("CloseView")[0], "CloseView(" + MainPage::PermissionsViewId + ")");
    EXPECT_GE(services.SystemLog->Count("RequestCommandPermission"), 1u);
}

// The save handler has no caller to report to, so an exception from the connect callback must end
// up in the unhandled error handler with its message intact.
TEST_F(MainPageTest, AFailingSaveReachesTheUnhandledFailurePath) {
    std::atomic<int> failures{0};
    std::string message;
    std::mutex mutex;
    // Captures this test's locals by reference, so it must not stay installed after the test;
    // TearDown replaces it.
    Halyard::Core::Reactive::SetUnhandledErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            message = e.what();
        }
        // Counted after the message is stored, so once the wait below sees 1 the text is complete.
        ++failures;
    });
    connectFails = true;
    auto page = MakePage();
    page->Find("AccountEntry")->setProperty("text", QStringLiteral("user-9"));
    Click(page->Find("SaveButton"));
    ASSERT_TRUE(PumpUntil([&] { return failures.load() == 1; }));
    // The handler may run on another thread, so the message is read under the same mutex it is
    // written with.
    std::lock_guard lock(mutex);
    EXPECT_EQ(message, "server unreachable");
}

}  // namespace

namespace {

// Here Grab shows the page in a window and nothing calls OnAppearing by hand, so the poll count
// going from 0 to 1 proves that being shown triggers the check. The permission stays missing, so
// the poll runs until PageServices stops the seeker.
TEST_F(MainPageTest, ShowingThePageInAWindowRunsThePermissionsCheck) {
    services.Seeker->AddPermission(std::make_shared<FakePermission>("Screen", "Capture", false));
    auto page = MakePage();
    EXPECT_EQ(services.Seeker->PollCalls, 0);
    Grab(*page, 532, 360);
    EXPECT_EQ(services.Seeker->PollCalls, 1);
    EXPECT_TRUE(page->CurrentPermissionsPage());
}

}  // namespace
