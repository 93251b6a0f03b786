#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/MacUpdateHelper.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Testing/UpdateServer/UpdateServer.h>

#include "TestSupport.h"

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Testing::UpdateServer;
using Halyard::Platform::App::PlatformPrograms;
using Halyard::Platform::App::UserDefaults;
using Halyard::Streamer::Common::Enums::UpdateMessageType;
namespace fs = std::filesystem;

namespace {

// The redirect target is separate from the status, so the redirect tests pass 200 with an empty
// body and set only the last argument.
Route MakeRoute(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string redirectTo = "") {
    return Route{status, std::move(body), std::move(headers), std::move(redirectTo)};
}

// The text is 23 bytes and the filler 5000, so the image is 5023 bytes long. It ends in 'x', which
// the BadDigest case relies on when it changes the last byte to 'y'.
const std::string Installer = "installer image bytes: " + std::string(5000, 'x');

// The hash is passed in rather than computed here, so a case can announce a hash or length that
// does not fit the bytes served.
std::string Record(const std::string& version, const std::string& url, int64_t length, const std::string& hash) {
    return nlohmann::json{{"BinaryHash", hash}, {"Url", url}, {"Version", version}, {"Length", length}}.dump();
}

// A stub program that appends its arguments, one per line, then an end marker, to a log file.
std::string WriteStub(const TestSupport::TempFolder& folder, const std::string& name, const std::string& extra = "") {
    auto path = folder / (name + ".sh");
    TestSupport::WriteAll(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                    (folder / (name + ".log")) + "'; done\necho '--' >> '" +
                                    (folder / (name + ".log")) + "'\n" + extra);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

class SoftwareUpdateTest : public ::testing::Test {
protected:
    // The order of these members matters. The authority writes into the folder and the server
    // takes the authority, so each must exist before the next; destruction runs backwards, so the
    // folder is removed last.
    TestSupport::TempFolder folder;
    TestCertificateAuthority authority = TestCertificateAuthority::Create(folder / "ca");
    UpdateServer server{authority};
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    std::string downloads = folder / "downloads";
    // Taken while the fixture is built, before a test body can install stubs, so TearDown restores
    // the table the test started with.
    PlatformPrograms savedPrograms = PlatformPrograms::Current();
    // Counts how often the helper asked for the process to end.
    int kills = 0;

    void SetUp() override { fs::create_directories(downloads); }
    void TearDown() override { PlatformPrograms::SetCurrent(savedPrograms); }

    // The options hold a pointer to this fixture through KillProcess, so a helper made from them
    // must not outlive the test. Each call shares the same defaults object, which is how a second
    // helper sees what the first one stored.
    UpdateHelperOptions Options() {
        UpdateHelperOptions options;
        options.MetadataUrl = server.Url("/latest.json");
        options.Client.CaFile = authority.CaFile;
        options.Client.Timeout = std::chrono::seconds(20);
        options.DownloadFolder = downloads;
        options.RunningVersion = "1.0.0";
        options.Defaults = defaults;
        // Only UseStubs creates this file; in the tests that never apply an update the path points
        // at nothing.
        options.InstallerScript = folder / "install.sh";
        options.HandOffArgument = "/opt/halyard/updater";
        // With the real termination the test process itself would die, so the call is only
        // counted.
        options.KillProcess = [this] { ++kills; };
        return options;
    }

    void ServeRelease(const std::string& version = "2.0.0") {
        server.SetInstaller("/installer.dmg", Installer);
        server.SetRoute("/latest.json", MakeRoute(200, Record(version, server.Url("/installer.dmg"), Installer.size(),
                                                              UpdateServer::Md5Base64(Installer))));
    }

    int Requests(const std::string& method, const std::string& path) {
        int n = 0;
        // The comparison yields 0 or 1, so the sum is the number of requests matching both method
        // and path.
        for (auto& r : server.Requests()) n += r.Method == method && r.Path == path;
        return n;
    }

    std::vector<fs::path> Downloads() {
        std::vector<fs::path> files;
        for (auto& e : fs::directory_iterator(downloads)) files.push_back(e.path());
        return files;
    }

    // A stub that never ran has no log file, and ReadAll gives an empty string for a missing file.
    // Comparing with "" is therefore how the tests show that a program was not started.
    std::string Log(const std::string& name) { return TestSupport::ReadAll(folder / (name + ".log")); }
};

}  // namespace

TEST_F(SoftwareUpdateTest, NewerReleaseIsDownloadedValidatedAndAnnounced) {
    ServeRelease();
    MacUpdateHelper helper(Options());
    std::vector<UpdateMessageType> messages;
    // Subscribed before the check starts, so an announcement made during the check is not missed.
    auto sub = helper.UpdateMessage().Subscribe([&](UpdateMessageType m) { messages.push_back(m); });
    helper.CheckForUpdates().Get();
    EXPECT_TRUE(helper.IsUpdateAvailable());
    EXPECT_EQ(helper.DownloadedVersion(), "2.0.0");
    // Comparing the whole vector also proves that the message came once and that no other message
    // type was sent.
    EXPECT_EQ(messages, std::vector<UpdateMessageType>{UpdateMessageType::UpdateReady});
    auto path = defaults->StringForKey(MacUpdateHelper::InstallerPathKey);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, downloads + MacUpdateHelper::DownloadNamePrefix + "2.0.0" + MacUpdateHelper::ImageExtension);
    EXPECT_EQ(TestSupport::ReadAll(*path), Installer);
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::InstallerVersionKey), "2.0.0");
    // The headers are asked for separately from the body, which lets the helper turn down a wrong
    // file without downloading it.
    EXPECT_EQ(Requests("HEAD", "/installer.dmg"), 1);

    // A second check for the same release goes to the first free numbered name.
    helper.CheckForUpdates().Get();
    // The first file still occupies the plain name, so the stored path moves on to the one ending
    // in "2.0.0-1".
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::InstallerPathKey),
              downloads + MacUpdateHelper::DownloadNamePrefix + "2.0.0-1" + MacUpdateHelper::ImageExtension);
    // And the next start finds it waiting.
    MacUpdateHelper restarted(Options());
    // The new helper has made no request of its own: stored version 2.0.0 is above the running
    // 1.0.0 and the stored file exists, which is enough.
    EXPECT_TRUE(restarted.IsUpdateAvailable());
}

