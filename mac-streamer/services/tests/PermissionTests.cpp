#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/Permissions/AVPermission.h>
#include <Halyard/Mac/Streamer/Permissions/AutomationPermission.h>
#include <Halyard/Mac/Streamer/Permissions/PermissionSeeker.h>
#include <Halyard/Mac/Streamer/Permissions/ScreenRecordingPermission.h>
#include <Halyard/Platform/App/PlatformPrograms.h>

#include "TestSupport.h"

using namespace Halyard::Mac::Streamer::Permissions;
using Halyard::Platform::App::AuthorizationStatus;
using Halyard::Platform::App::MediaType;
using Halyard::Platform::App::PlatformPrograms;

namespace {

// Counts notices for one property name and ignores the others. The count is atomic because a poll
// can raise it while the test is blocked in Wait. The handler keeps a pointer to this object, so
// it must stay where it was built.
struct ChangeCounter {
    std::atomic<int> count{0};
    Halyard::Core::Subscription subscription;
    explicit ChangeCounter(Halyard::Core::BindableBase& source, std::string name) {
        subscription = source.PropertyChanged.Subscribe([this, name](auto*, const auto& args) {
            if (args.PropertyName == name) ++count;
        });
    }
};

// Milliseconds between polls, short so that a changed answer is seen quickly.
constexpr int ShortInterval = 20;

}  // namespace

TEST(PermissionTests, NameAndDescriptionAreRequired) {
    // One argument at a time is empty, so each throw can be pinned on that argument.
    EXPECT_THROW(AutomationPermission("", "d", [](bool) { return true; }), Halyard::Core::ArgumentException);
    EXPECT_THROW(AutomationPermission("n", "", [](bool) { return true; }), Halyard::Core::ArgumentException);
}

TEST(PermissionTests, AutomationPollFlipsWithinOneIntervalAndRepeatedApplySharesOnePoll) {
    std::atomic<bool> trusted{false};
    std::atomic<int> checks{0};
    std::atomic<int> prompts{0};
    auto permission = std::make_shared<AutomationPermission>("Accessibility", "Input injection", [&](bool prompt) {
        if (prompt) ++prompts;
        ++checks;
        return trusted.load();
    });
    EXPECT_FALSE(permission->IsAcquired());
    permission->SetPollInterval(ShortInterval);
    // Attached after the initial state is known and before the applies, so the expected count of 1
    // is exactly the change from false to true.
    ChangeCounter changes(*permission, "IsAcquired");

    auto first = permission->ApplyForPermission();
    // The second call prompts again but joins the poll already running, which is why prompts
    // reaches 2 while both tasks are the same.
    auto second = permission->ApplyForPermission();
    EXPECT_TRUE(first.SameAs(second));
    EXPECT_EQ(prompts.load(), 2);
    EXPECT_FALSE(first.IsCompleted());

    trusted = true;
    // The clock is read after the flag is set, so time spent before the grant is not counted. With
    // 20 ms per poll the limit below comes to 2020 ms, much tighter than the 10 seconds Wait
    // allows.
    auto flipped = std::chrono::steady_clock::now();
    ASSERT_TRUE(first.Wait(std::chrono::seconds(10)));
    // One interval plus scheduling slack on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - flipped, std::chrono::milliseconds(ShortInterval + 2000));
    EXPECT_TRUE(permission->IsAcquired());
    EXPECT_EQ(changes.count.load(), 1);
    // A granted permission's next poll is a new one that completes at once.
    auto third = permission->PollForAcquisition();
    EXPECT_FALSE(third.SameAs(first));
    EXPECT_TRUE(third.Wait(std::chrono::seconds(10)));
}

struct DeniedCase {
    const char* name;
    bool settingsFound;  // whether this desktop has one of the sound settings programs
};
inline void PrintTo(const DeniedCase& c, std::ostream* os) { *os << c.name; }
class DeniedMicrophone : public ::testing::TestWithParam<DeniedCase> {};

