/*
 * Mirrors the headset's choices as named, observable properties, each paired with a change event.
 * The protected virtual methods raise those events with this object as sender.
 * SharedMobileSettings subscribes to the two bitrate limit events and reads the frame rate,
 * quality and slicing choices when asked, so a change here can alter derived values there.
 */
#pragma once
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Mobile/Shared/EventArgs.h>
#include <Halyard/Mobile/Shared/Framerate.h>
#include <Halyard/Mobile/Shared/VRGraphicsQuality.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetworkSettingsBase.h>

namespace Halyard::Mobile::Shared {

// The user's choices on the headset. The headset owns the values; this side mirrors them and
// keeps no file. Every property starts at its type's zero value, which is also its default.
class SharedUserSettings : public Networking::NetworkSettingsBase<SharedUserSettings> {
    using Base = Networking::NetworkSettingsBase<SharedUserSettings>;

public:
    using ChangeEvent = Core::Event<SharedUserSettings*, const EventArgs&>;

    // NotChosen is the zero value; SharedMobileSettings::VRFramerate() turns it into 72.
    Core::Property<Framerate> VRFramerate{this, "VRFramerate", Framerate::NotChosen};
    // The levels are compared as numbers: UseSlicedEncoding tests for 2 or more, so renumbering
    // the enum changes that choice. Shared:: is needed because the plain name means this property
    // here.
    Core::Property<Shared::VRGraphicsQuality> VRGraphicsQuality{this, "VRGraphicsQuality",
                                                                Shared::VRGraphicsQuality::Low};
    // A position between the headset type's lowest and highest desktop bitrate, not a rate in
    // bits: 0 gives the lowest, 1 the highest. For type 259, 0.5 gives 22000000. Values outside 0
    // to 1 extrapolate.
    Core::Property<float> DesktopBitrateLimit{this, "DesktopBitrateLimit", 0.0f};
    // The same kind of position on the VR range: for type 259, 0.5 gives 55000000 before the
    // bandwidth cap.
    Core::Property<float> VRBitrateLimit{this, "VRBitrateLimit", 0.0f};
    Core::Property<float> Gamma{this, "Gamma", 0.0f};
    Core::Property<bool> UseOptimalResolution{this, "UseOptimalResolution", false};
    Core::Property<bool> EmulateGamepad{this, "EmulateGamepad", false};
    Core::Property<bool> MicPassthrough{this, "MicPassthrough", false};
    Core::Property<float> MicVolume{this, "MicVolume", 0.0f};
    // One of three grounds for slicing; false does not turn slicing off when the frame rate or the
    // quality calls for it.
    Core::Property<bool> SlicedEncoding{this, "SlicedEncoding", false};
    Core::Property<bool> IncreaseVideoNominalRange{this, "IncreaseVideoNominalRange", false};

    ChangeEvent VRFramerateChanged;
    ChangeEvent VRGraphicsQualityChanged;
    // SharedMobileSettings derives the desktop bitrate again on this event; the VR event below
    // does the same for the VR bitrate.
    ChangeEvent DesktopBitrateLimitChanged;
    ChangeEvent VRBitrateLimitChanged;
    ChangeEvent GammaChanged;
    ChangeEvent UseOptimalResolutionChanged;
    ChangeEvent EmulateGamepadChanged;
    ChangeEvent MicPassthroughChanged;
    ChangeEvent MicVolumeChanged;
    ChangeEvent SlicedEncodingChanged;
    ChangeEvent IncreaseVideoNominalRangeChanged;

    // Property notification first (and the one-property message), then the property's event.
    Networking::MessageType ReloadMessageType() const override { return Networking::MessageType::UserSettingsReload; }
    Networking::MessageType PropertyChangeMessageType() const override {
        return Networking::MessageType::UserSettingsPropertyChange;
    }

    void OnPropertyChanged(const Core::PropertyChangedEventArgs& args) override;
    using Base::OnPropertyChanged;

    // Mirrored values never touch a file.
    void Initialize() override {}
    void Reload() override {}
    void Save() override {}
    void StartSaveTimer() override {}

protected:
    // An override has to call this version, or raise the event itself, for subscribers to hear of
    // the change. The same holds for the methods below.
    virtual void OnIncreaseVideoNominalRangeChanged(const EventArgs& e) {
        IncreaseVideoNominalRangeChanged.Raise(this, e);
    }
    virtual void OnSlicedEncodingChanged(const EventArgs& e) { SlicedEncodingChanged.Raise(this, e); }
    virtual void OnMicVolumeChanged(const EventArgs& e) { MicVolumeChanged.Raise(this, e); }
    virtual void OnMicPassthroughChanged(const EventArgs& e) { MicPassthroughChanged.Raise(this, e); }
    virtual void OnEmulateGamepadChanged(const EventArgs& e) { EmulateGamepadChanged.Raise(this, e); }
    virtual void OnUseOptimalResolutionChanged(const EventArgs& e) { UseOptimalResolutionChanged.Raise(this, e); }
    virtual void OnGammaChanged(const EventArgs& e) { GammaChanged.Raise(this, e); }
    virtual void OnVRBitrateLimitChanged(const EventArgs& e) { VRBitrateLimitChanged.Raise(this, e); }
    virtual void OnDesktopBitrateLimitChanged(const EventArgs& e) { DesktopBitrateLimitChanged.Raise(this, e); }
    virtual void OnVRGraphicsQualityChanged(const EventArgs& e) { VRGraphicsQualityChanged.Raise(this, e); }
    virtual void OnVRFramerateChanged(const EventArgs& e) { VRFramerateChanged.Raise(this, e); }
};

}  // namespace Halyard::Mobile::Shared
