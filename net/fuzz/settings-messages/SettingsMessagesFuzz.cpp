// A settings message from the peer applied to a synchronised settings object. First byte: bit 0
// picks the whole-object or the one-property message; the rest is the payload. Bad JSON and values
// that do not fit end in InvalidDataException (the handler then disconnects the channel); any other
// exception escapes the target and is a finding.
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/NetworkSettingsBase.h>

#include <cmath>
#include <cstdint>
#include <string>

using namespace Halyard;
using namespace Halyard::Networking;

namespace {

enum class Quality : int32_t { Low = 0, Medium = 1, High = 2 };

// Both storage hooks are empty, so applying a message changes only the object in memory.
class FuzzSettings : public NetworkSettingsBase<FuzzSettings> {
public:
    Core::Property<int32_t> Count{this, "Count", 3};
    Core::Property<float> Gamma{this, "Gamma", 1.0f};
    Core::Property<double> Ratio{this, "Ratio", 0.5};
    Core::Property<bool> Enabled{this, "Enabled", false};
    Core::Property<std::string> Name{this, "Name", "x"};
    Core::Property<Quality> Level{this, "Level", Quality::Medium};

    MessageType ReloadMessageType() const override { return MessageType::UserSettingsReload; }
    MessageType PropertyChangeMessageType() const override { return MessageType::UserSettingsPropertyChange; }
    void Initialize() override {}
    void Save() override {}
    using NetworkSettingsBase::OnMessage;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* client = new NetMessagingClient(IPEndPoint(IPAddress::Any(), 0));
    static auto* settings = new FuzzSettings();
    if (size == 0 || size > 100000) return 0;
    auto type = (data[0] & 1) ? MessageType::UserSettingsPropertyChange : MessageType::UserSettingsReload;
    auto message = NetMessage::CreateOutgoing(type, static_cast<int32_t>(size - 1));
    message->Writer().Write(std::span<const uint8_t>(data + 1, size - 1));
    message->SetPosition(NetMessage::HeaderSize);
    try {
        settings->OnMessage(*client, *message);
    } catch (const Core::InvalidDataException&) {
    }
    // Whatever arrived, the object serialises again.
    std::string text = Core::JsonHelper::SerializerObject(*settings);
    (void)text;
    return 0;
}
