#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <Halyard/Core/Reactive/EventLoopScheduler.h>
#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <SoftwareLicenses/Halyard/Mac/Streamer/GeneratedLicenses.h>
#include <SoftwareLicenses/Halyard/Streamer/Forms/GeneratedLicenses.h>

#include "TestSupport.h"

using namespace Halyard::Mac::Streamer::Helpers;
using Halyard::Platform::App::PlatformPrograms;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Helpers::Icon;
using Halyard::Streamer::Common::Helpers::LicenseNotices;

namespace {
std::string Lower(std::string s) {
    // The parameter is unsigned because std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

TEST(SystemHelperTests, LicenceNoticesNameRealComponentsOnceEach) {
    MacSystemHelper helper;
    std::vector<LicenseNotices> published;
    auto sub = helper.LicenseRequestMessage().Subscribe([&](const LicenseNotices& n) { published.push_back(n); });
    helper.RequestLicense();
    // Stops the test here unless exactly one list arrived, since everything below reads the first
    // element.
    ASSERT_EQ(published.size(), 1u);
    std::set<std::string> names;
    // Starts empty, which sorts before any real name. The strict comparison in the loop therefore
    // also rejects an empty name and two neighbours that differ only in case.
    std::string previous;
    for (auto& [name, text] : published[0]) {
        EXPECT_TRUE(names.insert(Lower(name)).second) << name;
        EXPECT_FALSE(text.empty()) << name;
        // Listed by name ignoring case ("libcurl" between "FFmpeg" and "OpenSSL", not after "Qt").
        EXPECT_LT(previous, Lower(name)) << name;
        previous = Lower(name);
    }
    // The streamer's own table, the pages' table and the program's own notice.
    for (auto& [name, text] : SoftwareLicenses::Halyard::Mac::Streamer::GeneratedLicenses::Licenses()) {
        EXPECT_TRUE(names.count(Lower(name))) << name;
        EXPECT_GT(text.size(), 200u) << name;  // a real notice, not a placeholder
    }
    for (auto& [name, text] : SoftwareLicenses::Halyard::Streamer::Forms::GeneratedLicenses::Licenses())
        EXPECT_TRUE(names.count(Lower(name))) << name;
    EXPECT_TRUE(names.count(Lower(MacSystemHelper::OwnLicense.first)));
    auto openssl = std::find_if(published[0].begin(), published[0].end(), [](auto& p) { return p.first == "OpenSSL"; });
    ASSERT_NE(openssl, published[0].end());
    EXPECT_NE(openssl->second.find("Apache"), std::string::npos);
}

// Neither pair is less than the other, so an ordered container treats both as one key and keeps
// the entry inserted first; the differing texts play no part. "abc" comes before "ABD" only when
// case is ignored, as capitals have the lower byte values.
TEST(SystemHelperTests, NamesEqualIgnoringCaseKeepTheFirst) {
    MacSystemHelper::ItemComparer less;
    EXPECT_FALSE(less({"Qt Core", "a"}, {"qt core", "b"}));
    EXPECT_FALSE(less({"qt core", "b"}, {"Qt Core", "a"}));
    EXPECT_TRUE(less({"abc", ""}, {"ABD", ""}));
}

TEST(SystemHelperTests, HostNameLosesOnlyTheSuffixAtItsEnd) {
    struct Case {
        std::optional<std::string> in, out;
    };
    // Only a ".local" at the very end is cut, and only once: "a.local.lan" stays whole, while
    // ".local" alone becomes empty text. A missing name stays missing and does not turn into empty
    // text.
    for (auto& c :
         {Case{"studio.local", "studio"}, Case{"a.local.local", "a.local"}, Case{"a.local.lan", "a.local.lan"},
          Case{"plain", "plain"}, Case{".local", ""}, Case{std::nullopt, std::nullopt}})
        EXPECT_EQ(MacSystemHelper::TrimHostName(c.in), c.out) << c.in.value_or("(none)");
}

TEST(SystemHelperTests, IconChangesRunOnTheMainLoopInCallOrder) {
    auto loop = std::make_shared<Halyard::Core::Reactive::EventLoopScheduler>("MainLoop");
    // Icon changes from any thread now go to this loop, whose own thread stands in for the main
    // one.
    AppServices::MainThreadScheduler = loop;
    MacSystemHelper helper;
    std::vector<std::thread> threads;
    for (auto icon : {Icon::Connected, Icon::ConnectedToServer})
        threads.emplace_back([&helper, icon] { helper.SetIcon(icon); });
    // Both threads must have made their calls before the next change is scheduled. Their order
    // between themselves is open, but Disconnected is sure to come last.
    for (auto& t : threads) t.join();
    helper.SetIcon(Icon::Disconnected);  // scheduled last
    // The loop runs one action at a time in order: once a marker scheduled now has run, every icon
    // change has.
    std::atomic<bool> drained{false};
    loop->Schedule([&] { drained = true; });
    ASSERT_TRUE(WaitUntil([&] { return drained.load(); }));
    EXPECT_EQ(helper.CurrentIconName(), "StatusIconDisconnected");
    // Cleared before the loop is disposed, so that nothing later is scheduled on a dead loop.
    AppServices::MainThreadScheduler = nullptr;
    loop->Dispose();
}

TEST(SystemHelperTests, LockAndCommandPermissionStartTheirProgramsWithoutWaiting) {
    TestSupport::TempFolder folder;
    auto log = folder / "lock.log";
    auto program = folder / "lock.sh";
    auto release = folder / "release";
    // Each run holds until the test releases it (bounded, so a lost release cannot hang it).
    TestSupport::WriteAll(program, "#!/bin/sh\ni=0\nwhile [ ! -e '" + release +
                                       "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                       "printf '%s\\n' \"$@\" >> '" +
                                       log + "'\n");
    // A newly written file is not executable, and the script has to be started as a program.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto saved = PlatformPrograms::Current();
    auto programs = saved;
    // The same script serves both purposes; the arguments it logs tell the two runs apart.
    programs.LockProgram = program;
    programs.CommandPermissionProgram = program;
    PlatformPrograms::SetCurrent(programs);
    MacSystemHelper helper;
    helper.LockAccount();
    helper.RequestCommandPermission();
    // Both calls are back while neither program can have finished.
    EXPECT_EQ(TestSupport::ReadAll(log), "");
    // The script tests only that this file exists, so empty content is enough to let both runs go
    // on.
    TestSupport::WriteAll(release, "");
    // Each argument is logged on a line of its own, hence two more bytes for the newlines. The
    // runs are concurrent and may log in either order, so the text is searched and not compared
    // whole.
    auto expectedSize = programs.LockArgument.size() + programs.CommandPermissionArgument.size() + 2;
    ASSERT_TRUE(WaitUntil([&] { return TestSupport::ReadAll(log).size() >= expectedSize; }));
    auto text = TestSupport::ReadAll(log);
    EXPECT_NE(text.find(programs.LockArgument + "\n"), std::string::npos);
    EXPECT_NE(text.find(programs.CommandPermissionArgument + "\n"), std::string::npos);
    // Not waiting for the program must not hide a failed start: a path that does not exist has to
    // throw from the call itself.
    programs.LockProgram = folder / "missing";
    PlatformPrograms::SetCurrent(programs);
    EXPECT_ANY_THROW(helper.LockAccount());
    PlatformPrograms::SetCurrent(saved);
}
