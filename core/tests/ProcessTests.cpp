/*
 * Runs real programs such as sh, sleep and seq to check how Process passes arguments, captures
 * output, reports exits and ends what it started. The later tests turn to
 * CurrentProcess::IsRunning, first against folders written in the layout of /proc and then against
 * the real process list. Starting, signalling and blocking take effect in their own time, so tests
 * poll for a visible state before they act on it. Real programs are started from the settings that
 * Info builds, and the table cases get their process entries from WriteProc.
 */
#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/Process.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <BlockedThreads.h>
#include <WaitUntil.h>
#include "TempFolder.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

ProcessStartInfo Info(std::string file, std::vector<std::string> args) {
    ProcessStartInfo info;
    info.FileName = std::move(file);
    info.Arguments = std::move(args);
    return info;
}

// Signal 0 delivers nothing and only tests whether the process id exists. A process that may not
// be signalled fails with EPERM and does not count as gone, and neither does a zombie, whose id is
// still taken.
bool Gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

using Halyard::Testing::WaitUntil;

}  // namespace

TEST(Process, ArgumentsReachTheProgramVerbatim) {
    const std::vector<std::string> args = {
        "with space", "quote\"d", "'single'", "-n",          "--flag=x",
        "",           "$HOME",    "*",        "back\\slash", "a; echo injected && false",
        "tab\there"};
    // printf repeats its format for each further argument, giving one bracketed line apiece. An
    // empty argument shows as "[]", and one that was split or expanded would change the lines.
    std::vector<std::string> all = {"[%s]\\n"};
    all.insert(all.end(), args.begin(), args.end());
    auto result = Process::Run(Info("printf", all), 10s);
    EXPECT_EQ(result.ExitCode, 0);
    std::string expected;
    for (auto& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(result.Output, expected);
}

TEST(Process, StandardInputIsClosed) {
    // cat would wait for ever on an inherited terminal or pipe.
    auto result = Process::Run(Info("cat", {}), 10s);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Output, "");
}

TEST(Process, BothOutputsAreReadToTheEndWithoutBlocking) {
    // Far more than a pipe holds on each output, written in an order that deadlocks a reader that
    // drains only one of them.
    auto p = Process::Start(Info("sh", {"-c", "seq 1 200000 >&2; seq 1 200000; printf tail"}));
    // The program fills standard error before it writes to standard output. This read can finish
    // only if the other pipe is drained meanwhile; otherwise the program would block on a full
    // pipe.
    auto out = p->ReadToEnd();
    auto err = p->ReadErrorToEnd();
    p->WaitForExit();
    EXPECT_EQ(p->ExitCode(), 0);
    // seq writes 200000 lines, and the unterminated "tail" is returned with a line break added,
    // which makes 200001.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 200001);
    EXPECT_TRUE(out.ends_with("200000\ntail\n"));
    EXPECT_TRUE(err.ends_with("\n199999\n200000\n"));
    // Each output is about 1.3 MB and has to fit the default buffer limit without loss.
    EXPECT_EQ(p->DroppedLines(), 0u);
}

TEST(Process, LinesArriveAsTheyAreWritten) {
    auto p = Process::Start(Info("sh", {"-c", "echo one; echo two\r; sleep 30"}));
    std::vector<std::string> seen;
    EXPECT_EQ(p->ReadLine(), "one");
    EXPECT_EQ(p->ReadLine(), "two");  // a CR before the line break is dropped
    // The sleep keeps the program alive, so both lines were delivered while it ran, not at its
    // exit.
    EXPECT_FALSE(p->HasExited());
    p->Dispose();
    // After Dispose a read reports the end instead of waiting for more.
    EXPECT_EQ(p->ReadLine(), std::nullopt);
}

