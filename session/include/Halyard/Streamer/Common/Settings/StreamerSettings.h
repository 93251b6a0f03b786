#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <Halyard/Core/Event.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Core/SerializedSettingsBase.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Settings {

// The user's persisted choices and the server rotation. The account identifier never reaches the
// file: the file holds only the secret store's handles, bound to this computer.
class StreamerSettings : public Core::SerializedSettingsBase<StreamerSettings> {
public:
    // Fixed key names in the secret store.
    static const std::string OculusIDKeyName;
    static const std::string ComputerIDKeyName;
    static const std::string FileName;

    Core::Property<int32_t> ServerRotation{this, "ServerRotation", 0};
    Core::Property<std::string> ProtectedComputerID{this, "ProtectedComputerID", ""};
    // Empty means no account: no registration, no discovery, no reconnection. Setting it stores the
    // value in the secret store and its handle in ProtectedOculusID.
    Core::Property<std::string> OculusID{this, "OculusID", "", Core::PropertyOptions::NotSerialized};
    Core::Property<std::string> ProtectedOculusID{this, "ProtectedOculusID", ""};
    Core::Property<bool> AllowRemoteConnections{this, "AllowRemoteConnections", true};
    Core::Property<bool> AutoAdjustBitrate{this, "AutoAdjustBitrate", true};
    Core::Property<bool> StartWithWindows{this, "StartWithWindows", false};
    Core::Property<bool> StartMinimizedInTray{this, "StartMinimizedInTray", false};
    Core::Property<bool> StreamAudio{this, "StreamAudio", true};
    Core::Property<bool> UseVirtualAudioDriver{this, "UseVirtualAudioDriver", false};
    Core::Property<bool> MuteSpeakers{this, "MuteSpeakers", false};
    Core::Property<bool> UseTouchInput{this, "UseTouchInput", true};
    Core::Property<bool> LockComputer{this, "LockComputer", false};
    Core::Property<std::string> MonitorName{this, "MonitorName", ""};
    // Automatic (0) means AppServices::PreferredCodec.
    Core::Property<Helpers::VideoCodec> PreferredCodec{this, "PreferredCodec", static_cast<Helpers::VideoCodec>(0)};
    // The LAN discovery key (32 bytes) and IV (16 bytes) every headset shares, as Base64. The
    // defaults are the values headsets ship with; a deployment may set its own. Never log them.
    Core::Property<std::string> DiscoveryKey{this, "DiscoveryKey", DefaultDiscoveryKey()};
    Core::Property<std::string> DiscoveryIV{this, "DiscoveryIV", DefaultDiscoveryIV()};

    // Raised after the property change of the property they are named after.
    Core::Event<> AutoAdjustBitrateChanged;
    Core::Event<> AllowRemoteConnectionsChanged;
    Core::Event<> PreferredCodecChanged;
    Core::Event<> UseTouchInputChanged;
    Core::Event<> MuteSpeakersChanged;
    Core::Event<> UseVirtualAudioDriverChanged;
    Core::Event<> StreamAudioChanged;

    static std::string DefaultDiscoveryKey();
    static std::string DefaultDiscoveryIV();
    // The decoded discovery key and IV. A value that is not Base64 of the right length is refused
    // with an error in the log, and the default is used instead.
    std::vector<uint8_t> DiscoveryKeyBytes() const;
    std::vector<uint8_t> DiscoveryIVBytes() const;

    // Advances the rotation (0..5) and saves at once.
    void IncrementServerRotation();

    // True when the secret store could not be read at start-up: the run goes on without an account
    // and the file's handles are left as they were.
    bool SecretStoreUnavailable() const { return _secretStoreUnavailable; }

    void Initialize() override;
    std::string GetFileName() override;
    using Core::BindableBase::OnPropertyChanged;
    void OnPropertyChanged(const Core::PropertyChangedEventArgs& args) override;

protected:
    virtual void OnAutoAdjustBitrateChanged() { AutoAdjustBitrateChanged.Raise(); }
    virtual void OnAllowRemoteConnectionsChanged() { AllowRemoteConnectionsChanged.Raise(); }
    virtual void OnPreferredCodechanged() { PreferredCodecChanged.Raise(); }
    virtual void OnUseTouchInputChanged() { UseTouchInputChanged.Raise(); }
    virtual void OnMuteSpeakersChanged() { MuteSpeakersChanged.Raise(); }
    virtual void OnUseVirtualAudioDriverChanged() { UseVirtualAudioDriverChanged.Raise(); }
    virtual void OnStreamAudioChanged() { StreamAudioChanged.Raise(); }

private:
    friend class Core::SettingsBase<StreamerSettings>;
    StreamerSettings();
    void ProtectOculusID();

    bool _secretStoreUnavailable = false;
    Core::Subscription _oculusIdChanged;
};

}  // namespace Halyard::Streamer::Common::Settings
