#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <TestExit.h>
#include <WaitUntil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace TestSupport {

inline bool ServicesRequired() { return std::getenv("HALYARD_REQUIRE_SERVICES") != nullptr; }

// Skips when the variable is missing, fails instead when the test servers are required.
#define REQUIRE_SERVICE_VARIABLE(name)                                            \
    do {                                                                          \
        if (!std::getenv(name)) {                                                 \
            if (TestSupport::ServicesRequired()) FAIL() << name << " is not set"; \
            GTEST_SKIP() << name << " is not set";                                \
        }                                                                         \
    } while (0)

// The process id separates test programs running at once, the counter separates calls within one,
// and the clock guards against a process id being used again.
inline std::string UniqueName(const std::string& prefix) {
    static int counter = 0;
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A child of RunInChild re-runs the whole test; it works in its parent's folder (named by
// SharedFolderVariable), which the parent owns and removes.
inline constexpr const char* SharedFolderVariable = "HALYARD_SERVICES_TEST_FOLDER";

struct TempFolder {
    std::filesystem::path Path;
    // False in a child, which must leave the folder for the parent to inspect and remove.
    bool Owned = true;
    TempFolder() {
        if (const char* shared = std::getenv(SharedFolderVariable)) {
            Path = shared;
            Owned = false;
        } else {
            Path = std::filesystem::temp_directory_path() / UniqueName("halyard-services");
        }
        std::filesystem::create_directories(Path);
    }
    ~TempFolder() {
        // Errors go into the code and are ignored, because an exception from a destructor would
        // end the test program.
        std::error_code ec;
        if (Owned) std::filesystem::remove_all(Path, ec);
    }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
};

// A file that is missing or cannot be opened gives an empty string, so callers can poll for a file
// that does not exist yet.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the text can be read by
    // other processes on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Lets children started while it lives work in the given folder.
struct ShareFolderWithChildren {
    explicit ShareFolderWithChildren(const TempFolder& folder) {
        ::setenv(SharedFolderVariable, folder.Path.c_str(), 1);
    }
    ~ShareFolderWithChildren() { ::unsetenv(SharedFolderVariable); }
};

// Runs the body in a fresh child process (process-wide singletons start fresh there).
inline void RunInChild(const TempFolder& folder, const std::function<void()>& body) {
    ShareFolderWithChildren share(folder);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            body();
            // Leak-checked like a whole test run, and failed by a background failure too.
            HalyardTestExit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace TestSupport

using Halyard::Testing::WaitUntil;