TEST(Process, ExitCodesSignalsAndStartFailures) {
    EXPECT_EQ(Process::Run(Info("sh", {"-c", "exit 3"}), 10s).ExitCode, 3);
    auto killed = Process::Start(Info("sleep", {"30"}));
    // A running program has no exit code yet, so asking for one throws instead of returning a
    // placeholder.
    EXPECT_THROW(killed->ExitCode(), InvalidOperationException);
    killed->Kill();
    ASSERT_TRUE(killed->WaitForExit(10s));
    EXPECT_EQ(killed->TerminationSignal(), SIGKILL);
    // Death by a signal is reported the way shells do it, as 128 plus the signal number: 137 for
    // SIGKILL.
    EXPECT_EQ(killed->ExitCode(), 128 + SIGKILL);
    EXPECT_EQ(killed->Exited().Get(), 128 + SIGKILL);
    // A program that cannot be started is reported by Start itself, both for a path and for a bare
    // name that has to be looked up.
    EXPECT_THROW(Process::Start(Info("/nonexistent/program", {})), IOException);
    EXPECT_THROW(Process::Start(Info("halyard-no-such-program", {})), IOException);
    EXPECT_THROW(Process::Run(Info("sleep", {"30"}), 100ms), TimeoutException);
}

TEST(Process, WorkingDirectoryAndEnvironment) {
    TempFolder folder;
    auto info = Info("sh", {"-c", "pwd; printf '%s\\n' \"$HALYARD_TEST_VALUE\""});
    info.WorkingDirectory = folder.Path().string();
    info.Environment = {{"HALYARD_TEST_VALUE", "a b;c"}};
    auto result = Process::Run(info, 10s);
    // The shell reports the folder with symbolic links resolved, so the expected path is resolved
    // too.
    EXPECT_EQ(result.Output, std::filesystem::canonical(folder.Path()).string() + "\na b;c\n");
}

TEST(Process, DisposeKillsTheProgramAndWhatItStarted) {
    // $! is the process id of the background sleep, and wait keeps the shell alive as its parent.
    auto p = Process::Start(Info("sh", {"-c", "sleep 30 & echo $!; wait"}));
    auto line = p->ReadLine();
    ASSERT_TRUE(line);
    int child = p->Id();
    int grandchild = std::stoi(*line);
    EXPECT_FALSE(Gone(grandchild));
    auto start = std::chrono::steady_clock::now();
    p->Dispose();
    // Well below the 30 seconds of the sleep, so Dispose must have ended the programs and not
    // waited for them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(p->HasExited());
    EXPECT_TRUE(Gone(child));  // reaped, not left a zombie
    // The grandchild is not this process's child and is reaped elsewhere, so its id may linger
    // briefly. The direct child can be checked without polling.
    EXPECT_TRUE(WaitUntil([&] { return Gone(grandchild); }));
    KillGracefully(p);  // already exited: nothing happens
    KillGracefully(static_cast<Process*>(nullptr));
}

TEST(Process, DroppingTheHandleKillsARunningProgram) {
    int pid;
    {
        auto p = Process::Start(Info("sleep", {"30"}));
        pid = p->Id();
    }
    // p was the only handle, and there is no polling here: releasing it must kill and reap the
    // program before the block is left.
    EXPECT_TRUE(Gone(pid));
}

TEST(Process, DisposeFromItsOwnOutputHandlerDoesNotHang) {
    // The handler can run before Start has returned, so it spins until this pointer is set.
    // Capturing the shared pointer instead would let the handler keep its own process alive.
    std::atomic<Process*> raw{nullptr};
    std::atomic<bool> disposed{false};
    auto info = Info("sh", {"-c", "echo first; sleep 30"});
    info.OnOutputLine = [&](const std::string& line) {
        EXPECT_EQ(line, "first");
        while (!raw) std::this_thread::yield();
        // This call is made on the thread that delivers the output, so a Dispose that waited for
        // that thread would wait for itself.
        raw.load()->Dispose();
        disposed = true;
    };
    auto p = Process::Start(info);
    raw = p.get();
    ASSERT_TRUE(WaitUntil([&] { return disposed.load(); }));
    EXPECT_TRUE(p->HasExited());
    EXPECT_EQ(p->TerminationSignal(), SIGKILL);
    // Releasing the last handle after such a Dispose has to return as well.
    p.reset();
}