// One way a release can be unacceptable, with the point at which the check has to stop. No
// installer GET means it was refused from the record or the headers; one GET means the body was
// fetched and then thrown away.
struct RejectCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Sets the server up; returns nothing.
    std::function<void(UpdateServer&)> setup;
    // True where the check reports the problem as an exception, false where it ends quietly with
    // no update.
    bool throws;
    int installerGets;
};

class SoftwareUpdateRejects : public SoftwareUpdateTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SoftwareUpdateRejects, NothingIsKeptOrAnnounced) {
    const auto& c = GetParam();
    c.setup(server);
    MacUpdateHelper helper(Options());
    int messages = 0;
    auto sub = helper.UpdateMessage().Subscribe([&](UpdateMessageType) { ++messages; });
    if (c.throws) EXPECT_ANY_THROW(helper.CheckForUpdates().Get());
    else EXPECT_NO_THROW(helper.CheckForUpdates().Get());
    EXPECT_FALSE(helper.IsUpdateAvailable());
    EXPECT_EQ(messages, 0);
    EXPECT_TRUE(Downloads().empty());
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::InstallerPathKey), std::nullopt);
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::InstallerVersionKey), std::nullopt);
    EXPECT_EQ(Requests("GET", "/installer.dmg"), c.installerGets);
}

