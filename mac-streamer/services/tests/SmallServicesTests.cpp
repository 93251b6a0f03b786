#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include <Halyard/Mac/Streamer/Helpers/MacUninstallHelper.h>
#include <Halyard/Mac/Streamer/Helpers/SecurityHelper.h>
#include <Halyard/Platform/App/PlatformPrograms.h>

#include "TestSkip.h"
#include "TestSupport.h"

using namespace Halyard::Mac::Streamer::Helpers;
using Halyard::Platform::App::PlatformPrograms;
using Halyard::Streamer::Common::Enums::UninstallMessageType;

TEST(SecurityHelperTests, IdentifierComesFromTheFirstReadableFileAndIsStable) {
    TestSupport::TempFolder folder;
    TestSupport::WriteAll(folder / "blank", "  \n");
    TestSupport::WriteAll(folder / "uuid", "4c4c4544-0042\n");
    TestSupport::WriteAll(folder / "machine-id", "0123456789abcdef\nsecond line\n");
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    // The first case takes only the first line of "machine-id" and ignores "uuid" after it. The
    // second passes over a missing file and one with nothing but white space, and reaches
    // "4c4c4544-0042".
    for (auto& c : {Case{{folder / "machine-id", folder / "uuid"}, "0123456789abcdef"},
                    Case{{folder / "missing", folder / "blank", folder / "uuid"}, "4c4c4544-0042"}}) {
        EXPECT_EQ(SecurityHelper(c.files).ComputerID(), c.expected);
        EXPECT_EQ(SecurityHelper(c.files).ComputerID(), SecurityHelper(c.files).ComputerID());
    }
}

TEST(SecurityHelperTests, WithoutIdentifierEachStartGetsAFreshGuid) {
    SecurityHelper first({"/nonexistent/machine-id"});
    SecurityHelper second({"/nonexistent/machine-id"});
    std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first.ComputerID(), guid)) << first.ComputerID();
    EXPECT_NE(first.ComputerID(), second.ComputerID());
    // The entropy is fixed UTF-16LE text: the same on every start.
    EXPECT_EQ(first.Entropy(), second.Entropy());
    ASSERT_GE(first.Entropy().size(), 2u);
    // In UTF-16LE the second byte is the high half of the first character, which is zero for plain
    // Latin text.
    EXPECT_EQ(first.Entropy()[1], 0);
}

TEST(SecurityHelperTests, ThisMachineHasAStableIdentifier) {
    if (!std::filesystem::exists("/etc/machine-id")) HALYARD_SKIP_UNLESS_REQUIRED("no /etc/machine-id");
    EXPECT_EQ(SecurityHelper().ComputerID(), SecurityHelper().ComputerID());
}

TEST(UninstallHelperTests, RequestsAndCancelsArePublishedToCurrentSubscribersOnly) {
    MacUninstallHelper helper("/unused", [] {});
    std::vector<UninstallMessageType> early, late;
    auto a = helper.UninstallRequestMessage().Subscribe([&](UninstallMessageType m) { early.push_back(m); });
    helper.CancelUninstallRequest();
    helper.RequestUninstall();
    auto b = helper.UninstallRequestMessage().Subscribe([&](UninstallMessageType m) { late.push_back(m); });
    helper.RequestUninstall();
    EXPECT_EQ(early,
              (std::vector<UninstallMessageType>{UninstallMessageType::Cancelled, UninstallMessageType::Requested,
                                                 UninstallMessageType::Requested}));
    EXPECT_EQ(late, std::vector<UninstallMessageType>{UninstallMessageType::Requested});
}

TEST(UninstallHelperTests, ConfirmWaitsForTheUninstallerAndEndsEvenWhenItFails) {
    TestSupport::TempFolder folder;
    auto log = folder / "shell.log";
    auto shell = folder / "shell.sh";
    // The delay makes an early return visible: if ConfirmUninstall did not wait, the log would not
    // exist yet when it is read. Each argument gets its own line, so a path split at its space
    // would give two lines. Exit code 7 shows that a failed uninstaller still leads to the kill.
    TestSupport::WriteAll(shell, "#!/bin/sh\nsleep 0.2\nprintf '%s\\n' \"$@\" > '" + log + "'\nexit 7\n");
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    auto saved = PlatformPrograms::Current();
    auto programs = saved;
    programs.Shell = shell;
    PlatformPrograms::SetCurrent(programs);
    int kills = 0;
    MacUninstallHelper helper(folder / "un install.sh", [&] { ++kills; });
    helper.ConfirmUninstall();
    EXPECT_EQ(TestSupport::ReadAll(log), folder / "un install.sh" + "\n");  // waited, argument whole
    EXPECT_EQ(kills, 1);

    // A shell that cannot start: the error reaches the caller and the process lives on.
    programs.Shell = folder / "no-such-shell";
    PlatformPrograms::SetCurrent(programs);
    // The throw comes before the kill action, so kills stays at 1 from the first call.
    EXPECT_ANY_THROW(helper.ConfirmUninstall());
    EXPECT_EQ(kills, 1);
    PlatformPrograms::SetCurrent(saved);
}

TEST(UninstallHelperTests, ConfirmEndsTheRealProcess) {
    // In this style the child runs the test binary afresh and repeats this test from its start, so
    // the shell set below is in force there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto programs = PlatformPrograms::Current();
    // Succeeds at once and ignores its argument, so no uninstaller is needed and "/unused" is
    // never opened.
    programs.Shell = "true";
    PlatformPrograms::SetCurrent(programs);
    // The helper gets no kill action here, so its default must end the process with SIGKILL. If
    // ConfirmUninstall returned instead, the child would exit with code 3 and the test would fail.
    EXPECT_EXIT(
        {
            MacUninstallHelper helper("/unused");
            helper.ConfirmUninstall();
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGKILL), "");
}
