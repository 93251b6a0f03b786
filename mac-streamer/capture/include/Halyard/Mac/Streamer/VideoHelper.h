#pragma once
// The displays as monitor records, the display-change notification, display mode switching for a
// session, the encoder's codecs and the process-wide cursor-capture flag.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/Unit.h>
#include <Halyard/Mac/Streamer/DisplayModeSession.h>
#include <Halyard/Platform/AV/DisplaySystem.h>
#include <Halyard/Streamer/Common/Helpers/IVideoHelper.h>

namespace Halyard::Mac::Streamer {

class VideoHelper final : public Halyard::Streamer::Common::Helpers::IVideoHelper, public Core::IDisposable {
public:
    using VideoCodec = Halyard::Streamer::Common::Helpers::VideoCodec;
    using MonitorInfo = Kestrel::Slim::MonitorInfo;
    using MonitorInfoPtr = Halyard::Streamer::Common::Helpers::MonitorInfoPtr;

    // The size and refresh rate a session switches the displays to.
    struct DesktopTarget {
        int Width = 0;
        int Height = 0;
        double RefreshRate = 0;
    };
    using TargetProvider = std::function<std::optional<DesktopTarget>()>;

    struct DisplayInformation {
        std::optional<std::string> ProductName;
        uint32_t Vendor = 0;
        uint32_t Model = 0;
        double RefreshRate = 0;
    };

    // target: by default the headset's optimal desktop resolution and desktop frame rate from the
    // shared headset settings; a provider that answers none makes BeginSession leave the displays.
    explicit VideoHelper(std::shared_ptr<Platform::AV::IDisplaySystem> displays = nullptr, TargetProvider target = {});
    ~VideoHelper() override;

    Core::Reactive::Observable<Core::Reactive::Unit> VideoConfigChanged() override;
    Core::Reactive::Observable<bool> CursorVisibilityChanged() override;
    bool CursorVisibility() const override { return _cursorVisibility.load(); }
    void CursorVisibility(bool visible) override;
    // Automatic, H.264, and HEVC where its encoder keeps up in real time (measured once, cached).
    std::vector<VideoCodec> GetSupportedHardwareVideoCodecs() override;
    // What Automatic stands for with these codecs listed: HEVC when listed, else H.264.
    static VideoCodec PreferredFrom(const std::vector<VideoCodec>& listed);
    // The setting as the codec picker shows it: a codec that is not listed is Automatic.
    static VideoCodec ListedSetting(VideoCodec setting, const std::vector<VideoCodec>& listed);
    std::vector<MonitorInfoPtr> GetAvailableMonitors() override;
    void EndSession() override;
    void BeginSession() override;
    void Dispose() override;

    DisplayInformation GetDisplayInformation(Platform::AV::DisplayID display);
    MonitorInfoPtr GenerateMonitorInfo(Platform::AV::DisplayID display);
    void SetTargetProvider(TargetProvider target);

private:
    void HandleDisplayChange();
    std::vector<Platform::AV::DisplayID> GetDisplayList();

    std::shared_ptr<Platform::AV::IDisplaySystem> _displays;
    TargetProvider _target;
    std::mutex _targetMutex;
    Core::Reactive::Subject<Core::Reactive::Unit> _videoConfigChanged;
    Core::Reactive::Subject<bool> _cursorVisibilityChanged;
    std::atomic<bool> _cursorVisibility{true};
    std::mutex _cursorMutex;
    DisplayModeSession _modes;
    Core::Subscription _displayChange;
};

}  // namespace Halyard::Mac::Streamer