// Must stay below Installer. Objects in one source file are initialised from top to bottom, so
// placed higher it would hash a string that does not exist yet.
const std::string Hash = UpdateServer::Md5Base64(Installer);

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftwareUpdateRejects,
    ::testing::Values(
        RejectCase{"SameVersion",
                   [](UpdateServer& s) {
                       s.SetInstaller("/installer.dmg", Installer);
                       s.SetRoute("/latest.json",
                                  MakeRoute(200, Record("1.0.0", s.Url("/installer.dmg"), Installer.size(), Hash)));
                   },
                   false, 0},
        RejectCase{"MetadataNot2xx",
                   [](UpdateServer& s) {
                       s.SetInstaller("/installer.dmg", Installer);
                       s.SetRoute("/latest.json",
                                  MakeRoute(503, Record("2.0.0", s.Url("/installer.dmg"), Installer.size(), Hash)));
                   },
                   false, 0},
        RejectCase{"MissingDigestHeader",
                   [](UpdateServer& s) {
                       s.SetRoute("/installer.dmg", MakeRoute(200, Installer));
                       s.SetRoute("/latest.json",
                                  MakeRoute(200, Record("2.0.0", s.Url("/installer.dmg"), Installer.size(), Hash)));
                   },
                   false, 0},
        RejectCase{"WrongLength",
                   [](UpdateServer& s) {
                       s.SetInstaller("/installer.dmg", Installer);
                       s.SetRoute("/latest.json",
                                  MakeRoute(200, Record("2.0.0", s.Url("/installer.dmg"), Installer.size() + 1, Hash)));
                   },
                   false, 0},
        // The headers promise the right file, the body is another one of the same length.
        RejectCase{"BadDigest",
                   [](UpdateServer& s) {
                       std::string tampered = Installer;
                       tampered.back() = 'y';
                       s.SetRoute("/installer.dmg", MakeRoute(200, tampered, {{"Content-MD5", Hash}}));
                       s.SetRoute("/latest.json",
                                  MakeRoute(200, Record("2.0.0", s.Url("/installer.dmg"), Installer.size(), Hash)));
                   },
                   false, 1},
        // A body longer than announced is cut off and rejected, never stored whole.
        RejectCase{"LongerBodyThanHeaders",
                   [](UpdateServer& s) {
                       s.SetRoute("/installer.dmg", MakeRoute(200, Installer + "more",
                                                              {{"Content-MD5", Hash},
                                                               {"Content-Length", std::to_string(Installer.size())}}));
                       s.SetRoute("/latest.json",
                                  MakeRoute(200, Record("2.0.0", s.Url("/installer.dmg"), Installer.size(), Hash)));
                   },
                   false, 1},
        RejectCase{"RedirectToPlainHttp",
                   [](UpdateServer& s) {
                       s.SetRoute(
                           "/latest.json",
                           MakeRoute(200, "", {}, "http://127.0.0.1:" + std::to_string(s.Port()) + "/real.json"));
                   },
                   true, 0},
        RejectCase{"MalformedRecord",
                   [](UpdateServer& s) { s.SetRoute("/latest.json", MakeRoute(200, "{\"Version\": [1")); }, true, 0},
        RejectCase{"UnparsableVersion",
                   [](UpdateServer& s) {
                       s.SetRoute("/latest.json",
                                  MakeRoute(200, Record("two", s.Url("/installer.dmg"), Installer.size(), Hash)));
                   },
                   true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of RedirectToPlainHttp: a redirect that stays on https leads to the record, and
// the release behind it is accepted.
TEST_F(SoftwareUpdateTest, HttpsRedirectIsFollowed) {
    ServeRelease();
    server.SetRoute("/moved.json", MakeRoute(200, "", {}, server.Url("/latest.json")));
    auto options = Options();
    options.MetadataUrl = server.Url("/moved.json");
    MacUpdateHelper helper(options);
    helper.CheckForUpdates().Get();
    EXPECT_TRUE(helper.IsUpdateAvailable());
}

TEST_F(SoftwareUpdateTest, UntrustedServerIsRefused) {
    ServeRelease();
    auto options = Options();
    // A second authority that did not issue the server's certificate. The TLS handshake fails, so
    // the server never gets to see a request for the record.
    options.Client.CaFile = TestCertificateAuthority::Create(folder / "other-ca").CaFile;
    MacUpdateHelper helper(options);
    EXPECT_THROW(helper.CheckForUpdates().Get(), Halyard::Core::IOException);
    EXPECT_EQ(Requests("GET", "/latest.json"), 0);
}

TEST(SoftwareUpdateRecordTests, ReaderAcceptsRecordsAndRejectsHostileOnes) {
    struct Case {
        const char* text;
        bool ok;
        int32_t length;
    };
    for (auto c : {Case{R"({"BinaryHash":"h","Url":"u","Version":"2.0","Length":12})", true, 12},
                   Case{R"({"Version":"2.0"})", true, 0}, Case{R"({"Length":2147483648})", false, 0},
                   Case{R"({"Length":-2147483649})", false, 0}, Case{R"({"Length":1.5})", false, 0},
                   Case{R"({"Version":2})", false, 0}, Case{R"([1])", false, 0}, Case{R"({"Url":)", false, 0}}) {
        std::istringstream in(c.text);
        if (c.ok) {
            auto update = MacUpdateHelper::DeserializeJsonFromStream(&in);
            ASSERT_TRUE(update) << c.text;
            EXPECT_EQ(update->Length, c.length) << c.text;
        } else {
            EXPECT_THROW(MacUpdateHelper::DeserializeJsonFromStream(&in), Halyard::Core::InvalidDataException)
                << c.text;
        }
    }
    EXPECT_EQ(MacUpdateHelper::DeserializeJsonFromStream(nullptr), std::nullopt);
}

class SoftwareUpdateApply : public SoftwareUpdateTest {
protected:
    std::string mountFolder = folder / "mounted volume";  // a space: arguments must stay whole

    void UseStubs(int diskLines = 3) {
        fs::create_directories(mountFolder);
        std::string output = diskLines >= 3
                                 ? "printf '/dev/img0\\tscheme\\t\\n/dev/img0s1\\tvolume\\t" + mountFolder + "\\n'\n"
                                 : "printf '/dev/img0\\tscheme\\t\\n'\n";
        auto programs = PlatformPrograms::Current();
        programs.DiskImageTool = WriteStub(folder, "disk", output);
        programs.Shell = WriteStub(folder, "shell");
        programs.Opener = WriteStub(folder, "opener");
        PlatformPrograms::SetCurrent(programs);
        TestSupport::WriteAll(folder / "install.sh", "#!/bin/sh\n");
    }

    // Brings the helper to the state ApplyUpdate needs and returns the stored installer path, or
    // an empty string if none was stored.
    std::string Downloaded(MacUpdateHelper& helper) {
        ServeRelease();
        helper.CheckForUpdates().Get();
        EXPECT_TRUE(helper.IsUpdateAvailable());
        return defaults->StringForKey(MacUpdateHelper::InstallerPathKey).value_or("");
    }
};

TEST_F(SoftwareUpdateApply, MountsRunsTheInstallerHandsOverAndEnds) {
    UseStubs();
    MacUpdateHelper helper(Options());
    auto path = Downloaded(helper);
    auto task = helper.ApplyUpdate();
    // Checked without calling Get first: the work is already finished when ApplyUpdate returns.
    EXPECT_TRUE(task.IsCompleted());
    EXPECT_EQ(Log("disk"), "attach\n" + path + "\n--\n");
    // The mount folder contains a space yet fills a single log line, which shows that it reached
    // the shell as one argument.
    EXPECT_EQ(Log("shell"), folder / "install.sh" + "\n" + mountFolder + "\n--\n");
    EXPECT_EQ(Log("opener"), "/opt/halyard/updater\n--\n");
    EXPECT_EQ(kills, 1);
    // Mount point and device are the third and first columns of the disk tool's second line; the
    // first line has no mount point and must be passed over.
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::MountPointKey), mountFolder);
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::MountDeviceKey), "/dev/img0s1");

    // The next start detaches the image it finds mounted.
    fs::remove(folder / "disk.log");
    // The constructor does the detaching. The mount folder is an ordinary directory that still
    // exists, so the stored mount counts as present.
    MacUpdateHelper restarted(Options());
    EXPECT_EQ(Log("disk"), "detach\n/dev/img0s1\n--\n");
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::MountPointKey), std::nullopt);
}

