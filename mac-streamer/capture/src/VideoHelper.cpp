#include <Halyard/Mac/Streamer/VideoHelper.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Platform/AV/CaptureOutput.h>
#include <Halyard/Platform/AV/CompressionSession.h>
#include <Halyard/Streamer/Common/Logger.h>

namespace Halyard::Mac::Streamer {

using namespace Platform::AV;
using Core::Reactive::Unit;

namespace {
constexpr auto CodecAutomatic = static_cast<VideoHelper::VideoCodec>(0);
constexpr auto CodecH264 = static_cast<VideoHelper::VideoCodec>(1);
constexpr auto CodecHEVC = static_cast<VideoHelper::VideoCodec>(2);

// NaN and infinities give 0. The clamp comes before the cast because converting a double outside
// the int32_t range is undefined: 59.94 gives 59, -0.5 gives 0, and 3e9 gives 2147483647.
int32_t Truncate(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
}  // namespace

namespace {
// The headset's optimal desktop resolution and its desktop frame rate.
std::optional<VideoHelper::DesktopTarget> HeadsetTarget() {
    auto& settings = Halyard::Mobile::Shared::SharedMobileSettings::Default();
    VideoHelper::DesktopTarget target;
    settings.GetOptimalDesktopResolution(target.Width, target.Height);
    target.RefreshRate = static_cast<double>(settings.DesktopFramerate.Get());
    return target;
}
}  // namespace

VideoHelper::VideoHelper(std::shared_ptr<IDisplaySystem> displays, TargetProvider target)
    : _displays(displays ? std::move(displays) : IDisplaySystem::Default()),
      _target(target ? std::move(target) : TargetProvider(HeadsetTarget)),
      _modes(_displays) {
    _displayChange = _displays->DisplayConfigurationChanged().Subscribe([this] { HandleDisplayChange(); });
}

VideoHelper::~VideoHelper() { Dispose(); }

Core::Reactive::Observable<Unit> VideoHelper::VideoConfigChanged() { return _videoConfigChanged.AsObservable(); }

Core::Reactive::Observable<bool> VideoHelper::CursorVisibilityChanged() {
    return _cursorVisibilityChanged.AsObservable();
}

void VideoHelper::CursorVisibility(bool visible) {
    // Cheap when unchanged: called on every input record.
    if (_cursorVisibility.load() == visible) return;
    std::lock_guard lock(_cursorMutex);
    // Two threads can both pass the unlocked test above, so the exchange repeats it under the lock
    // and only the one that changes the value publishes. Publishing before unlocking keeps
    // notifications in the order of the changes.
    if (_cursorVisibility.exchange(visible) == visible) return;
    _cursorVisibilityChanged.OnNext(visible);
}

void VideoHelper::HandleDisplayChange() { _videoConfigChanged.OnNext(Unit{}); }

std::vector<VideoHelper::VideoCodec> VideoHelper::GetSupportedHardwareVideoCodecs() {
    std::vector<VideoCodec> codecs{CodecAutomatic};
    VideoDataOutput output;
    for (uint32_t type : output.AvailableVideoCodecTypes()) {
        if (type == VideoCodecTypeH264) codecs.push_back(CodecH264);
        if (type == VideoCodecTypeHEVC) codecs.push_back(CodecHEVC);
    }
    return codecs;
}

VideoHelper::VideoCodec VideoHelper::PreferredFrom(const std::vector<VideoCodec>& listed) {
    for (auto codec : listed)
        if (codec == CodecHEVC) return CodecHEVC;
    return CodecH264;
}

VideoHelper::VideoCodec VideoHelper::ListedSetting(VideoCodec setting, const std::vector<VideoCodec>& listed) {
    return std::find(listed.begin(), listed.end(), setting) != listed.end() ? setting : CodecAutomatic;
}

std::vector<DisplayID> VideoHelper::GetDisplayList() {
    std::vector<DisplayID> ids;
    if (int32_t error = _displays->GetActiveDisplayList(64, &ids))
        throw Core::InvalidOperationException("Could not get the active display list, error " + std::to_string(error));
    return ids;
}

std::vector<VideoHelper::MonitorInfoPtr> VideoHelper::GetAvailableMonitors() {
    std::vector<MonitorInfoPtr> monitors;
    for (DisplayID id : GetDisplayList()) monitors.push_back(GenerateMonitorInfo(id));
    return monitors;
}

// The name comes from matching vendor and model numbers against the display services. The first
// match wins, so two monitors of one model share a name. No match gives no name and zeros for the
// rest, the rate included.
VideoHelper::DisplayInformation VideoHelper::GetDisplayInformation(DisplayID display) {
    uint32_t vendor = _displays->VendorNumber(display);
    uint32_t model = _displays->ModelNumber(display);
    auto mode = _displays->CopyDisplayMode(display);
    double rate = mode ? mode->RefreshRate : 0.0;
    std::vector<DisplayService> services;
    if (_displays->GetDisplayServices(&services) != 0)
        throw Core::InvalidOperationException("Could not list the display services");
    for (auto& s : services) {
        if (s.VendorID == vendor && s.ProductID == model)
            return {s.ProductNames.empty() ? std::string() : s.ProductNames.front(), vendor, model, rate};
    }
    return {std::nullopt, 0, 0, 0.0};
}

VideoHelper::MonitorInfoPtr VideoHelper::GenerateMonitorInfo(DisplayID display) {
    auto info = GetDisplayInformation(display);
    auto bounds = _displays->Bounds(display);
    auto m = std::make_shared<MonitorInfo>();
    m->ID = std::to_string(display);
    m->DeviceName = info.ProductName.value_or("");
    m->ContextID = static_cast<int32_t>(display);
    m->X = Truncate(bounds.X);
    m->Y = Truncate(bounds.Y);
    m->Width = static_cast<int32_t>(std::min<size_t>(_displays->PixelsWide(display), INT32_MAX));
    m->Height = static_cast<int32_t>(std::min<size_t>(_displays->PixelsHigh(display), INT32_MAX));
    m->DisplayFrequency = Truncate(info.RefreshRate);
    m->OutputIndex = static_cast<int32_t>(display);
    m->IsPrimary = display == _displays->MainDisplayID();
    return m;
}

// Unlike the constructor, this does not swap an empty provider for the headset one: BeginSession
// then finds no target and leaves the modes alone.
void VideoHelper::SetTargetProvider(TargetProvider target) {
    std::lock_guard lock(_targetMutex);
    _target = std::move(target);
}

void VideoHelper::BeginSession() {
    TargetProvider target;
    {
        // The provider is copied under the lock but called after its release, so a slow provider
        // does not hold up SetTargetProvider.
        std::lock_guard lock(_targetMutex);
        target = _target;
    }
    auto wanted = target ? target() : std::nullopt;
    if (!wanted) {
        Halyard::Streamer::Common::LogFor<VideoHelper>()->Information("No desktop target is known; display modes stay");
        return;
    }
    _modes.Begin(wanted->Width, wanted->Height, wanted->RefreshRate);
}

void VideoHelper::EndSession() { _modes.End(); }

void VideoHelper::Dispose() { _videoConfigChanged.Dispose(); }

}  // namespace Halyard::Mac::Streamer
