#include <Halyard/Testing/Fakes/FakeVideoHelper.h>

namespace Halyard::Testing::Fakes {

FakeVideoHelper::FakeVideoHelper(CallLogPtr log) : Log(std::move(log)) {
    _monitors = TwoMonitors();
    Codecs = {static_cast<Streamer::Common::Helpers::VideoCodec>(0),
              static_cast<Streamer::Common::Helpers::VideoCodec>(1)};
}

void FakeVideoHelper::CursorVisibility(bool visible) {
    // The exchange sets and compares in one step, so repeating the current value neither logs nor
    // notifies.
    if (_cursorVisible.exchange(visible) == visible) return;
    Log->Add(std::string("CursorVisibility(") + (visible ? "1" : "0") + ")");
    _cursorChanged.OnNext(visible);
}

std::vector<Streamer::Common::Helpers::VideoCodec> FakeVideoHelper::GetSupportedHardwareVideoCodecs() { return Codecs; }

std::vector<Streamer::Common::Helpers::MonitorInfoPtr> FakeVideoHelper::GetAvailableMonitors() {
    std::lock_guard lock(_mutex);
    std::vector<Streamer::Common::Helpers::MonitorInfoPtr> result;
    // New records each time, so a caller changing one does not alter the configured displays.
    for (const auto& m : _monitors) result.push_back(std::make_shared<Kestrel::Slim::MonitorInfo>(m));
    return result;
}

void FakeVideoHelper::SetMonitors(std::vector<Kestrel::Slim::MonitorInfo> monitors, bool announce) {
    {
        std::lock_guard lock(_mutex);
        _monitors = std::move(monitors);
    }
    // Announced after the lock is released, because a subscriber may call GetAvailableMonitors,
    // which takes it again.
    if (announce) RaiseConfigChanged();
}

Kestrel::Slim::MonitorInfo FakeVideoHelper::Monitor(const std::string& device, int x, int width, int height) {
    Kestrel::Slim::MonitorInfo m;
    m.ID = device;
    m.Name = device;
    m.DeviceName = device;
    m.X = x;
    m.Width = width;
    m.Height = height;
    m.DisplayFrequency = 60;
    m.DpiScale = 1.0f;
    // The display at x 0 is the primary one: "L" in TwoMonitors, while "R" starts at 1920, where
    // "L" ends.
    m.IsPrimary = x == 0;
    return m;
}

std::vector<Kestrel::Slim::MonitorInfo> FakeVideoHelper::TwoMonitors() {
    return {Monitor("L", 0, 1920, 1080), Monitor("R", 1920, 1920, 1080)};
}

}  // namespace Halyard::Testing::Fakes