TEST_F(SoftwareUpdateApply, InstallerChangedAfterTheCheckIsNeverRun) {
    UseStubs();
    MacUpdateHelper helper(Options());
    auto path = Downloaded(helper);
    // The first change overwrites the start of the file and keeps its 5023 bytes, so only the hash
    // can tell. The second leaves a file of 5 bytes.
    for (auto tamper : {std::string("same length, other bytes"), std::string("short")}) {
        SCOPED_TRACE(tamper);
        // The first round ends with the file deleted, so the second has to download it again,
        // possibly under a new path.
        if (!fs::exists(path)) path = Downloaded(helper);
        std::string bytes = TestSupport::ReadAll(path);
        bytes.replace(0, std::min(tamper.size(), bytes.size()), tamper);
        if (tamper == "short") bytes = tamper;
        TestSupport::WriteAll(path, bytes);
        helper.ApplyUpdate().Get();
        // The image is not even attached, so the comparison takes place before any program is
        // started.
        EXPECT_EQ(Log("disk"), "");
        EXPECT_EQ(Log("shell"), "");
        EXPECT_EQ(kills, 0);
        EXPECT_FALSE(fs::exists(path));
        // With the path forgotten, the next start will not offer the rejected file.
        EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::InstallerPathKey), std::nullopt);
    }
}

TEST_F(SoftwareUpdateApply, ShortDiskToolOutputRecordsNoMountAndRunsNothing) {
    UseStubs(2);
    MacUpdateHelper helper(Options());
    Downloaded(helper);
    helper.ApplyUpdate().Get();
    // The disk tool did run; it is its answer, one line without a mount point, that stops the
    // update.
    EXPECT_NE(Log("disk"), "");
    EXPECT_EQ(Log("shell"), "");
    EXPECT_EQ(kills, 0);
    EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::MountPointKey), std::nullopt);
}