TEST(Process, StreamedOutputDeliversEveryByte) {
    auto info = Info("head", {"-c", "3000000", "/dev/zero"});
    info.StandardOutput = ProcessOutputMode::Stream;
    auto p = Process::Start(info);
    auto stream = p->StandardOutput();
    ASSERT_TRUE(stream);
    // In stream mode the bytes belong to the stream, so reading by line is refused.
    EXPECT_THROW(p->ReadLine(), InvalidOperationException);
    std::vector<uint8_t> buffer(65536);
    size_t total = 0;
    // A read may return less than the buffer holds, so the counts are added up; 0 marks the end.
    // At 65536 bytes a read, 3000000 bytes take at least 46 rounds.
    for (size_t n; (n = stream->Read(buffer)) > 0;) total += n;
    EXPECT_EQ(total, 3000000u);
    EXPECT_EQ(p->Exited().Get(), 0);
}

TEST(Process, DisposingTheOutputStreamWakesItsReader) {
    auto info = Info("sleep", {"30"});
    info.StandardOutput = ProcessOutputMode::Stream;
    auto p = Process::Start(info);
    auto stream = p->StandardOutput();
    std::atomic<pid_t> readerThread{0};
    std::thread reader([&] {
        readerThread = ::gettid();
        std::vector<uint8_t> buffer(16);
        EXPECT_EQ(stream->Read(buffer), 0u);
    });
    // Waiting until the thread is blocked makes Dispose meet a read in progress. A failure here
    // must not leave the test early, because destroying a thread that has not been joined
    // terminates the program.
    EXPECT_TRUE(WaitUntil([&] { return readerThread != 0 && Halyard::Testing::BlockedInIo(readerThread); }));
    stream->Dispose();
    reader.join();
}

TEST(Process, UnreadOutputIsBounded) {
    auto info = Info("seq", {"1", "100000"});
    info.MaxBufferedBytes = 1000;
    auto p = Process::Start(info);
    // Nobody reads yet, but the program can still finish, so its output is drained and the surplus
    // discarded. Of about 589 KB the newest lines are kept, as the ending "100000" shows.
    p->WaitForExit();
    auto rest = p->ReadToEnd();
    EXPECT_LE(rest.size(), 1200u);
    EXPECT_TRUE(rest.ends_with("100000\n"));
    EXPECT_GT(p->DroppedLines(), 0u);
}

namespace {

struct ProcEntry {
    int pid;
    std::string name;
    std::vector<char> threadStates;  // empty: no task folder
    char state;
    // When false, the process gets no stat file, although the files of its threads are still
    // written.
    bool statReadable = true;
};

struct RunningCase {
    const char* name;
    std::vector<ProcEntry> procs;
    // The process id that stands for the caller, which must not count itself.
    int exclude;
    bool expected;
};
// Cases print as their names in test listings.
inline void PrintTo(const RunningCase& c, std::ostream* os) { *os << c.name; }

class AlreadyRunning : public ::testing::TestWithParam<RunningCase> {};

// Writes one process as a numbered folder with comm, stat and a stat file per thread. Thread ids
// count up from the process id, so the first thread shares it, as on Linux.
void WriteProc(const std::filesystem::path& root, const ProcEntry& e) {
    auto dir = root / std::to_string(e.pid);
    std::filesystem::create_directories(dir / "task");
    std::ofstream(dir / "comm") << e.name << "\n";
    auto stat = [&](char s) { return std::to_string(e.pid) + " (" + e.name + ") " + s + " 1 1 1 0 -1"; };
    if (e.statReadable) std::ofstream(dir / "stat") << stat(e.state);
    for (size_t i = 0; i < e.threadStates.size(); ++i) {
        auto task = dir / "task" / std::to_string(e.pid + static_cast<int>(i));
        std::filesystem::create_directories(task);
        std::ofstream(task / "stat") << stat(e.threadStates[i]);
    }
}

}  // namespace

TEST_P(AlreadyRunning, Table) {
    const auto& c = GetParam();
    TempFolder folder;
    for (auto& e : c.procs) WriteProc(folder.Path(), e);
    std::filesystem::create_directories(folder.Path() / "self");  // not a process id
    EXPECT_EQ(CurrentProcess::IsRunning("app", c.exclude, folder.Path().string()), c.expected);
}

