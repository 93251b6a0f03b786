// The benchmark's CPU and memory figures come from these readings.
#include <gtest/gtest.h>

#include <Halyard/Testing/Viewer/ProcessUsage.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

using Halyard::Testing::Viewer::CpuMsPerFrame;
using Halyard::Testing::Viewer::ProcessUsage;

namespace {

// CPU time of all threads of this process from the kernel's fine-grained clock, as a yardstick
// that does not come from /proc.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

TEST(ProcessUsage, CpuTimeFollowsTheProcessClock) {
    auto before = ProcessUsage::Read(getpid());
    double clockBefore = ProcessCpuSeconds();
    ASSERT_TRUE(before);
    // Volatile keeps the compiler from dropping the loop, which has no other effect.
    volatile uint64_t sink = 0;
    // The loop waits for CPU time, not wall time, so a busy machine makes the test longer but
    // leaves the measured amount the same.
    while (ProcessCpuSeconds() - clockBefore < 0.3)
        for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i);
    auto after = ProcessUsage::Read(getpid());
    double clockAfter = ProcessCpuSeconds();
    ASSERT_TRUE(after);
    // /proc counts in clock ticks (10 ms); other threads of the test runner may add a little.
    EXPECT_NEAR(after->CpuSeconds - before->CpuSeconds, clockAfter - clockBefore, 0.05);
    // Over 10 frames, seconds * 1000 / 10 is seconds * 100.
    EXPECT_NEAR(CpuMsPerFrame(*before, *after, 10), (after->CpuSeconds - before->CpuSeconds) * 100, 1e-9);
    EXPECT_EQ(CpuMsPerFrame(*before, *after, 0), 0);
}

TEST(ProcessUsage, ThreadsAreToldApartByName) {
    // Read before the spinner exists, so all of its CPU time falls inside the window.
    auto before = ProcessUsage::Read(getpid());
    ASSERT_TRUE(before);
    std::atomic<bool> burnt{false}, release{false};
    std::thread spinner([&] {
        // Named before it burns anything; Linux allows 15 characters.
        pthread_setname_np(pthread_self(), "usage-spin");
        timespec t0{}, t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        volatile uint64_t sink = 0;
        do {
            for (int i = 0; i < 10000; ++i) sink = sink + static_cast<uint64_t>(i);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        } while ((t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) / 1e9 < 0.3);
        burnt = true;
        // Stay alive, idle, until read: a thread that ended is no longer listed.
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!burnt) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto after = ProcessUsage::Read(getpid());
    release = true;
    spinner.join();
    // Checked after the join: a fatal failure returns from the test, and destroying a thread that
    // is still joinable would end the whole program.
    ASSERT_TRUE(after);
    auto byName = Halyard::Testing::Viewer::CpuSecondsByThreadName(*before, *after);
    ASSERT_FALSE(byName.empty());
    // The main thread slept while it waited, so the spinner must lead the list.
    EXPECT_EQ(byName.front().first, "usage-spin");
    EXPECT_NEAR(byName.front().second, 0.3, 0.05);
    EXPECT_EQ(Halyard::Testing::Viewer::ThreadCpuPerFrame(*before, *after, 0), "");
}

TEST(ProcessUsage, ResidentMemoryGrowsWithTouchedPages) {
    auto before = ProcessUsage::Read(getpid());
    ASSERT_TRUE(before);
    std::vector<char> block(64 << 20);
    std::memset(block.data(), 1, block.size());
    auto after = ProcessUsage::Read(getpid());
    ASSERT_TRUE(after);
    // The block is 64 MiB; the lower limit leaves 16 MiB for memory that was resident before or
    // was given back meanwhile.
    EXPECT_GT(after->RssMiB - before->RssMiB, 48);
    EXPECT_GE(after->PeakRssMiB, after->RssMiB);
    // Reading the block here keeps it in use until after the second reading.
    EXPECT_EQ(block[block.size() / 2], 1);
}

TEST(ProcessUsage, AProcessThatIsGoneGivesNothing) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and buffers the child inherited from the test runner.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child remains as a zombie with a readable stat file, and
    // Read would still give a result.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(ProcessUsage::Read(child));
}