// Linux has no privacy settings: a denied microphone (no sound server) opens the first sound
// settings this desktop has, through the opener, or tells the user what to allow. Either way it
// polls until access comes.
TEST_P(DeniedMicrophone, OpensTheSoundSettingsOrTellsWhatToAllowAndPolls) {
    TestSupport::TempFolder folder;
    auto log = folder / "opener.log";
    auto opener = folder / "opener.sh";
    TestSupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    auto settings = folder / "sound-settings";
    TestSupport::WriteAll(settings, "#!/bin/sh\n");
    std::filesystem::permissions(settings, std::filesystem::perms::owner_all);
    auto saved = PlatformPrograms::Current();
    auto programs = saved;
    programs.Opener = opener;
    programs.SoundSettings = {{folder / "missing-control-center", "sound"}};
    if (GetParam().settingsFound) programs.SoundSettings.push_back({settings, "--page", "input"});
    PlatformPrograms::SetCurrent(programs);

    std::atomic<AuthorizationStatus> status{AuthorizationStatus::Denied};
    std::atomic<int> requests{0};
    std::vector<std::string> told;
    AVAccess access{[&](MediaType) { return status.load(); }, [&](MediaType, std::function<void(bool)>) { ++requests; },
                    [&](const std::string& message) { told.push_back(message); }};
    auto permission = std::make_shared<AVPermission>(MediaType::Audio, "Microphone", "Headset microphone", access);
    permission->SetPollInterval(ShortInterval);
    ChangeCounter changes(*permission, "IsAcquired");
    auto poll = permission->ApplyForPermission();
    if (GetParam().settingsFound) {
        ASSERT_TRUE(WaitUntil([&] { return !TestSupport::ReadAll(log).empty(); }));
        EXPECT_EQ(TestSupport::ReadAll(log), settings + "\n--page\ninput\n") << "the opener starts the settings";
        EXPECT_TRUE(told.empty());
    } else {
        EXPECT_EQ(told, std::vector<std::string>{AVPermission::AudioDeniedMessage});
    }
    EXPECT_EQ(requests.load(), 0);
    EXPECT_FALSE(poll.IsCompleted());
    status = AuthorizationStatus::Authorized;
    ASSERT_TRUE(poll.Wait(std::chrono::seconds(10)));
    EXPECT_TRUE(permission->IsAcquired());
    EXPECT_EQ(changes.count.load(), 1);
    if (!GetParam().settingsFound) {
        EXPECT_FALSE(std::filesystem::exists(log)) << "nothing was opened";
    }
    PlatformPrograms::SetCurrent(saved);
}

