/*
 * Routes each change of a streamer property to the base notification and then to its typed event.
 * AutoAdjustBitrate bypasses the base class of the settings and returns before the typed events.
 */
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>

#include <string_view>

namespace Halyard::Mobile::Shared {

void SharedStreamerSettings::OnPropertyChanged(const Core::PropertyChangedEventArgs& args) {
    const std::string_view name = args.PropertyName;
    if (name == "AutoAdjustBitrate") {
        // Only the local notification: the headset never hears of it.
        Core::BindableBase::OnPropertyChanged(args);
        return;
    }
    Networking::StreamingSource previous{};
    if (name == "StreamingSource") {
        std::lock_guard lock(_sourceMutex);
        // Storing the new source and taking the old one in a single step under the lock gives each
        // change its own old value. After a start at Desktop, the first switch reports Desktop as
        // OldValue and leaves the new source stored for the next switch.
        previous = std::exchange(_previousSource, StreamingSource.Get());
    }
    Base::OnPropertyChanged(args);
    const auto& e = EventArgs::Empty();
    if (name == "HasVR") HasVRChanged.Raise(this, e);
    else if (name == "StreamingSource")
        StreamingSourceChanged.Raise(this, StreamingSourceChangedEventArgs(previous, StreamingSource.Get()));
    else if (name == "CanSwitchMonitor") CanSwitchMonitorChanged.Raise(this, e);
    else if (name == "CanLaunchSteamVR") CanLaunchSteamVRChanged.Raise(this, e);
    else if (name == "AllowMotionExtrapolation") AllowMotionExtrapolationChanged.Raise(this, e);
    else if (name == "AdapterName") AdapterNameChanged.Raise(this, e);
    else if (name == "DownloadState") DownloadStateChanged.Raise(this, e);
    else if (name == "DownloadProgress") DownloadProgressChanged.Raise(this, e);
}

}  // namespace Halyard::Mobile::Shared
