#include <gtest/gtest.h>

#include <Halyard/Mac/Streamer/VideoHelper.h>

#include "EdidOnOutput.h"
#include "TestServices.h"

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;

TEST(VideoHelperOnX, TwoMonitorsWithoutEdidAndBeginBeginEndRestores) {
    HALYARD_NEED_SERVICE("DISPLAY");
    auto displays = CreateRandrDisplaySystem();
    VideoHelper helper(displays);
    auto monitors = helper.GetAvailableMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0]->X, 0);
    EXPECT_EQ(monitors[1]->X, 1920);
    EXPECT_EQ(monitors[1]->Width, 1920);
    EXPECT_EQ(monitors[0]->DisplayFrequency, 0);  // no EDID on Xvfb: no display information
    EXPECT_EQ(monitors[0]->DeviceName, "");
    EXPECT_TRUE(monitors[0]->IsPrimary);

    auto id = static_cast<DisplayID>(monitors[0]->ContextID);
    auto original = displays->CopyDisplayMode(id);
    ASSERT_TRUE(original);
    VideoHelper::DesktopTarget target{1280, 720, 60};
    // The lambda holds target by reference, so the assignment below changes what the second
    // BeginSession sees.
    helper.SetTargetProvider([&] { return target; });
    helper.BeginSession();
    EXPECT_EQ(displays->CopyDisplayMode(id)->Width, 1280);
    target = {1920, 1080, 60};
    helper.BeginSession();
    EXPECT_EQ(displays->CopyDisplayMode(id)->Width, 1920);
    // The second begin must not save the 1280 mode as the one to restore.
    helper.EndSession();
    EXPECT_EQ(displays->CopyDisplayMode(id)->ModeID, original->ModeID);
}

// With a monitor's EDID on the output, the first monitor carries its name and the refresh rate of
// its current mode; the second, with no output behind it, still has neither.
TEST(VideoHelperOnX, AMonitorWithEdidHasItsNameAndRefreshRate) {
    HALYARD_NEED_SERVICE("DISPLAY");
    Halyard::Platform::AV::Testing::EdidOnOutput edid(Halyard::Platform::AV::Testing::EdidBlock("Halyard 27Q"));
    ASSERT_TRUE(edid.IsSet());
    auto displays = CreateRandrDisplaySystem();
    VideoHelper helper(displays);
    std::vector<DisplayID> ids;
    ASSERT_EQ(displays->GetActiveDisplayList(64, &ids), 0);
    ASSERT_FALSE(ids.empty());
    // Xvfb's own first mode has no timings; one of the test display's added modes has.
    auto original = displays->CopyDisplayMode(ids[0]);
    ASSERT_TRUE(original);
    DisplayModePtr timed;
    for (auto& m : displays->CopyAllDisplayModes(ids[0]))
        if (m->Width == 1920 && m->Height == 1080 && m->RefreshRate > 89.5 && m->RefreshRate < 90.5) timed = m;
    ASSERT_TRUE(timed) << "the test display offers 1920x1080_90";
    ASSERT_EQ(displays->SetDisplayMode(ids[0], timed), 0);
    auto monitors = helper.GetAvailableMonitors();
    ASSERT_EQ(displays->SetDisplayMode(ids[0], original), 0);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0]->DeviceName, "Halyard 27Q");
    EXPECT_EQ(monitors[0]->DisplayFrequency, static_cast<int>(timed->RefreshRate));
    EXPECT_EQ(monitors[1]->DeviceName, "");
    EXPECT_EQ(monitors[1]->DisplayFrequency, 0);
}
