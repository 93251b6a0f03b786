#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <Halyard/Core/FileHelper.h>
#include <Halyard/Kestrel/Slim/MonitorInfo.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Testing/Fakes/FakeServices.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <WaitUntil.h>
#include "Isolated.h"

using namespace Halyard::Streamer::Common;
using namespace Halyard::Streamer::Common::Settings;
using namespace Halyard::Testing::Fakes;
using Halyard::Testing::WaitUntil;
namespace fs = std::filesystem;

namespace {

struct SettingsEnv {
    fs::path folder;
    std::shared_ptr<FakeProtectedDataHelper> store = std::make_shared<FakeProtectedDataHelper>();
    std::shared_ptr<FakeSecurityHelper> security = std::make_shared<FakeSecurityHelper>("this-computer");

    SettingsEnv() {
        folder =
            fs::temp_directory_path() / ("halyard-settings-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder);
        AppServices::ProtectedDataHelper = store;
        AppServices::SecurityHelper = security;
        StreamerSettings::SetSettingsFolder(folder);
        StreamerSettings::SetSaveDelay(std::chrono::milliseconds(20));
    }
    ~SettingsEnv() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path File() const { return folder / StreamerSettings::FileName; }
    void WriteFile(const std::string& text) const { std::ofstream(File()) << text; }
    std::string ReadFile() const {
        std::ifstream in(File());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

std::string BoundFile(bool withAccount) {
    std::string text =
        R"({"ProtectedComputerID":")" + FakeProtectedDataHelper::HandleFor(StreamerSettings::ComputerIDKeyName) + "\"";
    if (withAccount)
        text +=
            R"(,"ProtectedOculusID":")" + FakeProtectedDataHelper::HandleFor(StreamerSettings::OculusIDKeyName) + "\"";
    return text + ",\"MuteSpeakers\":true}";
}

// One start of the settings: what the file and the store hold beforehand, and what must be left
// afterwards. File and store vary separately, because a handle in the file does not prove that its
// secret exists.
struct StartCase {
    const char* name;
    bool fileExists;
    bool withAccountHandle;
    const char* storedComputer;  // null: none in the store
    const char* storedAccount;   // null: none in the store
    bool readFails;
    const char* expectedAccount;
    bool expectRebound;  // file rewritten with a fresh binding and no account handle
};

// A binding holds when the stored computer equals "this-computer", the value given to the fake
// security helper. With "other-computer" the account is dropped and the file bound anew. A missing
// secret or an unreadable store also gives an empty account but leaves the file as it was, so its
// handle is still there for a later start.
const StartCase StartCases[] = {
    {"first start without a file", false, false, nullptr, nullptr, false, "", true},
    {"bound file with account", true, true, "this-computer", "account-1", false, "account-1", false},
    {"file from another computer", true, true, "other-computer", "account-1", false, "", true},
    {"secret missing from the store", true, true, "this-computer", nullptr, false, "", false},
    {"secret store cannot be read", true, true, "this-computer", "account-1", true, "", false},
};

}  // namespace

class StreamerSettingsStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(StreamerSettingsStart, BindsTheFileAndRestoresOrDropsTheAccount) {
    RunIsolated([] {
        const auto& c = GetParam();
        SettingsEnv env;
        if (c.fileExists) env.WriteFile(BoundFile(c.withAccountHandle));
        if (c.storedComputer) env.store->Put(StreamerSettings::ComputerIDKeyName, c.storedComputer);
        if (c.storedAccount) env.store->Put(StreamerSettings::OculusIDKeyName, c.storedAccount);
        env.store->ReadFails = c.readFails;
        // Kept so that the cases without a new binding can show that the file did not change.
        auto before = c.fileExists ? env.ReadFile() : std::string();

        // The first use of the settings in this run; file, secrets and the failure switch must all
        // be set by now.
        auto& settings = StreamerSettings::Default();
        EXPECT_EQ(settings.OculusID.Get(), c.expectedAccount);
        // Tells an account that is empty because the store failed from one that is simply absent.
        EXPECT_EQ(settings.SecretStoreUnavailable(), c.readFails);
        if (c.expectRebound) {
            EXPECT_EQ(env.store->Stored(StreamerSettings::ComputerIDKeyName), "this-computer");
            EXPECT_EQ(settings.ProtectedOculusID.Get(), "");
            ASSERT_TRUE(fs::exists(env.File()));  // saved at once, not after the debounce
            auto text = env.ReadFile();
            EXPECT_NE(text.find("ProtectedComputerID"), std::string::npos) << text;
            // An empty handle is left out of the file altogether, key included.
            EXPECT_EQ(text.find("ProtectedOculusID"), std::string::npos) << text;
        } else {
            // An existing binding is not protected again.
            EXPECT_EQ(env.store->ProtectCalls, 0);
            // Five times the save delay of 20 ms, so a save that was scheduled by mistake would
            // have reached the file.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(env.ReadFile(), before);
        }
        // Holds for every case: the account itself never stands in the file in plain text.
        EXPECT_EQ(env.ReadFile().find("account-1"), std::string::npos);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamerSettingsStart, ::testing::ValuesIn(StartCases), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(StreamerSettingsTests, AccountGoesToTheSecretStoreAndOnlyItsHandleToTheFile) {
    RunIsolated([] {
        SettingsEnv env;
        auto& settings = StreamerSettings::Default();
        int protectsAfterStart = env.store->ProtectCalls;
        std::vector<std::string> order;
        auto sub = settings.PropertyChanged.Subscribe([&](auto*, const auto& args) {
            order.push_back(args.PropertyName +
                            (args.PropertyName == "OculusID" ? "=" + settings.ProtectedOculusID.Get() : ""));
        });

        settings.OculusID.Set("Headset.Account");
        EXPECT_EQ(env.store->Stored(StreamerSettings::OculusIDKeyName), "Headset.Account");
        // The handle is current before listeners hear of the new identifier.
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], "ProtectedOculusID");
        EXPECT_EQ(order[1], "OculusID=" + FakeProtectedDataHelper::HandleFor(StreamerSettings::OculusIDKeyName));

        settings.OculusID.Set("Headset.Account");  // unchanged: no secret touched
        EXPECT_EQ(env.store->ProtectCalls, protectsAfterStart + 1);

        ASSERT_TRUE(WaitUntil([&] { return env.ReadFile().find("ProtectedOculusID") != std::string::npos; }));
        EXPECT_EQ(env.ReadFile().find("Headset.Account"), std::string::npos);
    });
}

TEST(StreamerSettingsTests, RotationWrapsAndIsSavedAtOnce) {
    RunIsolated([] {
        SettingsEnv env;
        StreamerSettings::SetSaveDelay(std::chrono::hours(1));  // only the immediate save can write
        auto& settings = StreamerSettings::Default();
        settings.ServerRotation.Set(5);
        settings.IncrementServerRotation();
        EXPECT_EQ(settings.ServerRotation.Get(), 0);
        settings.IncrementServerRotation();
        EXPECT_EQ(settings.ServerRotation.Get(), 1);
        EXPECT_TRUE(WaitUntil([&] {
            auto json = nlohmann::json::parse(env.ReadFile(), nullptr, false);
            return json.is_object() && json.value("ServerRotation", -1) == 1;
        })) << env.ReadFile();
        settings.ServerRotation.Set(-7);  // hand-edited nonsense stays within 0..5
        settings.IncrementServerRotation();
        EXPECT_GE(settings.ServerRotation.Get(), 0);
        EXPECT_LE(settings.ServerRotation.Get(), 5);
    });
}

TEST(StreamerSettingsTests, ChangeEventsFollowThePropertyChange) {
    RunIsolated([] {
        SettingsEnv env;
        auto& settings = StreamerSettings::Default();
        std::vector<std::string> seen;
        auto a =
            settings.PropertyChanged.Subscribe([&](auto*, const auto& args) { seen.push_back(args.PropertyName); });
        auto b = settings.MuteSpeakersChanged.Subscribe([&] { seen.push_back("MuteSpeakersChanged"); });
        auto c =
            settings.AllowRemoteConnectionsChanged.Subscribe([&] { seen.push_back("AllowRemoteConnectionsChanged"); });
        auto d = settings.PreferredCodecChanged.Subscribe([&] { seen.push_back("PreferredCodecChanged"); });
        settings.MuteSpeakers.Set(!settings.MuteSpeakers.Get());
        settings.AllowRemoteConnections.Set(!settings.AllowRemoteConnections.Get());
        settings.PreferredCodec.Set(static_cast<Helpers::VideoCodec>(2));
        settings.LockComputer.Set(true);  // no event of its own
        std::vector<std::string> expected{"MuteSpeakers",
                                          "MuteSpeakersChanged",
                                          "AllowRemoteConnections",
                                          "AllowRemoteConnectionsChanged",
                                          "PreferredCodec",
                                          "PreferredCodecChanged",
                                          "LockComputer"};
        EXPECT_EQ(seen, expected);
    });
}

namespace {
// Each call makes a new object, so comparing pointers tells a new record from an old one with the
// same name.
Helpers::MonitorInfoPtr Monitor(const std::string& device, int width = 1920) {
    auto m = std::make_shared<Halyard::Kestrel::Slim::MonitorInfo>();
    m->DeviceName = device;
    m->ID = device;
    m->Width = width;
    m->Height = 1080;
    return m;
}
}  // namespace

TEST(DynamicSettingsTests, DisplayListSelectsSavedDeviceElseFirstAndSwitchWraps) {
    RunIsolated([] {
        SettingsEnv env;
        auto& streamer = StreamerSettings::Default();
        auto& dynamic = DynamicSettings::Default();
        ASSERT_NE(dynamic.Monitors.Get(), nullptr);
        EXPECT_TRUE(dynamic.Monitors.Get()->empty());

        int selectionEvents = 0, listChanges = 0;
        auto s1 = dynamic.SelectedMonitorChanged.Subscribe([&] { ++selectionEvents; });
        auto s2 = dynamic.PropertyChanged.Subscribe(
            [&](auto*, const auto& a) { listChanges += a.PropertyName == "Monitors"; });

        streamer.MonitorName.Set("R");
        auto l = Monitor("L"), r = Monitor("R");
        auto list = std::make_shared<const std::vector<Helpers::MonitorInfoPtr>>(std::vector{l, r});
        dynamic.SetMonitors(list);
        EXPECT_EQ(dynamic.SelectedMonitor.Get(), r);
        EXPECT_EQ(dynamic.PrimaryMonitor(), l);
        EXPECT_EQ(listChanges, 1);

        dynamic.SetMonitors(list);  // the same list object: nothing
        EXPECT_EQ(listChanges, 1);

        dynamic.SwitchMonitor();  // from the last: wraps to the first
        EXPECT_EQ(dynamic.SelectedMonitor.Get(), l);
        EXPECT_EQ(streamer.MonitorName.Get(), "L");
        dynamic.SwitchMonitor();
        EXPECT_EQ(dynamic.SelectedMonitor.Get(), r);

        // Equal content, new records: reselects by identity (the saved name is "R").
        auto r2 = Monitor("R");
        dynamic.SetMonitors({Monitor("L"), r2});
        EXPECT_EQ(dynamic.SelectedMonitor.Get(), r2);

        // Without the saved device: the first is selected and its name overwrites the saved one.
        auto x = Monitor("X");
        dynamic.SetMonitors({x});
        EXPECT_EQ(dynamic.SelectedMonitor.Get(), x);
        EXPECT_EQ(streamer.MonitorName.Get(), "X");
        int before = selectionEvents;
        dynamic.SwitchMonitor();  // one display: nothing
        EXPECT_EQ(selectionEvents, before);

        dynamic.SetMonitors(std::vector<Helpers::MonitorInfoPtr>{});
        EXPECT_EQ(dynamic.SelectedMonitor.Get(), nullptr);
        EXPECT_EQ(dynamic.PrimaryMonitor(), nullptr);
        EXPECT_EQ(streamer.MonitorName.Get(), "");

        // A selected display missing from the list: the switch selects the first.
        auto a = Monitor("A"), b = Monitor("B");
        dynamic.SetMonitors({a, b});
        dynamic.SetSelectedMonitor(Monitor("elsewhere"));
        dynamic.SwitchMonitor();
        EXPECT_EQ(dynamic.SelectedMonitor.Get(), a);
    });
}

TEST(DynamicSettingsTests, ConnectionAndModeEventsFollowTheirPropertyChange) {
    RunIsolated([] {
        SettingsEnv env;
        auto& dynamic = DynamicSettings::Default();
        std::vector<std::string> seen;
        auto a = dynamic.PropertyChanged.Subscribe([&](auto*, const auto& args) { seen.push_back(args.PropertyName); });
        auto b = dynamic.IsConnectedChanged.Subscribe([&] { seen.push_back("IsConnectedChanged"); });
        auto c = dynamic.IsStreamingModeChanged.Subscribe([&] { seen.push_back("IsStreamingModeChanged"); });
        dynamic.IsConnected.Set(true);
        dynamic.IsConnected.Set(true);
        dynamic.StreamingMode.Set(static_cast<Helpers::StreamingSource>(2));
        std::vector<std::string> expected{"IsConnected", "IsConnectedChanged", "StreamingMode",
                                          "IsStreamingModeChanged"};
        EXPECT_EQ(seen, expected);
    });
}
