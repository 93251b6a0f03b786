#pragma once
// Base of the tests that run the program and other commands as processes on the shared test
// display, audio server and secret service: the environment they run in, and the audio server's
// defaults and mute states, which are put back for the tests that follow even when the program was
// ended before it could restore them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Halyard/Core/Process.h>

#include <WaitUntil.h>

namespace Halyard::Testing {

class ProgramTest : public ::testing::Test {
protected:
    Core::Process::Result Run(const std::string& program, std::vector<std::string> arguments,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        Core::ProcessStartInfo info;
        info.FileName = program;
        info.Arguments = std::move(arguments);
        info.Environment = _environment;
        return Core::Process::Run(info, timeout);
    }

    std::shared_ptr<Core::Process> Start(const std::string& program) const {
        Core::ProcessStartInfo info;
        info.FileName = program;
        info.Environment = _environment;
        return Core::Process::Start(info);
    }

    void SaveAudio() {
        auto sink = Run("pactl", {"get-default-sink"}, std::chrono::seconds(10));
        auto source = Run("pactl", {"get-default-source"}, std::chrono::seconds(10));
        ASSERT_TRUE(sink.ExitCode == 0 && source.ExitCode == 0) << "the audio server did not answer: " << sink.Error;
        _defaultSink = Trim(sink.Output);
        _defaultSource = Trim(source.Output);
    }

    // The default devices are the ones SaveAudio found: a program that had a session has given
    // back what it took.
    bool AudioGivenBack() const {
        auto sink = Run("pactl", {"get-default-sink"}, std::chrono::seconds(10));
        auto source = Run("pactl", {"get-default-source"}, std::chrono::seconds(10));
        return sink.ExitCode == 0 && source.ExitCode == 0 && Trim(sink.Output) == _defaultSink &&
               Trim(source.Output) == _defaultSource;
    }

    // Until one of the program's windows is on the display (the main window opens once every
    // service has started); false when it ended first or the time is up.
    bool WaitForWindow(const Core::Process& program,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        bool shown = false;
        WaitUntil(
            [&] {
                auto found = Run("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(program.Id())},
                                 std::chrono::seconds(10));
                shown = found.ExitCode == 0 && !Trim(found.Output).empty();
                return shown || program.HasExited();
            },
            timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        return shown;
    }

    void RestoreAudio() const {
        constexpr auto timeout = std::chrono::seconds(10);
        if (!_defaultSink.empty()) Run("pactl", {"set-default-sink", _defaultSink}, timeout);
        if (!_defaultSource.empty()) Run("pactl", {"set-default-source", _defaultSource}, timeout);
        for (const char* sink : {"stream_out", "mic_play"}) Run("pactl", {"set-sink-mute", sink, "0"}, timeout);
        for (const char* source : {"hs_mic", "stream_out.monitor", "mic_play.monitor"})
            Run("pactl", {"set-source-mute", source, "0"}, timeout);
    }

    static std::string Trim(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

    std::vector<std::pair<std::string, std::string>> _environment;

private:
    std::string _defaultSink, _defaultSource;
};

}  // namespace Halyard::Testing
