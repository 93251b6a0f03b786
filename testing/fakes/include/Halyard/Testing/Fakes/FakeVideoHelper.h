#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/Unit.h>
#include <Halyard/Streamer/Common/Helpers/IVideoHelper.h>
#include <Halyard/Testing/Fakes/CallLog.h>

namespace Halyard::Testing::Fakes {

// Displays as configured (each call returns new records); records "BeginSession", "EndSession"
// and changes of the cursor visibility as "CursorVisibility(0)".
class FakeVideoHelper : public Streamer::Common::Helpers::IVideoHelper {
public:
    explicit FakeVideoHelper(CallLogPtr log = CallLog::Make());

    Core::Reactive::Observable<Core::Reactive::Unit> VideoConfigChanged() override {
        return _configChanged.AsObservable();
    }
    Core::Reactive::Observable<bool> CursorVisibilityChanged() override { return _cursorChanged.AsObservable(); }
    bool CursorVisibility() const override { return _cursorVisible; }
    void CursorVisibility(bool visible) override;
    std::vector<Streamer::Common::Helpers::VideoCodec> GetSupportedHardwareVideoCodecs() override;
    std::vector<Streamer::Common::Helpers::MonitorInfoPtr> GetAvailableMonitors() override;
    void EndSession() override {
        if (OnEndSession) OnEndSession();
        Log->Add("EndSession");
    }
    void BeginSession() override { Log->Add("BeginSession"); }

    // Replaces the displays and announces a configuration change.
    void SetMonitors(std::vector<Kestrel::Slim::MonitorInfo> monitors, bool announce = true);
    void RaiseConfigChanged() { _configChanged.OnNext({}); }
    // Two side-by-side 1920x1080 displays "L" and "R", like the test X server's.
    static std::vector<Kestrel::Slim::MonitorInfo> TwoMonitors();
    static Kestrel::Slim::MonitorInfo Monitor(const std::string& device, int x, int width, int height);

    CallLogPtr Log;
    std::vector<Streamer::Common::Helpers::VideoCodec> Codecs;
    // Runs inside EndSession before it is recorded: a test holds a session's tear-down there.
    std::function<void()> OnEndSession;

private:
    mutable std::mutex _mutex;
    std::vector<Kestrel::Slim::MonitorInfo> _monitors;
    std::atomic<bool> _cursorVisible{true};
    Core::Reactive::Subject<Core::Reactive::Unit> _configChanged;
    Core::Reactive::Subject<bool> _cursorChanged;
};

}  // namespace Halyard::Testing::Fakes
