// A setting changed right before the program ends is in its file afterwards: the save does not
// wait for its countdown on the way out (quit and quit signals end through Program::Exit; the
// unhandled-failure path ends through App::HandleException).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <Halyard/Core/FileHelper.h>
#include <Halyard/Core/IProperty.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Forms/App.h>

#include "Program.h"

using Halyard::Streamer::Common::Settings::StreamerSettings;

namespace {

struct WayOut {
    const char* name;
    std::function<void()> leave;
};

void PrintTo(const WayOut& way, std::ostream* os) { *os << way.name; }

class QuitSavesSettings : public ::testing::TestWithParam<WayOut> {};

}  // namespace

TEST_P(QuitSavesSettings, AChangeMadeJustBeforeLeavingIsWritten) {
    // The child runs this case again from the start: it finds the parent's folder in its
    // environment.
    const char* variable = "HALYARD_QUIT_SAVE_FOLDER";
    std::filesystem::path folder;
    if (const char* inherited = std::getenv(variable)) {
        folder = inherited;
    } else {
        char pattern[] = "/tmp/halyard-quit-save.XXXXXX";
        folder = mkdtemp(pattern);
        ::setenv(variable, folder.c_str(), 1);
    }
    const auto& way = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process really ends, so the leaving runs in a child.
    EXPECT_EXIT(
        {
            StreamerSettings::SetSettingsFolder(folder);
            auto& settings = StreamerSettings::Default();
            settings.Save();  // the file as it was before the change
            settings.MonitorName.Set("Changed just before leaving");
            way.leave();
        },
        [](int) { return true; }, "");
    auto file = folder / StreamerSettings::FileName;
    ASSERT_TRUE(std::filesystem::exists(file));
    auto saved = Halyard::Core::JsonValue::parse(Halyard::Core::FileHelper::ReadAllText(file.string()));
    EXPECT_EQ(saved.value("MonitorName", ""), "Changed just before leaving") << saved.dump();
    ::unsetenv(variable);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitSavesSettings,
                         ::testing::Values(WayOut{"Quit", [] { Halyard::Mac::Streamer::Program::Exit(0); }},
                                           WayOut{"UnhandledFailure",
                                                  [] { Halyard::Streamer::Forms::App::HandleException(nullptr); }}),
                         [](const auto& info) { return std::string(info.param.name); });
