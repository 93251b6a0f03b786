#include <Halyard/Kestrel/Slim/MonitorInfo.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

namespace Halyard::Streamer::Common::Settings {

void DynamicSettings::Initialize() {
    Monitors.SetSilently(std::make_shared<const std::vector<Helpers::MonitorInfoPtr>>());
}

Helpers::MonitorInfoPtr DynamicSettings::PrimaryMonitor() const {
    std::lock_guard lock(_primaryMutex);
    return _primaryMonitor;
}

void DynamicSettings::SetMonitors(MonitorList monitors) {
    if (!monitors) monitors = std::make_shared<const std::vector<Helpers::MonitorInfoPtr>>();
    // Compares pointers, not contents: a new list with the same monitors is still taken over.
    if (Monitors.Get() == monitors) return;
    Monitors.SetSilently(monitors);
    Helpers::MonitorInfoPtr primary = monitors->empty() ? nullptr : monitors->front();
    {
        std::lock_guard lock(_primaryMutex);
        _primaryMonitor = primary;
    }
    // The saved name wins over the first monitor. It is read before SetSelectedMonitor, which
    // overwrites it with the monitor really chosen.
    auto savedName = StreamerSettings::Default().MonitorName.Get();
    Helpers::MonitorInfoPtr selected = primary;
    for (const auto& m : *monitors)
        if (m && m->DeviceName == savedName) {
            selected = m;
            break;
        }
    SetSelectedMonitor(selected);
    // Raised last, so handlers already see the new primary and selected monitors.
    OnPropertyChanged(std::string("Monitors"));
}

void DynamicSettings::SetSelectedMonitor(Helpers::MonitorInfoPtr monitor) {
    if (SelectedMonitor.Get() == monitor) return;
    SelectedMonitor.SetSilently(monitor);
    StreamerSettings::Default().MonitorName.Set(monitor ? monitor->DeviceName : std::string());
    OnSelectedMonitorChanged();
    OnPropertyChanged(std::string("SelectedMonitor"));
}

void DynamicSettings::SwitchMonitor() {
    auto monitors = Monitors.Get();
    if (!monitors || monitors->size() < 2) return;
    auto selected = SelectedMonitor.Get();
    int index = -1;
    for (size_t i = 0; i < monitors->size(); ++i)
        if ((*monitors)[i] == selected) {
            index = static_cast<int>(i);
            break;
        }
    // Wraps round: of three monitors, index 2 leads to 3 and so to 0. A selection missing from the
    // list leaves index at -1, which also leads to 0.
    size_t next = static_cast<size_t>(index + 1);
    if (next >= monitors->size()) next = 0;
    SetSelectedMonitor((*monitors)[next]);
}

void DynamicSettings::OnPropertyChanged(const Core::PropertyChangedEventArgs& args) {
    Core::SettingsBase<DynamicSettings>::OnPropertyChanged(args);
    if (args.PropertyName == "IsConnected") IsConnectedChanged.Raise();
    else if (args.PropertyName == "StreamingMode") IsStreamingModeChanged.Raise();
}

}  // namespace Halyard::Streamer::Common::Settings
