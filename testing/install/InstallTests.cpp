// The program as a user gets it: installed into a temporary prefix with `cmake --install`, run from
// there on the test display, audio server and secret service, updated to a newer version that the
// update-service emulator hands out when the emulated headset asks for it, and uninstalled through
// its own uninstall window.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include <Halyard/Core/Process.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>
#include <Halyard/Testing/UpdateServer/UpdateServer.h>

#include <WaitUntil.h>
#include "ProgramLogExcerpt.h"
#include "ProgramTest.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;
using Halyard::Networking::MessageType;
using Halyard::Testing::HeadsetEmulator::HeadsetEmulator;
using Halyard::Testing::HeadsetEmulator::HeadsetEmulatorOptions;
using Halyard::Testing::UpdateServer::Route;
using Halyard::Testing::UpdateServer::TestCertificateAuthority;
using Halyard::Testing::UpdateServer::UpdateServer;
namespace fs = std::filesystem;

namespace {

bool ServicesPresent() {
    return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file and link of a tree with its size, time and link target: what an install changed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        auto relative = fs::relative(it->path(), root).string();
        auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            files[relative] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            auto time = fs::last_write_time(it->path()).time_since_epoch().count();
            files[relative] = std::to_string(fs::file_size(it->path())) + " " + std::to_string(time);
        } else {
            files[relative] = "folder";
        }
    }
    return files;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// What the program leaves running when it ends (the installer's background job, the updater)
// is adopted by this process, which sees each of them end and ends any that is left.
class Adopted {
public:
    struct Child {
        std::string Exe;
        bool Ended = false;
        int Status = -1;
    };

    Adopted() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adopted() {
        for (auto& [pid, child] : _children) {
            if (child.Ended) continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // Children the process runner owns are left to it.
    void Ignore(int pid) { _ignored.push_back(pid); }

    void Poll() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            int pid = std::stoi(name);
            if (std::find(_ignored.begin(), _ignored.end(), pid) != _ignored.end()) continue;
            auto stat = ReadFile(entry.path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            char state = 0;
            int parent = 0;
            fields >> state >> parent;
            if (parent != ::getpid()) continue;
            auto& child = _children[pid];
            if (child.Ended) continue;
            if (child.Exe.empty()) child.Exe = fs::read_symlink(entry.path() / "exe", ec).string();
            if (state == 'Z') {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    child.Ended = true;
                    child.Status = status;
                }
            }
        }
    }
    // Polls until the condition holds or the time is up, collecting ended children before each check.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        return Halyard::Testing::WaitUntil(
            [&] {
                Poll();
                return condition();
            },
            timeout, [] { std::this_thread::sleep_for(20ms); });
    }
    const std::map<int, Child>& Children() const { return _children; }
    bool AllEnded() const {
        for (const auto& [pid, child] : _children)
            if (!child.Ended) return false;
        return true;
    }

private:
    std::map<int, Child> _children;
    std::vector<int> _ignored;
};

class Installed : public Halyard::Testing::ProgramTest {
protected:
    void SetUp() override {
        if (!ServicesPresent()) {
            if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "test services are missing";
            GTEST_SKIP() << "needs the test display, audio server and secret service";
        }
        char pattern[] = "/tmp/halyard-install.XXXXXX";
        _home = mkdtemp(pattern);
        _prefix = _home / "prefix";
        _environment = {{"HOME", _home.string()},
                        {"XDG_CONFIG_HOME", (_home / "config").string()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"QT_QUICK_BACKEND", "software"},
                        {"HALYARD_DISKIMAGE_ROOT", (_home / "volumes").string()},
                        {"HALYARD_UPDATER_POLL_MS", "50"}};
        SaveAudio();
        auto installed =
            Run(HALYARD_CMAKE_COMMAND, {"--install", HALYARD_BINARY_DIR, "--prefix", _prefix.string()}, 300s);
        ASSERT_EQ(installed.ExitCode, 0) << installed.Output << installed.Error;
        auto stored = Run(HALYARD_STORE_ACCOUNT_EXE, {"Install.Account"});
        ASSERT_EQ(stored.ExitCode, 0) << stored.Output << stored.Error;
    }

