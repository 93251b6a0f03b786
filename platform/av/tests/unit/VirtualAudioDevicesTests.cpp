#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <Halyard/Platform/AV/AudioSystem.h>
#include <Halyard/Platform/AV/VirtualAudioDevices.h>

using namespace Halyard::Platform::AV;

// The program makes its devices as the test servers have them, so what the tests prove on those
// holds for the ones the program loads on a desktop.
TEST(VirtualAudioDevices, AreLoadedWithTheModulesAndArgumentsOfTheTestServers) {
    auto script = std::filesystem::path(HALYARD_TEST_SOURCE_DIR) / ".." / ".." / "scripts" / "with-services";
    std::ifstream in(script);
    ASSERT_TRUE(in) << script;
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& device : VirtualAudioDevices::Fixed()) {
        std::string load = "--load=\"" + device.Module + " " + device.Arguments + "\"";
        EXPECT_NE(text.str().find(load), std::string::npos) << load;
    }
    ASSERT_EQ(VirtualAudioDevices::Fixed().size(), 3u);
    EXPECT_EQ(VirtualAudioDevices::Fixed().back().Name, HeadsetMicrophoneDeviceName);  // after its master
}
