/*
 * Declares the values the streamer publishes to the headset as named, observable properties with
 * change events beside them. Each property is built with this object as its owner, and a change is
 * reported through OnPropertyChanged under the property's name. The two message types label what
 * the network base sends, one for the whole object and one for a single property. The load and
 * save hooks are overridden with empty bodies, so the values live in memory.
 */
#pragma once
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Mobile/Shared/DownloadState.h>
#include <Halyard/Mobile/Shared/EventArgs.h>
#include <Halyard/Mobile/Shared/StreamingSourceChangedEventArgs.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetworkSettingsBase.h>
#include <Halyard/Networking/StreamingSource.h>

#include <mutex>
#include <string>

namespace Halyard::Mobile::Shared {

// What the streamer shares with the headset. The streamer owns these values and keeps no file.
class SharedStreamerSettings : public Networking::NetworkSettingsBase<SharedStreamerSettings> {
    using Base = Networking::NetworkSettingsBase<SharedStreamerSettings>;

public:
    using ChangeEvent = Core::Event<SharedStreamerSettings*, const EventArgs&>;

    Core::Property<bool> HasVR{this, "HasVR", false};
    Core::Property<Networking::StreamingSource> StreamingSource{this, "StreamingSource",
                                                                Networking::StreamingSource::Desktop};
    // A local copy of the streamer's automatic-bitrate choice: notifies locally, never sent.
    Core::Property<bool> AutoAdjustBitrate{this, "AutoAdjustBitrate", false, Core::PropertyOptions::NotSerialized};
    Core::Property<bool> CanSwitchMonitor{this, "CanSwitchMonitor", false};
    Core::Property<bool> CanLaunchSteamVR{this, "CanLaunchSteamVR", true};
    // No event of its own is declared below, so a listener has to watch the general property
    // notification for this name.
    Core::Property<bool> IsUsingOpenVR{this, "IsUsingOpenVR", false};
    Core::Property<bool> AllowMotionExtrapolation{this, "AllowMotionExtrapolation", true};
    Core::Property<std::string> AdapterName{this, "AdapterName", std::string()};  // empty: none
    // The type is written Shared::DownloadState because inside the class the plain name
    // DownloadState means this property.
    Core::Property<Shared::DownloadState> DownloadState{this, "DownloadState", Shared::DownloadState::None};
    Core::Property<float> DownloadProgress{this, "DownloadProgress", 0.0f};

    ChangeEvent HasVRChanged;
    Core::Event<SharedStreamerSettings*, const StreamingSourceChangedEventArgs&> StreamingSourceChanged;
    ChangeEvent CanSwitchMonitorChanged;
    ChangeEvent CanLaunchSteamVRChanged;
    ChangeEvent AllowMotionExtrapolationChanged;
    ChangeEvent AdapterNameChanged;
    ChangeEvent DownloadStateChanged;
    ChangeEvent DownloadProgressChanged;

    Networking::MessageType ReloadMessageType() const override {
        return Networking::MessageType::StreamerSettingsReload;
    }
    Networking::MessageType PropertyChangeMessageType() const override {
        return Networking::MessageType::StreamerSettingsPropertyChange;
    }

    // Overriding one overload would hide the base's others of that name, so the using-declaration
    // below brings them back into scope.
    void OnPropertyChanged(const Core::PropertyChangedEventArgs& args) override;
    using Base::OnPropertyChanged;

    void Initialize() override {}
    void Reload() override {}
    void Save() override {}
    void StartSaveTimer() override {}

private:
    std::mutex _sourceMutex;
    // Starts at Desktop like the StreamingSource property, so the two agree before the first
    // change; alter both defaults together.
    Networking::StreamingSource _previousSource = Networking::StreamingSource::Desktop;
};

}  // namespace Halyard::Mobile::Shared
