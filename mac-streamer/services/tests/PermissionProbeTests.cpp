// The permissions as Linux gates them, when access is missing: no X server, an X server without
// XTest, no audio server. Each permission asks the real facility (no probe injected).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <Halyard/Mac/Streamer/Permissions/AVPermission.h>
#include <Halyard/Mac/Streamer/Permissions/AutomationPermission.h>
#include <Halyard/Mac/Streamer/Permissions/ScreenRecordingPermission.h>
#include <Halyard/Platform/App/PrivacyAccess.h>

#include "TestSupport.h"

using namespace Halyard::Mac::Streamer::Permissions;
using Halyard::Platform::App::AuthorizationStatus;
using Halyard::Platform::App::MediaType;
using Halyard::Platform::App::PrivacyAccess;

namespace {

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (_old) ::setenv(_name, _old->c_str(), 1);
        else ::unsetenv(_name);
    }

private:
    const char* _name;
    std::optional<std::string> _old;
};

// A private X server without the XTest extension; it picks a free display itself.
class XServerWithoutXTest {
public:
    XServerWithoutXTest() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        _pid = ::fork();
        if (_pid == 0) {
            ::close(fds[0]);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-extension", "XTEST", "-nolisten", "tcp", "-screen",
                     "0", "320x240x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Bounded: the server writes its display number once it listens.
        for (int i = 0; i < 200 && _pid > 0; ++i) {
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) Display = ":" + number;
    }
    ~XServerWithoutXTest() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
    }
    std::string Display;  // empty when it did not start

private:
    pid_t _pid = -1;
};

}  // namespace

TEST(PermissionProbes, WithoutAnXServerNeitherScreenRecordingNorInputInjectionIsAllowed) {
    for (std::optional<std::string> display : {std::optional<std::string>(), std::optional<std::string>(":9731")}) {
        SCOPED_TRACE(display.value_or("(unset)"));
        ScopedVariable variable("DISPLAY", display);
        auto screen = std::make_shared<ScreenRecordingPermission>("Screen", "Capture");
        auto input = std::make_shared<AutomationPermission>("Input", "Injection");
        EXPECT_FALSE(screen->IsAcquired());
        EXPECT_FALSE(input->IsAcquired());
        EXPECT_FALSE(input->CheckForPermission());
    }
}

TEST(PermissionProbes, AnXServerWithoutXTestAllowsScreenRecordingOnly) {
    XServerWithoutXTest server;
    if (server.Display.empty()) {
        if (TestSupport::ServicesRequired()) FAIL() << "Xvfb did not start";
        GTEST_SKIP() << "no Xvfb here";
    }
    ScopedVariable variable("DISPLAY", server.Display);
    auto screen = std::make_shared<ScreenRecordingPermission>("Screen", "Capture");
    auto input = std::make_shared<AutomationPermission>("Input", "Injection");
    EXPECT_TRUE(screen->IsAcquired());
    EXPECT_FALSE(input->IsAcquired());
}

TEST(PermissionProbes, WithoutAnAudioServerTheMicrophoneIsDenied) {
    TestSupport::TempFolder folder;
    ScopedVariable variable("PULSE_SERVER", "unix:" + (folder / "no-such-server"));
    EXPECT_EQ(PrivacyAccess::AuthorizationStatusForMediaType(MediaType::Audio), AuthorizationStatus::Denied);
    auto audio = std::make_shared<AVPermission>(MediaType::Audio, "Microphone", "Headset microphone");
    EXPECT_FALSE(audio->IsAcquired());
    // The request reports the same answer, later, from a pool thread.
    struct Answer {
        std::atomic<int> count{0};
        std::atomic<bool> granted{true};
    };
    auto answer = std::make_shared<Answer>();
    PrivacyAccess::RequestAccessForMediaType(MediaType::Audio, [answer](bool granted) {
        answer->granted = granted;
        answer->count++;
    });
    EXPECT_TRUE(WaitUntil([&] { return answer->count == 1; }));
    EXPECT_FALSE(answer->granted);
}
