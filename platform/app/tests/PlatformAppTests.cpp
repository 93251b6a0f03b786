#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <Halyard/Core/Process.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Platform/App/UserDefaults.h>

using namespace Halyard::Platform::App;
namespace fs = std::filesystem;

namespace {
struct Folder {
    fs::path Path =
        fs::temp_directory_path() / ("halyard-app-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    Folder() { fs::create_directories(Path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

Halyard::Core::Process::Result RunTool(const fs::path& root, std::vector<std::string> arguments) {
    Halyard::Core::ProcessStartInfo info;
    info.FileName = HALYARD_DISKIMAGE_TOOL;
    info.Arguments = std::move(arguments);
    info.Environment = {{"HALYARD_DISKIMAGE_ROOT", root.string()}};
    return Halyard::Core::Process::Run(info, std::chrono::seconds(60));
}
}  // namespace

TEST(UserDefaultsTests, ValuesSurviveAReloadAndADamagedFileStartsEmpty) {
    Folder folder;
    // "sub" doesn't exist yet, so the first SetString also has to create the parent folder.
    auto file = (folder.Path / "sub" / "defaults.json").string();
    {
        UserDefaults defaults(file);
        defaults.SetString("a", "1");
        defaults.SetString("b", "two words\n\"quoted\"");
        defaults.RemoveObject("a");
        defaults.RemoveObject("never-there");
    }
    // A second object has only the file to go by, so these checks prove what reached the disk.
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.StringForKey("a"), std::nullopt);
    EXPECT_EQ(reloaded.StringForKey("b"), "two words\n\"quoted\"");

    // Three ways to lose "b": cut-off JSON makes the parser throw, an array is valid JSON but not
    // an object, and the number 5 is skipped because it isn't a string.
    for (auto damaged : {"{\"b\": ", "[1,2]", "{\"b\": 5}"}) {
        std::ofstream(file, std::ios::trunc) << damaged;
        UserDefaults fromDamaged(file);
        EXPECT_EQ(fromDamaged.StringForKey("b"), std::nullopt) << damaged;
        // The store must stay writable after bad input, and a fresh object must read the new value
        // back.
        fromDamaged.SetString("c", "3");
        EXPECT_EQ(UserDefaults(file).StringForKey("c"), "3");
    }
}

TEST(DiskImageToolTests, AttachUnpacksIntoAFreshFolderAndDetachRemovesIt) {
    Folder folder;
    auto content = folder.Path / "content";
    fs::create_directories(content / "App");
    std::ofstream(content / "App" / "install.sh") << "#!/bin/sh\n";
    auto image = (folder.Path / "image with space.tar").string();
    Halyard::Core::ProcessStartInfo tar;
    tar.FileName = "tar";
    // "-C" makes the archive hold "App" as a relative path, so it unpacks directly below the mount
    // folder. The space in the image name shows that the path travels as one argument.
    tar.Arguments = {"-cf", image, "-C", content.string(), "App"};
    ASSERT_EQ(Halyard::Core::Process::Run(tar, std::chrono::seconds(60)).ExitCode, 0);

    auto root = folder.Path / "volumes";
    auto attached = RunTool(root, {"attach", image});
    ASSERT_EQ(attached.ExitCode, 0) << attached.Error;
    // The lines a mounting caller reads: the last full line is device, kind, mount point.
    std::vector<std::string> lines;
    std::stringstream out(attached.Output);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << attached.Output;
    // For "/v/volume.x", a tab, "archive_volume", a tab and the mount point, tab1 is 11 and tab2
    // is 26: the device is the first 11 characters and the mount point starts at 27.
    auto tab1 = lines[1].find('\t');
    auto tab2 = lines[1].find('\t', tab1 + 1);
    auto device = lines[1].substr(0, tab1);
    auto mount = lines[1].substr(tab2 + 1);
    EXPECT_EQ(fs::path(mount).parent_path(), root);
    EXPECT_TRUE(fs::exists(fs::path(mount) / "App" / "install.sh"));
    // A second attach gets its own folder.
    auto again = RunTool(root, {"attach", image});
    EXPECT_EQ(again.ExitCode, 0);
    // Two entries: the first image is still attached beside the second.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);

    // The tool prints the mount folder's path as the device, so detaching by device removes that
    // folder.
    EXPECT_EQ(RunTool(root, {"detach", device}).ExitCode, 0);
    EXPECT_FALSE(fs::exists(mount));
}

TEST(DiskImageToolTests, RefusesWhatIsNotItsOwn) {
    Folder folder;
    auto root = folder.Path / "volumes";
    auto outside = folder.Path / "keep";
    fs::create_directories(outside);
    fs::create_directories(root);
    EXPECT_NE(RunTool(root, {"detach", outside.string()}).ExitCode, 0);
    // This path begins with the root as text but resolves to "keep" next to it, so a plain prefix
    // comparison would wrongly accept it.
    EXPECT_NE(RunTool(root, {"detach", (root / ".." / "keep").string()}).ExitCode, 0);
    // The root itself isn't a volume: its parent is the test folder, not the root.
    EXPECT_NE(RunTool(root, {"detach", root.string()}).ExitCode, 0);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(root));
    EXPECT_NE(RunTool(root, {"attach", (folder.Path / "missing.tar").string()}).ExitCode, 0);
    // The tool makes the mount folder before it runs tar, so a failed unpack has to remove it
    // again; the missing archive above is refused before any folder exists.
    std::ofstream(folder.Path / "garbage.tar") << "not an archive";
    EXPECT_NE(RunTool(root, {"attach", (folder.Path / "garbage.tar").string()}).ExitCode, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 0);  // no folder left behind
}

