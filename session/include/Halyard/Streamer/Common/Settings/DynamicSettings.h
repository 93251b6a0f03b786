#pragma once
#include <memory>
#include <string>
#include <vector>

#include <Halyard/Core/Event.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Core/SettingsBase.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Settings {

// A display list; compared by identity, as are its records.
using MonitorList = std::shared_ptr<const std::vector<Helpers::MonitorInfoPtr>>;

}  // namespace Halyard::Streamer::Common::Settings

namespace Halyard::Core {
// Runtime state is never written to JSON.
template <>
struct JsonConvert<Streamer::Common::Settings::MonitorList> {
    static JsonValue ToJson(const Streamer::Common::Settings::MonitorList&) { return nullptr; }
    static Streamer::Common::Settings::MonitorList FromJson(const JsonValue&) {
        throw InvalidDataException("display lists are not read from JSON");
    }
};
template <>
struct JsonConvert<Streamer::Common::Helpers::MonitorInfoPtr> {
    static JsonValue ToJson(const Streamer::Common::Helpers::MonitorInfoPtr&) { return nullptr; }
    static Streamer::Common::Helpers::MonitorInfoPtr FromJson(const JsonValue&) {
        throw InvalidDataException("displays are not read from JSON");
    }
};
}  // namespace Halyard::Core

namespace Halyard::Streamer::Common::Settings {

// Runtime state of the session; never persisted, written without locks.
class DynamicSettings : public Core::SettingsBase<DynamicSettings> {
public:
    // All four channels connected and tested. Setting raises the property change, then IsConnectedChanged.
    Core::Property<bool> IsConnected{this, "IsConnected", false, Core::PropertyOptions::NotSerialized};
    // Desktop (0) or video file (2); then IsStreamingModeChanged.
    Core::Property<Helpers::StreamingSource> StreamingMode{
        this, "StreamingMode", static_cast<Helpers::StreamingSource>(0), Core::PropertyOptions::NotSerialized};
    Core::Property<bool> IsStreaming{this, "IsStreaming", false, Core::PropertyOptions::NotSerialized};
    // Read through the property; write with SetMonitors.
    Core::Property<MonitorList> Monitors{this, "Monitors", nullptr, Core::PropertyOptions::NotSerialized};
    // Read through the property; write with SetSelectedMonitor.
    Core::Property<Helpers::MonitorInfoPtr> SelectedMonitor{this, "SelectedMonitor", nullptr,
                                                            Core::PropertyOptions::NotSerialized};
    Core::Property<std::string> AdapterName{this, "AdapterName", "", Core::PropertyOptions::NotSerialized};
    Core::Property<std::string> CodecName{this, "CodecName", "", Core::PropertyOptions::NotSerialized};
    Core::Property<int32_t> Latency{this, "Latency", 0, Core::PropertyOptions::NotSerialized};

    Helpers::MonitorInfoPtr PrimaryMonitor() const;
    // A request for a key frame; plain store.
    bool ForceKeyFrame() const { return _forceKeyFrame.load(); }
    void ForceKeyFrame(bool value) { _forceKeyFrame.store(value); }

    Core::Event<> IsConnectedChanged;
    Core::Event<> IsStreamingModeChanged;
    Core::Event<> SelectedMonitorChanged;

    // Stores the list, selects the display saved in StreamerSettings::MonitorName (else the first)
    // and raises the property change of Monitors. The same list object again does nothing.
    void SetMonitors(MonitorList monitors);
    void SetMonitors(std::vector<Helpers::MonitorInfoPtr> monitors) {
        SetMonitors(std::make_shared<const std::vector<Helpers::MonitorInfoPtr>>(std::move(monitors)));
    }
    // Stores the display, saves its device name and raises SelectedMonitorChanged, then the
    // property change. The same record again does nothing.
    void SetSelectedMonitor(Helpers::MonitorInfoPtr monitor);
    // Selects the next display, wrapping to the first.
    void SwitchMonitor();

    void Initialize() override;
    using Core::BindableBase::OnPropertyChanged;
    void OnPropertyChanged(const Core::PropertyChangedEventArgs& args) override;

protected:
    virtual void OnSelectedMonitorChanged() { SelectedMonitorChanged.Raise(); }

private:
    friend class Core::SettingsBase<DynamicSettings>;
    DynamicSettings() = default;

    mutable std::mutex _primaryMutex;
    Helpers::MonitorInfoPtr _primaryMonitor;
    std::atomic<bool> _forceKeyFrame{false};
};

}  // namespace Halyard::Streamer::Common::Settings