    void TearDown() override {
        for (auto& streamer : _streamers) {
            if (!streamer->HasExited()) streamer->Kill();
            streamer->WaitForExit();
            if (HasFailure())
                std::cout << "the program's log:\n"
                          << Halyard::Testing::ProgramLogExcerpt(streamer->ReadToEnd() + streamer->ReadErrorToEnd())
                          << std::endl;
            streamer->Dispose();
        }
        if (HasFailure()) {
            auto logs = _home / ".local/state/Halyard/Logs";
            for (const char* name : {"install-update.log", "uninstall.log"})
                if (fs::exists(logs / name)) std::cout << name << ":\n" << ReadFile(logs / name) << std::endl;
        }
        RestoreAudio();
        std::error_code ignored;
        if (!_home.empty()) fs::remove_all(_home, ignored);
    }

    // The program as its desktop entry and command link start it.
    std::shared_ptr<Process> StartInstalled() {
        auto streamer = Start((_prefix / "bin/halyard-streamer").string());
        _streamers.push_back(streamer);
        return streamer;
    }

    // The streamer's computer record as the headset finds it.
    std::optional<Halyard::Interfaces::Computer> Discover(HeadsetEmulator& headset) { return headset.Discover(60s); }

    // As the headset's update button: asks the connected program for an update and waits for the
    // given answer.
    static bool AskForUpdate(HeadsetEmulator& headset, MessageType answer) {
        headset.SendMessage(MessageType::UpdateRequest);
        return headset.WaitFor(
            [answer](const auto& stats) {
                for (int type : stats.MessageTypes)
                    if (type == static_cast<int>(answer)) return true;
                return false;
            },
            120s);
    }

    static HeadsetEmulatorOptions HeadsetOptions() {
        HeadsetEmulatorOptions options;
        options.AccountId = "install.account";
        options.CheckPatterns = false;  // the real desktop carries no test pattern
        return options;
    }

    // With a marker, the image's streamer differs from the installed one: the marker follows the
    // program's last byte (the loader ignores what follows its sections), so an installer that
    // copied only the metadata would leave the old program in place.
    std::string MakeImage(const std::string& version, const std::string& programMarker = {}) {
        auto image = _home / ("image-" + version + ".tar.gz");
        auto made = Run((fs::path(HALYARD_SOURCE_DIR) / "mac-streamer/installer/make-update-image").string(),
                        {version, image.string(), HALYARD_BINARY_DIR}, 300s);
        EXPECT_EQ(made.ExitCode, 0) << made.Output << made.Error;
        if (!programMarker.empty()) {
            auto stage = _home / ("image-" + version);
            fs::create_directories(stage);
            auto unpacked = Run("tar", {"-xzf", image.string(), "-C", stage.string()}, 120s);
            EXPECT_EQ(unpacked.ExitCode, 0) << unpacked.Error;
            std::ofstream(stage / StreamerFile, std::ios::binary | std::ios::app) << programMarker;
            auto packed = Run("tar", {"-C", stage.string(), "-czf", image.string(), "."}, 120s);
            EXPECT_EQ(packed.ExitCode, 0) << packed.Error;
            fs::remove_all(stage);
        }
        return ReadFile(image);
    }
    static constexpr const char* StreamerFile = "lib/halyard/Halyard.Mac.Streamer";

    // Serves the metadata record naming the version and the image at /image.
    void Serve(UpdateServer& server, const std::string& version, const std::string& image) {
        auto record = "{\"BinaryHash\": \"" + UpdateServer::Md5Base64(image) + "\", \"Url\": \"" +
                      server.Url("/image") + "\", \"Version\": \"" + version +
                      "\", \"Length\": " + std::to_string(image.size()) + "}";
        Route metadata;
        metadata.Body = record;
        server.SetRoute("/latest.json", metadata);
        _environment.emplace_back("HALYARD_UPDATE_METADATA_URL", server.Url("/latest.json"));
    }

