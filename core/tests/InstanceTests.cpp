// One instance per user of a program, with real processes started as the program starts.
#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/Process.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <WaitUntil.h>
#include "TempFolder.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;
using Halyard::Testing::WaitUntil;
namespace fs = std::filesystem;

namespace {

constexpr uid_t OtherUser = 65534;  // nobody

// A runtime folder of the test's own, so that runs on this machine do not meet.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        _runtime = _folder.Path() / "runtime";
        fs::create_directories(_runtime);
        // By the XDG convention a runtime folder is accessible to its owner alone, so the mode is
        // set before a program is started with it.
        fs::permissions(_runtime, fs::perms::owner_all);
    }

    // Starts a program with XDG_RUNTIME_DIR set to the fixture's folder unless the caller passes
    // another. The process is also kept in _started, so that TearDown ends it even when a failed
    // assertion leaves the test early.
    std::shared_ptr<Process> Start(const std::string& program, std::vector<std::string> arguments = {},
                                   const fs::path& runtime = {}) {
        ProcessStartInfo info;
        info.FileName = program;
        info.Arguments = std::move(arguments);
        info.Environment = {{"XDG_RUNTIME_DIR", (runtime.empty() ? _runtime : runtime).string()}};
        auto process = Process::Start(std::move(info));
        _started.push_back(process);
        return process;
    }
    std::shared_ptr<Process> StartProbe() { return Start(HALYARD_INSTANCE_PROBE); }

    // The kernel cuts this name to 15 characters. If the process has gone, the file cannot be
    // opened and the result is an empty string.
    static std::string Comm(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(in, name);
        return name;
    }

    // The state letter of /proc/PID/stat.
    static char State(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name in parentheses may itself contain spaces or ")", so the search starts from the
        // end: "42 (a) b) S 1" gives S, two characters after the last ")". A missing file gives
        // '?'.
        auto close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    }

    void TearDown() override {
        // This runs before the members are destroyed, so the programs are ended while their folder
        // still exists.
        for (auto& process : _started) process->Dispose();
    }

    TempFolder _folder;
    fs::path _runtime;
    std::vector<std::shared_ptr<Process>> _started;
};

}  // namespace

TEST_F(SingleInstance, TheSecondCopyEndsAndTheFirstStays) {
    auto first = StartProbe();
    // Reading the line waits until the first copy has announced itself, so the second cannot
    // overtake it. The fallback text makes a probe that ended silently show up in the failure
    // message.
    ASSERT_EQ(first->ReadLine().value_or("(ended)"), "running");
    // The running copy carries its main thread's name, not the program's.
    EXPECT_EQ(Comm(first->Id()), "Halyard.Main");

    auto second = StartProbe();
    EXPECT_EQ(second->ReadLine().value_or("(ended)"), "already running");
    ASSERT_TRUE(second->WaitForExit(30s));
    EXPECT_EQ(second->TerminationSignal(), SIGKILL) << "the second copy kills itself";
    EXPECT_FALSE(first->HasExited());

    // However the first one ends, the next start is the only copy again.
    first->Kill();
    // The killed copy must be gone before the next start, or it could still be counted. SIGKILL
    // cannot be caught, so the third copy must succeed without any cleanup by the first.
    ASSERT_TRUE(first->WaitForExit(30s));
    auto third = StartProbe();
    EXPECT_EQ(third->ReadLine().value_or("(ended)"), "running");
}

TEST_F(SingleInstance, AStoppedCopyDoesNotCount) {
    auto first = StartProbe();
    ASSERT_EQ(first->ReadLine().value_or("(ended)"), "running");
    ::kill(first->Id(), SIGSTOP);
    // A signal takes effect some time after kill returns. Without waiting for state T, the second
    // copy could still find the first one running.
    ASSERT_TRUE(WaitUntil([&] { return State(first->Id()) == 'T'; }));
    auto second = StartProbe();
    EXPECT_EQ(second->ReadLine().value_or("(ended)"), "running");
    ::kill(first->Id(), SIGCONT);
}

// A process that only shares the program's name (and its renamed main thread's name) is not a copy.
TEST_F(SingleInstance, AProgramOfTheSameNameElsewhereDoesNotCount) {
    const fs::path probe = HALYARD_INSTANCE_PROBE;
    const fs::path lookalike = _folder.Path() / probe.filename();
    // The copy has the probe's file name but is a different program at a different path.
    fs::copy_file("/bin/sleep", lookalike);
    fs::permissions(lookalike, fs::perms::owner_all);
    auto other = Start(lookalike.string(), {"60"});
    // The new process takes its name from the file at exec, so this wait ensures that the
    // lookalike is really up. The expected name is cut to the kernel's 15 characters.
    ASSERT_TRUE(WaitUntil([&] { return Comm(other->Id()) == probe.filename().string().substr(0, 15); }));
    auto renamed = Start("sh", {"-c", "printf Halyard.Main > /proc/$$/comm; echo renamed; exec sleep 60"});
    ASSERT_EQ(renamed->ReadLine().value_or("(ended)"), "renamed");

    auto copy = StartProbe();
    EXPECT_EQ(copy->ReadLine().value_or("(ended)"), "running");
}

TEST_F(SingleInstance, AnotherUsersCopyDoesNotCount) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    // The other user's copy of the program, in a folder that user can read, with its own runtime
    // folder.
    const fs::path shared = _folder.Path() / "shared";
    const fs::path otherRuntime = _folder.Path() / "other-runtime";
    fs::create_directories(shared);
    fs::create_directories(otherRuntime);
    // The other user has to own this folder, since the mode set next shuts out everyone else but
    // root.
    ASSERT_EQ(::chown(otherRuntime.c_str(), OtherUser, OtherUser), 0);
    fs::permissions(otherRuntime, fs::perms::owner_all);
    // Execute permission without read lets the other user pass through to a known path without
    // listing the folder. The program file itself needs both.
    fs::permissions(_folder.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path program = shared / fs::path(HALYARD_INSTANCE_PROBE).filename();
    fs::copy_file(HALYARD_INSTANCE_PROBE, program);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                 fs::perms::group_read | fs::perms::others_read);

    // setpriv switches user and then replaces itself with the program, so the process id and the
    // output pipes are the probe's own.
    auto theirs = Start("setpriv",
                        {"--reuid=" + std::to_string(OtherUser), "--regid=" + std::to_string(OtherUser),
                         "--clear-groups", program.string()},
                        otherRuntime);
    // The streamed error text is evaluated on failure alone; read on success, it would wait for a
    // program that keeps running.
    ASSERT_EQ(theirs->ReadLine().value_or("(ended)"), "running") << theirs->ReadErrorToEnd();
    // The same file is started as for the other user, so the path cannot be what tells the two
    // copies apart.
    auto mine = Start(program.string());
    EXPECT_EQ(mine->ReadLine().value_or("(ended)"), "running");
    EXPECT_FALSE(theirs->HasExited());
}
