/*
 * Derives the desktop and VR bitrates from the headset type, the user's limits and the measured
 * bandwidth, and lets callers wait for a bandwidth report. New bandwidth enters through
 * OnPropertyChanged, which derives both bitrates, notifies, then completes or replaces the pending
 * wait and raises the specific event. A changed user limit reruns its own side through the
 * subscriptions made in Initialize. Initialize has to run before bandwidth is awaited or reported,
 * as it creates the completion source those paths dereference. The mutex guards the pointer to
 * that source.
 */
#include <Halyard/Mobile/Shared/HmdResolutionTypeExtensions.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedUserSettings.h>

#include <algorithm>
#include <string_view>

namespace Halyard::Mobile::Shared {

using H = HmdResolutionTypeExtensions;

void SharedMobileSettings::Initialize() {
    {
        std::lock_guard lock(_pendingMutex);
        _pending = std::make_shared<Core::TaskCompletionSource<std::int32_t>>();
    }
    auto& user = SharedUserSettings::Default();
    _desktopLimitSubscription = user.DesktopBitrateLimitChanged.Subscribe(
        [this](SharedUserSettings*, const EventArgs&) { UpdateDesktopBitrate(); });
    _vrLimitSubscription =
        user.VRBitrateLimitChanged.Subscribe([this](SharedUserSettings*, const EventArgs&) { UpdateVRBitrate(); });
}

// The enum's numeric value is the rate itself; 0, meaning no choice, falls back to 72.
std::int32_t SharedMobileSettings::VRFramerate() const {
    auto rate = static_cast<std::int32_t>(SharedUserSettings::Default().VRFramerate.Get());
    return rate == 0 ? 72 : rate;
}

// One of three grounds is enough: type 259 with quality High or Ultra, a rate of 120 or more, or
// the user's own switch. Type 259 at High slices even at 90, while type 320 at Ultra and 90 does
// not unless the user asks.
bool SharedMobileSettings::UseSlicedEncoding() const {
    const auto& user = SharedUserSettings::Default();
    return (HmdType.Get() == 259 && static_cast<std::int32_t>(user.VRGraphicsQuality.Get()) >= 2) ||
           VRFramerate() >= 120 || user.SlicedEncoding.Get();
}

void SharedMobileSettings::GetOptimalDesktopResolution(int& width, int& height) const {
    H::GetOptimalDesktopResolution(HmdType.Get(), width, height);
}

void SharedMobileSettings::GetMaxDesktopResolution(int& width, int& height) const {
    H::GetMaxDesktopResolution(HmdType.Get(), width, height);
}

void SharedMobileSettings::GetMaxVideoResolution(int frameRate, int& width, int& height) const {
    H::GetMaxVideoResolution(HmdType.Get(), frameRate, width, height);
}

// Takes the lower of the table rate and the bandwidth, after raising the bandwidth to
// MinimumBandwidth, so a report of 0 or less does not pull the rate to 0. Type 259 at limit 1 with
// 20000000 measured gives 20000000, not the table's 40000000.
void SharedMobileSettings::UpdateDesktopBitrate() {
    std::int32_t b = std::max(MeasuredBandwidth.Get(), MinimumBandwidth);
    DesktopBitrate.Set(
        std::min(H::GetDesktopBitrate(HmdType.Get(), SharedUserSettings::Default().DesktopBitrateLimit.Get()), b));
}

void SharedMobileSettings::UpdateVRBitrate() {
    // The 2.4 headroom is figured in single precision; a gigabit link exceeds Int32, so saturate.
    float scaled = static_cast<float>(std::max(MeasuredBandwidth.Get(), MinimumBandwidth)) * 2.4f;
    // 900000000 x 2.4 is 2160000000, past the int32 maximum. Once saturated, it loses to the
    // table's 150000000 for type 320 at limit 1.
    std::int32_t b = H::SaturatingTruncate(scaled);
    VRBitrate.Set(std::min(H::GetVRBitrate(HmdType.Get(), SharedUserSettings::Default().VRBitrateLimit.Get()), b));
}

// The pointer is copied under the lock and used after it; the shared_ptr keeps the source alive
// even if a report replaces it meanwhile.
Core::Task<std::int32_t> SharedMobileSettings::GetMeasuredBandwidthAsync() const {
    std::shared_ptr<Core::TaskCompletionSource<std::int32_t>> pending;
    {
        std::lock_guard lock(_pendingMutex);
        pending = _pending;
    }
    // Waiters continue on the pool, never on the thread that reports the value.
    return pending->GetTask().ContinueWith([](const Core::Task<std::int32_t>& t) { return t.Get(); },
                                           Core::ContinuationOptions::RunOnPool);
}

// A value below 1 cancels the current waiters, and later callers wait on a new source. A value of
// 1 or more completes the current source and leaves it in place, so late callers get the result at
// once and further positive values do not change it.
void SharedMobileSettings::OnMeasuredBandwidthReported(std::int32_t value) {
    if (value < 1) {
        auto fresh = std::make_shared<Core::TaskCompletionSource<std::int32_t>>();
        std::shared_ptr<Core::TaskCompletionSource<std::int32_t>> replaced;
        {
            std::lock_guard lock(_pendingMutex);
            replaced = std::exchange(_pending, fresh);
        }
        // Done after the swap and outside the lock, so a woken waiter that asks again finds the
        // new source and can take the mutex.
        replaced->TrySetCanceled();
    } else {
        std::shared_ptr<Core::TaskCompletionSource<std::int32_t>> current;
        {
            std::lock_guard lock(_pendingMutex);
            current = _pending;
        }
        current->TrySetResult(value);
    }
}

void SharedMobileSettings::OnPropertyChanged(const Core::PropertyChangedEventArgs& args) {
    const std::string_view name = args.PropertyName;
    // Both bitrates are derived before the base notifies, so a listener for the bandwidth reads
    // rates that already match it.
    if (name == "MeasuredBandwidth") {
        UpdateDesktopBitrate();
        UpdateVRBitrate();
    }
    Base::OnPropertyChanged(args);
    if (name == "IsInitialized" && IsInitialized()) {
        // A whole object applies its members in its own text order, so a bandwidth listed before
        // the headset type was derived with the old type: derive once more from the final values.
        UpdateDesktopBitrate();
        UpdateVRBitrate();
    }
    const auto& e = EventArgs::Empty();
    // A changed type raises its event but does not derive the bitrates; they keep their values
    // until the next bandwidth, limit or initialization change.
    if (name == "HmdType") HmdTypeChanged.Raise(this, e);
    else if (name == "IPD") IPDChanged.Raise(this, e);
    else if (name == "LeftHanded") LeftHandedChanged.Raise(this, e);
    else if (name == "MeasuredBandwidth") {
        OnMeasuredBandwidthReported(MeasuredBandwidth.Get());
        MeasuredBandwidthChanged.Raise(this, e);
    } else if (name == "IsVideoPaused") IsVideoPausedChanged.Raise(this, e);
    else if (name == "UseSpacewarp") UseSpacewarpChanged.Raise(this, e);
    else if (name == "DesktopFramerate") DesktopFramerateChanged.Raise(this, e);
}

}  // namespace Halyard::Mobile::Shared