    // The first window whose title matches, waited for.
    std::string FindWindow(const std::string& title, std::chrono::milliseconds timeout = 60s) const {
        std::string window;
        Halyard::Testing::WaitUntil(
            [&] {
                auto found = Lines(Run("xdotool", {"search", "--name", title}, 10s).Output);
                if (!found.empty()) window = found.front();
                return !window.empty();
            },
            timeout, [] { std::this_thread::sleep_for(100ms); });
        return window;
    }

    // The program's windows that are on the screen (its menus' pop-ups included).
    size_t VisibleWindows(int pid) const {
        return Lines(Run("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, 10s).Output).size();
    }

    // Where a window is once it is on the screen and has stopped moving (the display has no window
    // manager: the program places it after mapping it).
    std::pair<int, int> WindowOrigin(const std::string& window) const {
        auto read = [&] {
            auto geometry = Run("xdotool", {"getwindowgeometry", "--shell", window}, 10s).Output;
            std::smatch m;
            std::regex x("X=(-?\\d+)"), y("Y=(-?\\d+)");
            int originX = std::regex_search(geometry, m, x) ? std::stoi(m[1]) : 0;
            int originY = std::regex_search(geometry, m, y) ? std::stoi(m[1]) : 0;
            return std::pair{originX, originY};
        };
        EXPECT_TRUE(Halyard::Testing::WaitUntil(
            [&] {
                return Run("xwininfo", {"-id", window}, 10s).Output.find("IsViewable") != std::string::npos;
            },
            30s))
            << "window " << window << " is not on the screen";
        std::pair<int, int> origin = read(), last{-1, -1};
        Halyard::Testing::WaitUntil(
            [&] {
                last = std::exchange(origin, read());
                return origin == last;
            },
            10s, [] { std::this_thread::sleep_for(100ms); });
        return origin;
    }

    std::string ProductVersion() const { return ReadFile(_prefix / "lib/halyard/product.json"); }

    fs::path _home, _prefix;
    std::vector<std::shared_ptr<Process>> _streamers;
};

TEST_F(Installed, TheHeadsetsRequestUpdatesThePrefixAndTheNewVersionStarts) {
    // The image's files as the installer must leave them in the prefix.
    const std::string programMarker = "\nhalyard 1.0.1 program\n";
    auto image = MakeImage("1.0.1", programMarker);
    ASSERT_FALSE(image.empty());
    auto newProgram = ReadFile(_prefix / StreamerFile) + programMarker;
    auto authority = TestCertificateAuthority::Create((_home / "ca").string());
    UpdateServer server(authority);
    server.SetInstaller("/image", image);
    Serve(server, "1.0.1", image);
    _environment.emplace_back("HALYARD_UPDATE_CA_FILE", authority.CaFile);
    ASSERT_NE(ProductVersion().find("\"1.0.0.0\""), std::string::npos) << ProductVersion();

    Adopted adopted;
    auto streamer = StartInstalled();
    adopted.Ignore(streamer->Id());
    {
        HeadsetEmulator headset(HeadsetOptions());
        auto computer = Discover(headset);
        ASSERT_TRUE(computer) << "the installed program did not answer discovery";
        EXPECT_EQ(computer->StreamerVersion.ToString(3), "1.0.0");
        headset.ConnectLocal(*computer);
        headset.RunSession();
        EXPECT_TRUE(AskForUpdate(headset, MessageType::UpdateAvailable))
            << "the headset was not told that an update is available";
        // The hand-off ends the streamer.
        EXPECT_TRUE(adopted.WaitFor([&] { return streamer->HasExited(); }, 120s)) << "the streamer did not end";
    }
    EXPECT_EQ(streamer->TerminationSignal(), SIGKILL);

    auto marker = _prefix / "lib/halyard/update-in-progress";
    auto updater = (_prefix / "lib/halyard/Halyard.Updater.Mac").string();
    auto updaterEnded = [&] {
        for (const auto& [pid, child] : adopted.Children())
            if (child.Exe == updater && child.Ended) return true;
        return false;
    };
    EXPECT_TRUE(adopted.WaitFor([&] { return !fs::exists(marker) && updaterEnded() && adopted.AllEnded(); }, 120s));
    bool updaterSeen = false;
    for (const auto& [pid, child] : adopted.Children()) {
        if (child.Exe != updater) continue;
        updaterSeen = true;
        EXPECT_TRUE(child.Ended && WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0)
            << "the updater did not quit by itself (status " << child.Status << ")";
    }
    EXPECT_TRUE(updaterSeen) << "the updater never ran";

    // The prefix holds the new version, file for file, and the desktop entry names this prefix.
    EXPECT_NE(ProductVersion().find("\"1.0.1.0\""), std::string::npos) << ProductVersion();
    EXPECT_TRUE(ReadFile(_prefix / StreamerFile) == newProgram) << "the program is not the image's";
    auto manifest = Lines(ReadFile(_prefix / "lib/halyard/install-manifest.txt"));
    EXPECT_GT(manifest.size(), 20u);
    for (const auto& entry : manifest)
        EXPECT_TRUE(fs::exists(fs::symlink_status(_prefix / entry))) << entry << " is missing after the update";
    auto entry = ReadFile(_prefix / "share/applications/halyard-streamer.desktop");
    EXPECT_NE(entry.find("Exec=\"" + (_prefix / "lib/halyard/Halyard.Mac.Streamer").string() + "\""), std::string::npos)
        << entry;

    // Started again from the prefix, the program is the new version, and it clears away the
    // downloaded image and its mount folder.
    auto restarted = StartInstalled();
    HeadsetEmulator headset(HeadsetOptions());
    auto computer = Discover(headset);
    ASSERT_TRUE(computer) << "the updated program did not answer discovery";
    EXPECT_EQ(computer->StreamerVersion.ToString(3), "1.0.1");
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(_home, ec))
        EXPECT_EQ(file.path().filename().string().rfind("HalyardStreamer-", 0), std::string::npos)
            << file.path() << " was left behind";
    EXPECT_TRUE(fs::is_empty(_home / "volumes", ec)) << "the image stayed attached";
}

TEST_F(Installed, ADownloadThatFailsItsDigestChangesNothingInThePrefix) {
    auto image = MakeImage("1.0.1");
    ASSERT_FALSE(image.empty());
    auto authority = TestCertificateAuthority::Create((_home / "ca").string());
    UpdateServer server(authority);
    // The announced length and digest are the image's, the bytes that arrive are not.
    auto tampered = image;
    tampered[tampered.size() / 2] ^= 0x5a;
    Route route;
    route.Body = tampered;
    route.Headers = {{"Content-MD5", UpdateServer::Md5Base64(image)}};
    server.SetRoute("/image", route);
    Serve(server, "1.0.1", image);
    _environment.emplace_back("HALYARD_UPDATE_CA_FILE", authority.CaFile);
    auto before = Snapshot(_prefix);

    auto streamer = StartInstalled();
    HeadsetEmulator headset(HeadsetOptions());
    auto computer = Discover(headset);
    ASSERT_TRUE(computer) << "the installed program did not answer discovery";
    headset.ConnectLocal(*computer);
    headset.RunSession();
    EXPECT_TRUE(AskForUpdate(headset, MessageType::UpdateNotAvailable))
        << "the headset was not told that no update is available";
    bool downloaded = false;
    for (const auto& request : server.Requests()) downloaded |= request.Method == "GET" && request.Path == "/image";
    EXPECT_TRUE(downloaded) << "the image was never downloaded";

    EXPECT_FALSE(streamer->HasExited()) << "the streamer ended";
    EXPECT_EQ(Snapshot(_prefix), before);
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(_home, ec))
        EXPECT_EQ(file.path().filename().string().rfind("HalyardStreamer-", 0), std::string::npos)
            << file.path() << " was kept";
    EXPECT_FALSE(fs::exists(_home / "volumes")) << "the download was attached";
}

