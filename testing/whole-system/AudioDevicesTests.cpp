// The program on an audio server of its own that lacks the streamer's devices, as on a desktop where
// nothing has made them: the program loads them at start, the headset hears what is played into the
// streaming output, and at exit the program unloads what it loaded, and only that.
#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <Halyard/Core/Process.h>

#include <WaitUntil.h>
#include "ProgramLogExcerpt.h"
#include "ProgramTest.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Compared exactly with the names pactl lists for sinks and sources together.
const std::set<std::string> StreamerDevices = {"stream_out", "mic_play", "hs_mic"};

// The program needs a display for its window and a session bus for the secret service.
bool ServicesPresent() { return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

// The checks start programs, so they come a tenth of a second apart.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return Halyard::Testing::WaitUntil(condition, timeout, [] { std::this_thread::sleep_for(100ms); });
}

// Asks every top-level window of that title to close, as a window manager does when its close
// button is clicked.
bool CloseWindows(const std::string& title) {
    // xcb_connect returns an object even when it fails; the error is asked for separately, and the
    // object must be released in that case too.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    // Replies are allocated by xcb and belong to the caller, hence the free here and for the tree
    // and names below.
    auto atom = [c](const char* name) {
        auto* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    int closed = 0;
    // Lists direct children of the root, so the window is found as long as no window manager has
    // put it inside a frame of its own.
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            // The property value has no terminating zero, so its length is passed along. The whole
            // title must be equal, not just a part.
            bool match = name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                             xcb_get_property_value_length(name)) == title;
            free(name);
            if (!match) continue;
            // The usual close request: a WM_PROTOCOLS message whose first value is
            // WM_DELETE_WINDOW and whose second is a time. Sent with an empty event mask, it goes
            // to the client that created the window.
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = children[i];
            event.type = protocols;
            event.data.data32[0] = deleteWindow;
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c, 0, children[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            closed++;
        }
        free(tree);
    }
    // Requests wait in a buffer; without the flush the close message could be lost at the
    // disconnect.
    xcb_flush(c);
    xcb_disconnect(c);
    // False while no window has the title, which lets a caller poll until it shows.
    return closed > 0;
}

// Gives a test its own home directory and its own PulseAudio server, so that the devices seen are
// those the program or the test loaded, not those of the user's desktop. SetUp starts the server;
// the tests start the program themselves once the devices are as they want them.
class AudioDevicesOfTheProgram : public Halyard::Testing::ProgramTest {
protected:
    void SetUp() override {
        if (!ServicesPresent()) {
            // Where the services are required, their absence is a failure, so that a run meant to
            // cover this cannot pass by skipping.
            if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "test services are missing";
            GTEST_SKIP() << "needs the test display and secret service";
        }
        // mkdtemp replaces the X's in place, so the path must be a writable array.
        char pattern[] = "/tmp/halyard-audio-devices.XXXXXX";
        _home = mkdtemp(pattern);
        fs::create_directories(_home / "pulse");
        // The same socket path is given to the server's protocol module below; the two must agree,
        // or no client finds the server.
        _server = "unix:" + (_home / "pulse" / "native").string();
        // Home, settings, cookie and runtime files all lie under the temporary directory. The
        // software backend lets the window draw without a graphics card.
        _environment = {{"HOME", _home.string()},
                        {"XDG_CONFIG_HOME", (_home / "config").string()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"QT_QUICK_BACKEND", "software"},
                        {"PULSE_SERVER", _server},
                        {"PULSE_RUNTIME_PATH", (_home / "pulse").string()},
                        {"PULSE_STATE_PATH", (_home / "pulse").string()},
                        {"PULSE_COOKIE", (_home / "pulse" / "cookie").string()}};
        // An audio server with none of the streamer's devices; the settings as the test scripts use.
        ProcessStartInfo info;
        info.FileName = "pulseaudio";
        // -n skips the default startup script, so the protocol module is the only one asked for
        // and no devices come with it. The idle time of -1 keeps the server up while no client is
        // connected.
        info.Arguments = {
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--use-pid-file=no",
            "--realtime=no",
            "--high-priority=no",
            "--no-cpu-limit",
            "--load=module-native-protocol-unix socket=" + (_home / "pulse" / "native").string() + " auth-anonymous=1"};
        info.Environment = _environment;
        _pulse = Process::Start(info);
        // The process exists before its socket answers, so pactl is tried until it succeeds.
        ASSERT_TRUE(WaitUntil([&] { return Run("pactl", {"info"}, 10s).ExitCode == 0; }, 20s))
            << "the test's audio server did not start";
    }