INSTANTIATE_TEST_SUITE_P(Desktops, DeniedMicrophone,
                         ::testing::Values(DeniedCase{"WithSoundSettings", true},
                                           DeniedCase{"WithoutSoundSettings", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionTests, UndeterminedMicrophoneAsksAndTheAnswerSetsTheState) {
    std::function<void(bool)> completion;
    AVAccess access{[](MediaType) { return AuthorizationStatus::NotDetermined; },
                    [&](MediaType, std::function<void(bool)> done) { completion = std::move(done); },
                    [](const std::string&) {}};
    auto permission = std::make_shared<AVPermission>(MediaType::Audio, "Microphone", "Headset microphone", access);
    auto task = permission->ApplyForPermission();
    EXPECT_TRUE(task.IsCompleted());
    ASSERT_TRUE(completion);
    EXPECT_FALSE(permission->IsAcquired());
    completion(true);
    EXPECT_TRUE(permission->IsAcquired());
    EXPECT_FALSE(permission->PollTask().IsValid());  // no poll was started
    // An answer arriving after the permission is gone is dropped safely.
    permission.reset();
    completion(false);
}

TEST(PermissionTests, SeekerNotifiesOnceWhenAllAreGrantedAndSharesItsPoll) {
    PermissionSeeker::SetPollInterval(ShortInterval);
    std::atomic<bool> screen{true}, input{false};
    auto seeker = std::make_shared<PermissionSeeker>();
    EXPECT_TRUE(seeker->CheckAuthorizedPermissions());  // empty
    std::vector<size_t> added;
    auto sub = seeker->PermissionAdded().Subscribe([&](const auto&, size_t index) { added.push_back(index); });
    auto screenPermission =
        std::make_shared<ScreenRecordingPermission>("Screen", "Capture", [&] { return screen.load(); });
    auto inputPermission =
        std::make_shared<AutomationPermission>("Input", "Injection", [&](bool) { return input.load(); });
    inputPermission->SetPollInterval(ShortInterval);
    seeker->AddPermission(screenPermission);
    seeker->AddPermission(inputPermission);
    EXPECT_EQ(added, (std::vector<size_t>{0, 1}));
    EXPECT_FALSE(seeker->CheckAuthorizedPermissions());

    ChangeCounter notices(*seeker, PermissionSeeker::AllAuthorizedPropertyName);
    auto first = seeker->PollForAuthorizedPermissions();
    auto second = seeker->PollForAuthorizedPermissions();
    EXPECT_TRUE(first.SameAs(second));
    std::this_thread::sleep_for(std::chrono::milliseconds(ShortInterval * 3));
    EXPECT_FALSE(first.IsCompleted());  // the seeker reads stored states: nothing checked the input yet
    input = true;
    auto poll = inputPermission->ApplyForPermission();
    ASSERT_TRUE(poll.Wait(std::chrono::seconds(10)));
    ASSERT_TRUE(first.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(notices.count.load(), 1);
    // Granted already: a new poll completes after its first check and notifies again.
    auto again = seeker->PollForAuthorizedPermissions();
    ASSERT_TRUE(again.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(notices.count.load(), 2);
    PermissionSeeker::SetPollInterval(PermissionSeeker::DefaultPollInterval);
}

TEST(PermissionTests, DroppedPermissionEndsItsPoll) {
    // The check never says yes, so the poll can end only because the permission is gone. A poll
    // that kept its permission alive would run on, and the wait below would time out.
    auto permission = std::make_shared<AutomationPermission>("Input", "Injection", [](bool) { return false; });
    permission->SetPollInterval(ShortInterval);
    auto poll = permission->ApplyForPermission();
    permission.reset();
    EXPECT_TRUE(poll.Wait(std::chrono::seconds(10)));
}

TEST(PermissionTests, ScreenRecordingRequestRunsItsProgramAndStartsNoPoll) {
    TestSupport::TempFolder folder;
    auto log = folder / "request.log";
    auto program = folder / "request.sh";
    TestSupport::WriteAll(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto saved = PlatformPrograms::Current();
    auto programs = saved;
    programs.ScreenRecordingRequestProgram = program;
    PlatformPrograms::SetCurrent(programs);
    // The check says no throughout: a request program that ran without error does not count as a
    // grant by itself, so the state stays false.
    auto permission = std::make_shared<ScreenRecordingPermission>("Screen", "Capture", [] { return false; });
    auto task = permission->ApplyForPermission();
    EXPECT_TRUE(task.IsCompleted());
    // It waited for the program.
    EXPECT_EQ(TestSupport::ReadAll(log), programs.ScreenRecordingRequestArgument + "\n");
    EXPECT_FALSE(permission->IsAcquired());
    EXPECT_FALSE(permission->PollTask().IsValid());
    PlatformPrograms::SetCurrent(saved);
}

TEST(PermissionTests, PlatformProbesFollowTheServers) {
    // With the test servers the display and the audio server are reachable.
    REQUIRE_SERVICE_VARIABLE("DISPLAY");
    REQUIRE_SERVICE_VARIABLE("PULSE_SERVER");
    // Built without callbacks, so the classes' own checks decide, and the answer must be there
    // without any call to ApplyForPermission.
    auto screen = std::make_shared<ScreenRecordingPermission>("Screen", "Capture");
    auto input = std::make_shared<AutomationPermission>("Input", "Injection");
    auto audio = std::make_shared<AVPermission>(MediaType::Audio, "Microphone", "Headset microphone");
    EXPECT_TRUE(screen->IsAcquired());
    EXPECT_TRUE(input->IsAcquired());
    EXPECT_TRUE(audio->IsAcquired());
}