TEST_F(Installed, TheUninstallWindowRemovesTheProgramItsSettingsAndSecretsThenEnds) {
    // Found or not, a search that reached the store ends with 0.
    auto secrets = [&] {
        auto found = Run("secret-tool", {"search", "--all", "service", "org.halyard.streamer"}, 20s);
        EXPECT_EQ(found.ExitCode, 0) << "the secret store did not answer: " << found.Error;
        return found.ExitCode == 0 ? found.Output : "(no answer)";
    };
    ASSERT_NE(secrets().find("Install.Account"), std::string::npos) << "the account was not stored";
    ASSERT_TRUE(fs::exists(_home / "config/Halyard"));

    auto streamer = StartInstalled();
    // The menu and the window as a user works them: the application menu's uninstall item, then
    // the confirm button of the window that opens (20 points in, below the 94-point message).
    auto main = FindWindow("^Halyard Streamer$");
    ASSERT_FALSE(main.empty()) << "the main window did not open";
    auto [x, y] = WindowOrigin(main);
    std::string confirm;
    // A loaded machine may open the menu after the keys went by: try again.
    for (int attempt = 0; attempt < 3 && confirm.empty(); ++attempt) {
        Run("xdotool", {"key", "Escape"});
        auto shown = VisibleWindows(streamer->Id());
        ASSERT_EQ(Run("xdotool", {"mousemove", std::to_string(x + 25), std::to_string(y + 10), "click", "1"}).ExitCode,
                  0);
        if (!Halyard::Testing::WaitUntil([&] { return VisibleWindows(streamer->Id()) > shown; }, 10s)) continue;
        ASSERT_EQ(Run("xdotool", {"key", "Down", "Down", "Return"}).ExitCode, 0);
        confirm = FindWindow("^Uninstall Halyard$", 10s);
    }
    ASSERT_FALSE(confirm.empty()) << "the uninstall window did not open";
    std::tie(x, y) = WindowOrigin(confirm);
    for (int attempt = 0; attempt < 3 && !streamer->HasExited(); ++attempt) {
        ASSERT_EQ(Run("xdotool", {"mousemove", std::to_string(x + 60), std::to_string(y + 124), "click", "1"}).ExitCode,
                  0);
        streamer->WaitForExit(30s);
    }
    ASSERT_TRUE(streamer->HasExited()) << "the program did not end";
    EXPECT_EQ(streamer->TerminationSignal(), SIGKILL);
    // Nothing the install put there is left: only empty folders that may have been there before.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(_prefix, ec); it != fs::recursive_directory_iterator(); ++it)
        EXPECT_TRUE(it->is_directory() && !it->is_symlink()) << it->path() << " was left behind";
    EXPECT_FALSE(fs::exists(_prefix / "lib/halyard"));
    EXPECT_FALSE(fs::exists(_home / "config/Halyard")) << "the settings were left behind";
    EXPECT_EQ(secrets(), "") << "the secret-store items were left behind";
}

