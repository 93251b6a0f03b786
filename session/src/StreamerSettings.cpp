#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Extensions/ProtectDataExtensions.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace Halyard::Streamer::Common::Settings {

using Extensions::ProtectDataExtensions;

const std::string StreamerSettings::OculusIDKeyName = "Halyard.OculusID";
const std::string StreamerSettings::ComputerIDKeyName = "Halyard.ComputerID";
const std::string StreamerSettings::FileName = "StreamerSettings.json";

namespace {
bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}
std::vector<uint8_t> Entropy() {
    auto security = AppServices::SecurityHelper;
    if (!security) throw Core::InvalidOperationException("no security service is registered");
    return security->Entropy();
}

// The stored text decoded, or the built-in bytes when it is not Base64 of `size` bytes. The
// message names the setting only: the value is a key.
std::vector<uint8_t> DecodeOrDefault(const std::string& text, size_t size, const std::vector<uint8_t>& builtIn,
                                     const char* name) {
    auto bytes = Interfaces::Base64::Decode(text);
    if (bytes && bytes->size() == size) return std::move(*bytes);
    LogFor<StreamerSettings>()->Error(
        fmt::format("The setting {} is not Base64 of {} bytes; the default is used", name, size));
    return builtIn;
}
}  // namespace

std::string StreamerSettings::DefaultDiscoveryKey() {
    return Interfaces::Base64::Encode(Networking::ComputerDiscoveryClient::BuiltInDiscoveryKey());
}

std::string StreamerSettings::DefaultDiscoveryIV() {
    return Interfaces::Base64::Encode(Networking::ComputerDiscoveryClient::BuiltInDiscoveryIV());
}

std::vector<uint8_t> StreamerSettings::DiscoveryKeyBytes() const {
    return DecodeOrDefault(DiscoveryKey.Get(), 32, Networking::ComputerDiscoveryClient::BuiltInDiscoveryKey(),
                           "DiscoveryKey");
}

std::vector<uint8_t> StreamerSettings::DiscoveryIVBytes() const {
    return DecodeOrDefault(DiscoveryIV.Get(), 16, Networking::ComputerDiscoveryClient::BuiltInDiscoveryIV(),
                           "DiscoveryIV");
}

StreamerSettings::StreamerSettings() {
    // Runs before the owner's property change, so the handle is current when listeners hear of it.
    _oculusIdChanged = OculusID.Changed.Subscribe([this] { ProtectOculusID(); });
}

void StreamerSettings::ProtectOculusID() {
    try {
        ProtectedOculusID.Set(ProtectDataExtensions::ProtectData(OculusID.Get(), OculusIDKeyName, Entropy()));
    } catch (const std::exception& e) {
        // A handle to an older identifier must not outlive this change.
        LogFor<StreamerSettings>()->Error(e, "Could not store the account identifier in the secret store");
        ProtectedOculusID.Set("");
    }
}

std::string StreamerSettings::GetFileName() {
    // The shared folder of other platforms does not exist here; the per-user folder (or the one a
    // test or program chose) holds the file under its fixed name.
    auto defaultName = std::filesystem::path(Core::JsonSettingsBase<StreamerSettings>::GetFileName());
    return (defaultName.parent_path() / FileName).string();
}

void StreamerSettings::Initialize() {
    Core::SerializedSettingsBase<StreamerSettings>::Initialize();
    auto log = LogFor<StreamerSettings>();
    try {
        auto security = AppServices::SecurityHelper;
        if (!security) throw Core::InvalidOperationException("no security service is registered");
        auto entropy = security->Entropy();
        auto computerId = security->ComputerID();

        std::optional<std::string> storedComputer;
        auto protectedComputer = ProtectedComputerID.Get();
        if (!IsBlank(protectedComputer))
            storedComputer = ProtectDataExtensions::UnprotectData(protectedComputer, entropy);

        auto protectedOculus = ProtectedOculusID.Get();
        if (storedComputer && *storedComputer == computerId && !IsBlank(protectedOculus)) {
            OculusID.SetSilently(ProtectDataExtensions::UnprotectData(protectedOculus, entropy).value_or(""));
            return;
        }
        if (storedComputer && *storedComputer == computerId) return;  // bound, no account stored

        // First start, or a file from another computer: bind it here and drop the account.
        ProtectedComputerID.SetSilently(ProtectDataExtensions::ProtectData(computerId, ComputerIDKeyName, entropy));
        ProtectedOculusID.SetSilently("");
        Save();
    } catch (const std::exception& e) {
        // A locked or absent secret store is not a missing item: keep the file and its handles as
        // they are and run without an account.
        _secretStoreUnavailable = true;
        OculusID.SetSilently("");
        log->Error(e, "The secret store could not be read; running without an account");
    }
}

void StreamerSettings::OnPropertyChanged(const Core::PropertyChangedEventArgs& args) {
    Core::SerializedSettingsBase<StreamerSettings>::OnPropertyChanged(args);
    const auto& name = args.PropertyName;
    if (name == "AllowRemoteConnections") OnAllowRemoteConnectionsChanged();
    else if (name == "AutoAdjustBitrate") OnAutoAdjustBitrateChanged();
    else if (name == "PreferredCodec") OnPreferredCodechanged();
    else if (name == "UseTouchInput") OnUseTouchInputChanged();
    else if (name == "MuteSpeakers") OnMuteSpeakersChanged();
    else if (name == "UseVirtualAudioDriver") OnUseVirtualAudioDriverChanged();
    else if (name == "StreamAudio") OnStreamAudioChanged();
}

void StreamerSettings::IncrementServerRotation() {
    // A hand-edited file may hold any number; the rotation stays within 0..5.
    auto current = ((ServerRotation.Get() % 6) + 6) % 6;
    ServerRotation.Set((current + 1) % 6);
    Core::Forget(Core::Task<>::Run([] { StreamerSettings::Default().Save(); }));
}

}  // namespace Halyard::Streamer::Common::Settings