TEST_F(SoftwareUpdateApply, ApplyWhileApplyingReturnsAtOnce) {
    UseStubs();
    // The shell blocks until released, so the first apply is held inside the installer.
    auto release = folder / "release";
    auto programs = PlatformPrograms::Current();
    programs.Shell = WriteStub(folder, "shell", "while [ ! -e '" + release + "' ]; do sleep 0.02; done\n");
    PlatformPrograms::SetCurrent(programs);
    MacUpdateHelper helper(Options());
    Downloaded(helper);
    std::thread first([&] { helper.ApplyUpdate().Get(); });
    ASSERT_TRUE(WaitUntil([&] { return helper.IsUpdating() && !Log("shell").empty(); }));
    auto second = helper.ApplyUpdate();
    EXPECT_TRUE(second.IsCompleted());
    TestSupport::WriteAll(release, "");
    first.join();
    EXPECT_EQ(kills, 1);
    EXPECT_EQ(TestSupport::ReadAll(folder / "disk.log"),
              "attach\n" + defaults->StringForKey(MacUpdateHelper::InstallerPathKey).value_or("") +
                  "\n--\n");  // attached once
}

TEST_F(SoftwareUpdateApply, TheProcessEndsItselfAfterFlushingItsLog) {
    UseStubs();
    auto logFile = folder / "streamer.log";
    // The child runs the test again from the top and builds its own fixture. Through this variable
    // it works in the same folder, so the parent can read the log the child leaves behind; it must
    // be set before the child starts.
    TestSupport::ShareFolderWithChildren share(folder);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The logger never flushes by level, so the line reaches the file only if the helper flushes
    // before SIGKILL, which leaves no chance for clean-up. Should ApplyUpdate return, exit code 3
    // fails the expectation.
    EXPECT_EXIT(
        {
            auto logger = spdlog::basic_logger_mt("update-test", logFile);
            logger->flush_on(spdlog::level::off);
            spdlog::set_default_logger(logger);
            auto options = Options();
            options.KillProcess = nullptr;  // the real self-termination
            MacUpdateHelper helper(options);
            ServeRelease();
            helper.CheckForUpdates().Get();
            helper.ApplyUpdate().Get();
            std::_Exit(3);  // not reached
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_NE(TestSupport::ReadAll(logFile).find("Handing over to the installer"), std::string::npos);
}

TEST_F(SoftwareUpdateTest, StartUpCleansOldInstallersAndForgetsVanishedMounts) {
    auto programs = PlatformPrograms::Current();
    programs.DiskImageTool = WriteStub(folder, "disk");
    PlatformPrograms::SetCurrent(programs);
    struct Case {
        const char* version;
        bool fileExists;
        bool available;
        bool fileKept;
        bool keysKept;
    };
    // Versions equal to or below the running 1.0.0 are finished business: file and keys go. A
    // newer one is offered if its file exists. If the file is missing nothing is offered, but the
    // keys stay.
    for (auto c : {Case{"1.0.0", true, false, false, false}, Case{"0.9", true, false, false, false},
                   Case{"2.0.0", true, true, true, true}, Case{"2.0.0", false, false, false, true}}) {
        SCOPED_TRACE(std::string(c.version) + (c.fileExists ? " with file" : " without file"));
        auto file = downloads + "/old.dmg";
        if (c.fileExists) TestSupport::WriteAll(file, "old");
        // All four keys are written again for each case, because building the helper removes some
        // of them.
        defaults->SetString(MacUpdateHelper::InstallerVersionKey, c.version);
        defaults->SetString(MacUpdateHelper::InstallerPathKey, file);
        defaults->SetString(MacUpdateHelper::MountDeviceKey, "/dev/gone");
        defaults->SetString(MacUpdateHelper::MountPointKey, folder / "no-such-mount");
        MacUpdateHelper helper(Options());
        EXPECT_EQ(helper.IsUpdateAvailable(), c.available);
        EXPECT_EQ(fs::exists(file), c.fileKept);
        EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::InstallerPathKey).has_value(), c.keysKept);
        EXPECT_EQ(defaults->StringForKey(MacUpdateHelper::MountPointKey), std::nullopt);
        EXPECT_EQ(Log("disk"), "");  // the mount folder is gone: no detach
        // Keeps the file of the third case from turning up in the fourth, which needs it to be
        // missing.
        fs::remove(file);
    }
}