// The layout alone, in a prefix whose name needs quoting: every program loads its libraries from
// the prefix, and the desktop entry is valid and names the program there.
TEST(InstallLayout, AnyPrefixGetsProgramsThatLoadFromItAndAValidDesktopEntry) {
    char pattern[] = "/tmp/halyard-layout.XXXXXX";
    fs::path home = mkdtemp(pattern);
    auto prefix = home / "odd \"prefix\" 100% $HOME";
    auto run = [](const std::string& program, std::vector<std::string> arguments) {
        ProcessStartInfo info;
        info.FileName = program;
        info.Arguments = std::move(arguments);
        return Process::Run(info, 300s);
    };
    auto installed = run(HALYARD_CMAKE_COMMAND, {"--install", HALYARD_BINARY_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.ExitCode, 0) << installed.Output << installed.Error;

    auto bundle = prefix / "lib/halyard";
    for (const char* program : {"Halyard.Mac.Streamer", "Halyard.Updater.Mac", "halyard-diskimage", "halyard-open"}) {
        auto libraries = run("ldd", {(bundle / program).string()}).Output;
        EXPECT_EQ(libraries.find("not found"), std::string::npos) << program << ":\n" << libraries;
        for (const auto& line : Lines(libraries)) {
            if (line.find("libHalyard") == std::string::npos && line.find("libKestrel") == std::string::npos) continue;
            EXPECT_NE(line.find(bundle.string() + "/"), std::string::npos) << program << " loads " << line;
        }
    }
    auto entry = prefix / "share/applications/halyard-streamer.desktop";
    auto validated = run("desktop-file-validate", {entry.string()});
    EXPECT_EQ(validated.ExitCode, 0) << validated.Output << validated.Error;
    EXPECT_EQ(validated.Output, "") << ReadFile(entry);
    // The Exec line read back as the format says: string escapes first, then the quoting.
    std::string exec, icon;
    for (const auto& line : Lines(ReadFile(entry))) {
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
        if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);  // no backslash in this prefix
    }
    std::string unescaped;
    for (size_t i = 0; i < exec.size(); ++i) unescaped += exec[i] == '\\' && i + 1 < exec.size() ? exec[++i] : exec[i];
    std::string unquoted;
    ASSERT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << exec;
    for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\') ++i;
        else if (unescaped[i] == '%') ++i;  // "%%" is one percent sign
        unquoted += unescaped[i];
    }
    EXPECT_EQ(unquoted, (bundle / "Halyard.Mac.Streamer").string()) << exec;
    EXPECT_TRUE(fs::exists(icon)) << icon;
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