// Another process of the same name counts unless it is a zombie or its threads are all stopped.
// With states T and S one thread can still run, so the answer is true; with T alone it is false. A
// process whose state cannot be read counts as running.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlreadyRunning,
    ::testing::Values(RunningCase{"Alone", {{10, "app", {'S'}, 'S'}}, 10, false},
                      RunningCase{"OtherRunning", {{10, "app", {'S'}, 'S'}, {11, "app", {'S', 'R'}, 'S'}}, 10, true},
                      RunningCase{"OtherName", {{11, "other", {'S'}, 'S'}}, 10, false},
                      RunningCase{"Zombie", {{11, "app", {}, 'Z'}}, 10, false},
                      RunningCase{"OnlyThreadStopped", {{11, "app", {'T'}, 'T'}}, 10, false},
                      RunningCase{"OneOfTwoThreadsStopped", {{11, "app", {'T', 'S'}, 'S'}}, 10, true},
                      RunningCase{"UninspectableCountsAsRunning", {{11, "app", {'S'}, 'S', false}}, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurrentProcess, TruncatedNamesAreToldApartByTheProgramFile) {
    // Both programs show as "Halyard.Mac.Str" in the kernel's 15-character name.
    TempFolder folder;
    auto write = [&](int pid, const std::string& argv0) {
        auto dir = folder.Path() / std::to_string(pid);
        std::filesystem::create_directories(dir / "task" / std::to_string(pid));
        std::ofstream(dir / "comm") << "Halyard.Mac.Str\n";
        std::ofstream(dir / "stat") << pid << " (Halyard.Mac.Str) S 1";
        std::ofstream(dir / "task" / std::to_string(pid) / "stat") << pid << " (Halyard.Mac.Str) S 1";
        // Arguments in cmdline end with a NUL byte. Each is written as a one-character string,
        // because streaming the literal "\0" would write nothing.
        std::ofstream(dir / "cmdline", std::ios::binary)
            << argv0 << std::string(1, '\0') << "--flag" << std::string(1, '\0');
    };
    write(20, "/opt/bin/Halyard.Mac.Streamer.Tests");
    // Process 20 matches the short name, but its program file ends in ".Tests", so the full name
    // rules it out. Process 21 matches by file name, whatever its folder.
    EXPECT_FALSE(CurrentProcess::IsRunning("Halyard.Mac.Str", 10, folder.Path().string(), "Halyard.Mac.Streamer"));
    write(21, "/usr/local/bin/Halyard.Mac.Streamer");
    EXPECT_TRUE(CurrentProcess::IsRunning("Halyard.Mac.Str", 10, folder.Path().string(), "Halyard.Mac.Streamer"));
}

TEST(CurrentProcess, MissingProcessListIsNotRunning) {
    // A process list that cannot be opened gives false, not an exception.
    EXPECT_FALSE(CurrentProcess::IsRunning("app", 1, "/nonexistent-proc"));
}

TEST(CurrentProcess, RealStoppedProgramDoesNotCount) {
    TempFolder folder;
    // A private copy gives the program a name nobody else uses.
    auto name = "hy" + std::to_string(::getpid() % 100000) + "slp";
    // The name has at most 10 characters, so the kernel does not shorten it and it can be compared
    // whole.
    auto copy = folder.Path() / name;
    std::filesystem::copy_file("/bin/sleep", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    auto p = Process::Start(Info(copy.string(), {"30"}));
    // Until exec has happened the new process does not carry this name, hence the polling. The
    // stop and continue signals below need it for their own delay.
    ASSERT_TRUE(WaitUntil([&] { return CurrentProcess::IsRunning(name, CurrentProcess::Id()); }));
    ::kill(p->Id(), SIGSTOP);
    EXPECT_TRUE(WaitUntil([&] { return !CurrentProcess::IsRunning(name, CurrentProcess::Id()); }));
    ::kill(p->Id(), SIGCONT);
    EXPECT_TRUE(WaitUntil([&] { return CurrentProcess::IsRunning(name, CurrentProcess::Id()); }));
    p->Dispose();
    // Dispose has already reaped the program, so one check without polling is enough.
    EXPECT_FALSE(CurrentProcess::IsRunning(name, CurrentProcess::Id()));
    EXPECT_FALSE(CurrentProcess::Name().empty());
}
