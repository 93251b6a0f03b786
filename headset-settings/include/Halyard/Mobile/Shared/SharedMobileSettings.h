#pragma once
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Kestrel/Slim/HmdType.h>
#include <Halyard/Mobile/Shared/DerivedProperty.h>
#include <Halyard/Mobile/Shared/EventArgs.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetworkSettingsBase.h>

#include <memory>
#include <mutex>
#include <string>

namespace Halyard::Mobile::Shared {

class SharedUserSettings;

// What the headset reports about itself, and the bitrates derived from it and the user's limits.
// The headset owns the values; this side mirrors them and keeps no file.
class SharedMobileSettings : public Networking::NetworkSettingsBase<SharedMobileSettings> {
    using Base = Networking::NetworkSettingsBase<SharedMobileSettings>;

public:
    using ChangeEvent = Core::Event<SharedMobileSettings*, const EventArgs&>;

    static constexpr std::int32_t MinimumBandwidth = 1000000;

    Core::Property<Kestrel::Slim::HmdType> HmdType{this, "HmdType", Kestrel::Slim::HmdTypeNotReported};
    Core::Property<float> IPD{this, "IPD", 0.0635f};
    Core::Property<float> HorizontalFovTan{this, "HorizontalFovTan", 1.0f};
    Core::Property<float> VerticalFovTan{this, "VerticalFovTan", 1.0f};
    Core::Property<bool> LeftHanded{this, "LeftHanded", false};
    Core::Property<std::int32_t> MeasuredBandwidth{this, "MeasuredBandwidth", 0};
    Core::Property<bool> IsVideoPaused{this, "IsVideoPaused", false};
    Core::Property<bool> UseSpacewarp{this, "UseSpacewarp", false};
    Core::Property<bool> UseFrameMetadataV2{this, "UseFrameMetadataV2", false};
    Core::Property<std::int32_t> DesktopFramerate{this, "DesktopFramerate", 60};
    Core::Property<std::string> VideosFolderPath{this, "VideosFolderPath", std::string()};
    DerivedInt32Property DesktopBitrate{this, "DesktopBitrate"};
    DerivedInt32Property VRBitrate{this, "VRBitrate"};

    ChangeEvent HmdTypeChanged;
    ChangeEvent IPDChanged;
    ChangeEvent LeftHandedChanged;
    ChangeEvent MeasuredBandwidthChanged;
    ChangeEvent IsVideoPausedChanged;
    ChangeEvent UseSpacewarpChanged;
    ChangeEvent DesktopFramerateChanged;

    // The user's VR frame rate, or 72 when none was chosen.
    std::int32_t VRFramerate() const;
    bool UseSlicedEncoding() const;

    void GetOptimalDesktopResolution(int& width, int& height) const;
    void GetMaxDesktopResolution(int& width, int& height) const;
    void GetMaxVideoResolution(int frameRate, int& width, int& height) const;

    // Completes (never on the reporting thread) with the next reported bandwidth of at least 1;
    // cancelled when the headset reports 0 first.
    Core::Task<std::int32_t> GetMeasuredBandwidthAsync() const;

    void UpdateDesktopBitrate();
    void UpdateVRBitrate();

    Networking::MessageType ReloadMessageType() const override { return Networking::MessageType::MobileSettingsReload; }
    Networking::MessageType PropertyChangeMessageType() const override {
        return Networking::MessageType::MobileSettingsPropertyChange;
    }

    void OnPropertyChanged(const Core::PropertyChangedEventArgs& args) override;
    using Base::OnPropertyChanged;

    // Creates the pending measurement and follows the user's two bitrate limits.
    void Initialize() override;
    void Reload() override {}
    void Save() override {}
    void StartSaveTimer() override {}

private:
    void OnMeasuredBandwidthReported(std::int32_t value);

    mutable std::mutex _pendingMutex;
    std::shared_ptr<Core::TaskCompletionSource<std::int32_t>> _pending =
        std::make_shared<Core::TaskCompletionSource<std::int32_t>>();
    Core::Subscription _desktopLimitSubscription;
    Core::Subscription _vrLimitSubscription;
};

}  // namespace Halyard::Mobile::Shared
