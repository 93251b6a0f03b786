#pragma once
// Base of the tests that run the program and other commands as processes on the shared test
// display, audio server and secret service: the environment they run in, and the audio server's
// defaults and mute states, which are put back for the tests that follow even when the program was
// ended before it could restore them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Halyard/Core/Process.h>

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
        _defaultSink = Trim(Run("pactl", {"get-default-sink"}, std::chrono::seconds(10)).Output);
        _defaultSource = Trim(Run("pactl", {"get-default-source"}, std::chrono::seconds(10)).Output);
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
