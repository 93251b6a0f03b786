/*
 * Passes a change of a user setting to the base class first and then to the hook that raises its
 * typed event, so general listeners hear of it before the specific ones. The name decides the
 * hook, and a name that matches none gets only the base notification. These strings must stay
 * equal to the names given to the properties in the header.
 */
#include <Halyard/Mobile/Shared/SharedUserSettings.h>

#include <string_view>

namespace Halyard::Mobile::Shared {

void SharedUserSettings::OnPropertyChanged(const Core::PropertyChangedEventArgs& args) {
    Base::OnPropertyChanged(args);
    const std::string_view name = args.PropertyName;
    const auto& e = EventArgs::Empty();
    if (name == "VRFramerate") OnVRFramerateChanged(e);
    else if (name == "VRGraphicsQuality") OnVRGraphicsQualityChanged(e);
    else if (name == "DesktopBitrateLimit") OnDesktopBitrateLimitChanged(e);
    else if (name == "VRBitrateLimit") OnVRBitrateLimitChanged(e);
    else if (name == "Gamma") OnGammaChanged(e);
    else if (name == "UseOptimalResolution") OnUseOptimalResolutionChanged(e);
    else if (name == "EmulateGamepad") OnEmulateGamepadChanged(e);
    else if (name == "MicPassthrough") OnMicPassthroughChanged(e);
    else if (name == "MicVolume") OnMicVolumeChanged(e);
    else if (name == "SlicedEncoding") OnSlicedEncodingChanged(e);
    else if (name == "IncreaseVideoNominalRange") OnIncreaseVideoNominalRangeChanged(e);
}

}  // namespace Halyard::Mobile::Shared