// The installer script alone, run as the program runs it, against images that are not what they
// claim and one that drops a file and brings a new one.
class InstallerScript : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halyard-installer.XXXXXX";
        _home = mkdtemp(pattern);
        // A name the scripts must quote everywhere.
        _prefix = _home / "odd 'prefix' \"100%\" $HOME";
        _mount = _home / "images/mount";
        ASSERT_EQ(
            RunCommand(HALYARD_CMAKE_COMMAND, {"--install", HALYARD_BINARY_DIR, "--prefix", _prefix.string()}).ExitCode,
            0);
        fs::create_directories(_mount.parent_path());
        // The image: the same install, its files linked rather than copied.
        ASSERT_EQ(RunCommand("cp", {"-al", _prefix.string(), _mount.string()}).ExitCode, 0);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(_home, ignored);
    }

    Process::Result RunCommand(const std::string& program, std::vector<std::string> arguments) const {
        ProcessStartInfo info;
        info.FileName = program;
        info.Arguments = std::move(arguments);
        info.Environment = {{"HOME", _home.string()}};
        return Process::Run(info, 300s);
    }

    // As the program runs it: through the shell, whose parent then ends (the job waits for that),
    // and until the installer's job is done with the marker.
    void Install() {
        auto script = (_prefix / "lib/halyard/install-update.sh").string();
        auto ran = RunCommand("/bin/sh", {"-c", "/bin/sh \"$0\" \"$1\"; true", script, _mount.string()});
        ASSERT_EQ(ran.ExitCode, 0) << ran.Error;
        auto marker = _prefix / "lib/halyard/update-in-progress";
        ASSERT_TRUE(Halyard::Testing::WaitUntil([&] { return !fs::exists(marker); }, 60s))
            << "the installer's job did not end";
    }

    std::string Log() const { return ReadFile(_home / ".local/state/Halyard/Logs/install-update.log"); }
    fs::path ImageManifest() const { return _mount / "lib/halyard/install-manifest.txt"; }
    // A file of the image with other content (the image's files are links to the prefix's).
    void Rewrite(const fs::path& file, const std::string& text) const {
        fs::remove(file);
        std::ofstream(file) << text;
    }

    fs::path _home, _prefix, _mount;
};