// A program keeps the arguments that follow it (the sound settings need their page); anything
// else takes none.
TEST(OpenerTests, PassesTheArgumentsAfterAProgramToIt) {
    Folder folder;
    auto opener = PlatformPrograms::Current().Opener;
    auto program = folder.Path / "program";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";
    fs::permissions(program, fs::perms::owner_all);
    auto run = [&](std::vector<std::string> arguments) {
        Halyard::Core::ProcessStartInfo info;
        info.FileName = opener;
        info.Arguments = std::move(arguments);
        return Halyard::Core::Process::Run(info, std::chrono::seconds(30));
    };
    auto started = run({program.string(), "sound", "two words"});
    EXPECT_EQ(started.ExitCode, 0) << started.Error;
    for (int i = 0; i < 200 && !fs::exists(program.string() + ".args"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream args(program.string() + ".args");
    std::stringstream text;
    text << args.rdbuf();
    EXPECT_EQ(text.str(), "sound\ntwo words\n");
    EXPECT_EQ(run({folder.Path.string(), "extra"}).ExitCode, 2) << "a folder takes no arguments";
}

TEST(SoundSettingsTests, TheFirstCommandWhoseProgramIsFoundWithItsFullPath) {
    Folder folder;
    auto own = folder.Path / "mixer";
    std::ofstream(own) << "#!/bin/sh\n";
    fs::permissions(own, fs::perms::owner_all);
    std::ofstream(folder.Path / "not-a-program") << "text";
    PlatformPrograms programs;
    const struct {
        std::vector<std::vector<std::string>> candidates;
        std::vector<std::string> expected;
    } cases[] = {
        {{{"halyard-no-such-settings", "sound"}, {(folder.Path / "not-a-program").string()}, {own.string(), "x"}},
         {own.string(), "x"}},
        {{{}, {"halyard-no-such-settings"}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        programs.SoundSettings = c.candidates;
        EXPECT_EQ(programs.FindSoundSettings(), c.expected);
    }
    // A bare name is looked up in PATH.
    programs.SoundSettings = {{"halyard-no-such-settings"}, {"sh", "-c", "true"}};
    auto found = programs.FindSoundSettings();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(fs::path(found[0]).is_absolute()) << found[0];
    EXPECT_EQ(fs::path(found[0]).filename(), "sh");

    // The current desktop's own settings come first.
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    EXPECT_EQ(PlatformPrograms::DesktopSoundSettings().front(),
              (std::vector<std::string>{"gnome-control-center", "sound"}));
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    auto kde = PlatformPrograms::DesktopSoundSettings();
    EXPECT_EQ(kde.front(), (std::vector<std::string>{"systemsettings", "kcm_pulseaudio"}));
    EXPECT_EQ(std::count(kde.begin(), kde.end(), std::vector<std::string>{"pavucontrol"}), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
}

TEST(OpenerTests, StartsAProgramFileOnItsOwnAndHandsEverythingElseToTheDesktop) {
    Folder folder;
    auto opener = PlatformPrograms::Current().Opener;
    ASSERT_TRUE(fs::exists(opener)) << opener << " is not beside the program";
    // A program that outlives the opener: it waits for a go file, then writes its id and session.
    auto program = folder.Path / "program";
    std::ofstream(program) << "#!/bin/sh\nwhile [ ! -e \"$0.go\" ]; do sleep 0.05; done\n"
                              "set -- $(cat /proc/$$/stat)\necho \"$$ $6\" > \"$0.ran\"\n";
    fs::permissions(program, fs::perms::owner_all);
    struct Release {
        fs::path Go;
        ~Release() { std::ofstream(Go) << "go"; }
    } release{program.string() + ".go"};
    auto bin = folder.Path / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/opened\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    auto open = [&](const std::string& target) {
        Halyard::Core::ProcessStartInfo info;
        info.FileName = opener;
        info.Arguments = {target};
        info.Environment = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
        return Halyard::Core::Process::Run(info, std::chrono::seconds(30));
    };

    auto started = open(program.string());
    EXPECT_EQ(started.ExitCode, 0) << started.Error;
    EXPECT_FALSE(fs::exists(program.string() + ".ran")) << "the opener waited for the program";
    std::ofstream(release.Go) << "go";
    for (int i = 0; i < 200 && !fs::exists(program.string() + ".ran"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream ran(program.string() + ".ran");
    long pid = 0, session = -1;
    ASSERT_TRUE(ran >> pid >> session) << "the program did not run";
    EXPECT_EQ(pid, session) << "the program is not in a session of its own";

    // Folders, documents that are not programs and addresses go to the desktop's opener.
    std::ofstream(folder.Path / "notes.txt") << "text";
    for (auto target :
         {folder.Path.string(), (folder.Path / "notes.txt").string(), std::string("https://example.org/")})
        EXPECT_EQ(open(target).ExitCode, 0) << target;
    std::ifstream opened(bin / "opened");
    std::stringstream lines;
    lines << opened.rdbuf();
    EXPECT_EQ(lines.str(),
              folder.Path.string() + "\n" + (folder.Path / "notes.txt").string() + "\nhttps://example.org/\n");
    EXPECT_NE(open("").ExitCode, 0);
}
