/*
 * Runs the updater executable as a child process and judges it by its first output line, its exit
 * time and its exit code, steering it through environment variables.
 */
#include <Halyard/Core/Process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

struct MarkerFolder {
    std::filesystem::path path;
    MarkerFolder() {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/halyard-updater-test.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~MarkerFolder() { std::filesystem::remove_all(path); }
};

std::shared_ptr<Process> StartUpdater(const std::filesystem::path& marker, int pollMs) {
    ProcessStartInfo info;
    info.FileName = HALYARD_UPDATER_EXE;
    // The offscreen platform lets Qt run without a display.
    info.Environment = {{"HALYARD_UPDATER_MARKER", marker.string()},
                        {"HALYARD_UPDATER_POLL_MS", std::to_string(pollMs)},
                        {"QT_QPA_PLATFORM", "offscreen"}};
    return Process::Start(info);
}

}  // namespace

TEST(Updater, ShowsItsWindowWhileTheMarkerExistsAndQuitsSoonAfterItGoes) {
    MarkerFolder folder;
    auto marker = folder.path / "updating.marker";
    // The temporary stream closes at the end of this statement, so the marker exists before the
    // updater starts.
    std::ofstream(marker) << "x";
    const int pollMs = 100;
    auto updater = StartUpdater(marker, pollMs);
    EXPECT_EQ(updater->ReadLine().value_or(""), "updater window shown");
    // 5 * 100 ms = 500 ms, long enough for several checks to find the marker.
    EXPECT_FALSE(updater->WaitForExit(5 * pollMs * 1ms)) << "quit although the marker exists";

    std::filesystem::remove(marker);
    // Timing starts after the removal; the limit below is 200 ms + 3 s = 3.2 s.
    auto removed = std::chrono::steady_clock::now();
    ASSERT_TRUE(updater->WaitForExit(10s));
    // Two poll intervals plus start-up slack for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - removed, 2 * pollMs * 1ms + 3s);
    EXPECT_EQ(updater->ExitCode(), 0);
}

TEST(Updater, QuitsAtOnceWithoutAMarker) {
    MarkerFolder folder;
    // The pause equals the 10 s wait below, so sleeping even once would use up the whole wait.
    auto updater = StartUpdater(folder.path / "absent.marker", 10000);
    // Even with a long pause, the first check already ends it.
    ASSERT_TRUE(updater->WaitForExit(10s));
    EXPECT_EQ(updater->ExitCode(), 0);
}