TEST_F(InstallerScript, AnImageThatIsNotWhatItClaimsChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& mount, const fs::path& manifest)> spoil;
    };
    const std::vector<Case> cases = {
        {"an entry that leaves the prefix",
         [](const fs::path& mount, const fs::path& manifest) {
             std::ofstream(mount.parent_path() / "outside") << "x";
             std::ofstream(manifest, std::ios::app) << "lib/../../outside\n";
         }},
        {"an absolute entry",
         [](const fs::path&, const fs::path& manifest) {
             std::ofstream(manifest, std::ios::app) << "/etc/hostname\n";
         }},
        {"an entry the image lacks",
         [](const fs::path&, const fs::path& manifest) {
             std::ofstream(manifest, std::ios::app) << "lib/halyard/not-there\n";
         }},
        {"no program",
         [](const fs::path& mount, const fs::path&) { fs::remove(mount / "lib/halyard/Halyard.Mac.Streamer"); }},
        {"no list of files", [](const fs::path&, const fs::path& manifest) { fs::remove(manifest); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Rewrite(_mount / "lib/halyard/product.json", "{\"ProductName\": \"Halyard\", \"ProductVersion\": \"9.9.9.9\"}");
        Rewrite(ImageManifest(), ReadFile(ImageManifest()));
        c.spoil(_mount, ImageManifest());
        auto before = Snapshot(_prefix);
        Install();
        EXPECT_EQ(Snapshot(_prefix), before);
        EXPECT_FALSE(fs::exists(_home / "outside"));
        EXPECT_NE(Log().find("nothing was changed"), std::string::npos) << Log();
    }
}

TEST_F(InstallerScript, ReplacesTheFilesRemovesWhatTheNewVersionDropsAndWritesTheEntryForThePrefix) {
    Rewrite(_mount / "lib/halyard/product.json", "{\"ProductName\": \"Halyard\", \"ProductVersion\": \"9.9.9.9\"}");
    Rewrite(_mount / "share/applications/halyard-streamer.desktop", "[Desktop Entry]\nExec=/elsewhere\n");
    std::ofstream(_mount / "lib/halyard/added.txt") << "new";
    fs::remove(_mount / "share/halyard/icons/AppIcon.png");
    auto manifest = ReadFile(ImageManifest());
    auto dropped = manifest.find("share/halyard/icons/AppIcon.png\n");
    ASSERT_NE(dropped, std::string::npos);
    manifest.erase(dropped, std::string("share/halyard/icons/AppIcon.png\n").size());
    manifest.insert(0, "lib/halyard/added.txt\n");
    Rewrite(ImageManifest(), manifest);

    Install();
    EXPECT_NE(ReadFile(_prefix / "lib/halyard/product.json").find("9.9.9.9"), std::string::npos) << Log();
    EXPECT_EQ(ReadFile(_prefix / "lib/halyard/added.txt"), "new");
    EXPECT_FALSE(fs::exists(_prefix / "share/halyard/icons/AppIcon.png"));
    EXPECT_EQ(ReadFile(_prefix / "lib/halyard/install-manifest.txt"), manifest);
    // The entry the install writes for this prefix, not the image's.
    auto expected = RunCommand("/bin/sh", {(_prefix / "lib/halyard/desktop-entry.sh").string(), _prefix.string()});
    EXPECT_EQ(ReadFile(_prefix / "share/applications/halyard-streamer.desktop"), expected.Output);
    EXPECT_NE(expected.Output.find("/lib/halyard/Halyard.Mac.Streamer\"\n"), std::string::npos) << expected.Output;
    EXPECT_TRUE(fs::is_symlink(_prefix / "bin/halyard-streamer"));
    for (const auto& entry : fs::directory_iterator(_prefix / "lib/halyard"))
        EXPECT_EQ(entry.path().string().find(".update-"), std::string::npos) << entry.path() << " was left behind";
}

}  // namespace
