/*
 * Checks the monitor list and the switching of display modes on a RandR display with two monitors.
 * Each BeginSession applies the target the provider returns at that moment, and one EndSession
 * brings back the mode from before the first begin.
 */
#include <gtest/gtest.h>

#include <Halyard/Mac/Streamer/VideoHelper.h>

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