    // GoogleTest also runs this after a skipped or failed SetUp, so the processes and the
    // directory may not exist yet. The program is ended before the audio server it uses.
    void TearDown() override {
        if (_streamer) {
            if (!_streamer->HasExited()) _streamer->Kill();
            _streamer->WaitForExit();
            // The program's output is shown only for a failed test.
            if (HasFailure())
                std::cout << "the program's log:\n"
                          << Halyard::Testing::ProgramLogExcerpt(_streamer->ReadToEnd() + _streamer->ReadErrorToEnd())
                          << std::endl;
            _streamer->Dispose();
        }
        if (_pulse) _pulse->Dispose();
        std::error_code ignored;
        if (!_home.empty()) fs::remove_all(_home, ignored);
    }

    // The names of the server's sinks and sources; none when the server did not answer.
    std::optional<std::set<std::string>> Devices() const {
        std::set<std::string> names;
        for (const char* kind : {"sinks", "sources"}) {
            auto listed = Run("pactl", {"list", "short", kind}, 10s);
            // No partial answer: if either list fails there is no result, so an unanswered
            // question is not mistaken for missing devices.
            if (listed.ExitCode != 0) return std::nullopt;
            std::istringstream lines(listed.Output);
            std::string line;
            while (std::getline(lines, line)) {
                // A line such as "1 mic_play module-null-sink.c" gives mic_play. A sink's monitor
                // has its own name, "mic_play.monitor", and does not pass for the sink.
                std::istringstream fields(line);
                std::string index, name;
                if (fields >> index >> name) names.insert(name);
            }
        }
        return names;
    }
    // No answer counts as not yet there, so a waiting caller asks again.
    bool HasAll(const std::set<std::string>& wanted) const {
        auto present = Devices();
        if (!present) return false;
        for (const auto& name : wanted)
            if (!present->contains(name)) return false;
        return true;
    }
    // A server that stopped answering has none of them either, but shows nothing.
    bool HasNone(const std::set<std::string>& unwanted) const {
        auto present = Devices();
        if (!present) return false;
        for (const auto& name : unwanted)
            if (present->contains(name)) return false;
        return true;
    }

    // Quits the program as its user does, by closing the main window, and waits for its end.
    void QuitStreamer() {
        // The window may take a while to appear, so closing is tried until one was found. A fatal
        // failure here leaves this helper but not the test, whose later checks still run.
        ASSERT_TRUE(WaitUntil([] { return CloseWindows("Halyard Streamer"); }, 30s)) << "the main window did not show";
        ASSERT_TRUE(WaitUntil([&] { return _streamer->HasExited(); }, 30s)) << "the program did not quit";
        _streamer->WaitForExit();
        EXPECT_EQ(_streamer->ExitCode(), 0);
    }

    fs::path _home;
    std::string _server;
    std::shared_ptr<Process> _pulse;
    std::shared_ptr<Process> _streamer;
};

// Plays a 440 Hz tone (amplitude 8000) into a sink of the test's server until stopped.
class TonePlayer {
public:
    // Does not throw when the sink cannot be opened: the reason is kept for Error() and no thread
    // starts.
    TonePlayer(const std::string& server, const std::string& sink) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        int error = 0;
        _stream = pa_simple_new(server.c_str(), "audio-devices-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec,
                                nullptr, nullptr, &error);
        if (!_stream) _error = pa_strerror(error);
        else _thread = std::thread([this] { Run(); });
    }
    // The order matters: the thread writes to the stream until it has been joined, so the stream
    // is freed last.
    ~TonePlayer() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
        if (_stream) pa_simple_free(_stream);
    }
    const std::string& Error() const { return _error; }

private:
    void Run() {
        std::vector<int16_t> block(2 * 480);  // 10 ms
        double phase = 0;
        while (!_stop) {
            for (size_t i = 0; i < block.size(); i += 2) {
                // Both channels carry the same tone, so it does not matter that the viewer
                // measures the left one.
                block[i] = block[i + 1] = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
                phase += 2 * M_PI * 440 / 48000;
            }
            // The write blocks while the server's buffer is full, which paces the loop without a
            // sleep. 960 samples of 2 bytes make 1920 bytes. A failed write ends the tone.
            if (pa_simple_write(_stream, block.data(), block.size() * 2, nullptr) < 0) break;
        }
    }
    pa_simple* _stream = nullptr;
    std::string _error;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace

TEST_F(AudioDevicesOfTheProgram, AppearCarryTheSoundToTheHeadsetAndGoAtExit) {
    // Without this check, devices that were there already would pass for ones the program loaded.
    ASSERT_TRUE(HasNone(StreamerDevices));
    // The account must be stored before the program starts. The viewer below asks for it in lower
    // case, so the two spellings have to count as the same account.
    auto stored = Run(HALYARD_STORE_ACCOUNT_EXE, {"Devices.Account"});
    ASSERT_EQ(stored.ExitCode, 0) << stored.Output << stored.Error;

    _streamer = Start(HALYARD_STREAMER_EXE);
    // Also ends when the program exits, so a crash at start is reported at once rather than after
    // 30 s; the next two checks tell the cases apart.
    ASSERT_TRUE(WaitUntil([&] { return HasAll(StreamerDevices) || _streamer->HasExited(); }, 30s));
    ASSERT_FALSE(_streamer->HasExited()) << "the program ended at start";
    ASSERT_TRUE(HasAll(StreamerDevices)) << "the devices did not appear";
    // The headset microphone is the playback device's sound.
    auto sources = Run("pactl", {"list", "sources"}, 10s).Output;
    // This property names the source that the microphone takes its sound from.
    EXPECT_NE(sources.find("device.master_device = \"mic_play.monitor\""), std::string::npos) << sources;

    {
        // The block keeps the tone playing for the whole viewer run and closes its stream before
        // the program is asked to quit.
        TonePlayer tone(_server, "stream_out");
        ASSERT_TRUE(tone.Error().empty()) << tone.Error();
        // The sound is what counts here, so decoding is left out, but the viewer still returns 0
        // only if a video frame arrived. The 120 s leave room for its discovery, which alone may
        // take 30 s.
        auto viewer = Run(HALYARD_VIEWER_EXE, {"--account", "devices.account", "--seconds", "4", "--no-decode"}, 120s);
        ASSERT_EQ(viewer.ExitCode, 0) << viewer.Output << viewer.Error;
        std::smatch m;
        std::regex level("audio loudest 100 ms: RMS (\\d+), (\\d+) zero crossings/s");
        ASSERT_TRUE(std::regex_search(viewer.Output, m, level)) << viewer.Output;
        // A 440 Hz tone of amplitude 8000 (RMS about 5660) crosses zero 880 times a second.
        EXPECT_GT(std::stoi(m[1]), 3000) << viewer.Output;
        // The viewer counts over 100 ms and multiplies by 10, so one crossing is worth 10 per
        // second and the tolerance of 90 allows nine more or fewer.
        EXPECT_NEAR(std::stoi(m[2]), 880, 90) << viewer.Output;
    }

    QuitStreamer();
    EXPECT_TRUE(HasNone(StreamerDevices)) << "left behind after exit";
}

TEST_F(AudioDevicesOfTheProgram, ADeviceThatWasThereBeforeStaysAfterExit) {
    // Loaded by the test before the program starts, so it is not the program's to unload.
    auto loaded = Run("pactl",
                      {"load-module", "module-null-sink", "sink_name=mic_play", "rate=16000", "channels=1",
                       "sink_properties=device.description=MicPlay"},
                      10s);
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Error;
    // Made the default so that a change of default caused by the program's own loading would show
    // below.
    ASSERT_EQ(Run("pactl", {"set-default-sink", "mic_play"}, 10s).ExitCode, 0);
    _streamer = Start(HALYARD_STREAMER_EXE);
    ASSERT_TRUE(WaitUntil([&] { return HasAll(StreamerDevices) || _streamer->HasExited(); }, 30s));
    // mic_play was there already, so this really waits for the other two.
    ASSERT_TRUE(HasAll(StreamerDevices)) << "the missing devices did not appear";
    // Loading a device takes nobody's default output away.
    EXPECT_EQ(Trim(Run("pactl", {"get-default-sink"}, 10s).Output), "mic_play");
    QuitStreamer();
    // Read once, so the three checks below look at the same moment. A server that did not answer
    // fails here instead of appearing to have no devices.
    auto present = Devices();
    ASSERT_TRUE(present) << "the audio server did not answer";
    EXPECT_TRUE(present->contains("mic_play"));
    EXPECT_FALSE(present->contains("stream_out"));
    EXPECT_FALSE(present->contains("hs_mic"));
}
