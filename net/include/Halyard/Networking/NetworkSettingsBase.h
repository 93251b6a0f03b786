#pragma once
// A settings object kept equal to the same object on the headset over the messaging channel.
// The server role owns the values (and its file, when the class keeps one) and sends the whole
// object on every connection; the client role mirrors them and returns to its declared defaults
// when the connection ends. Messages from the peer are applied without being echoed back.
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Json.h>
#include <Halyard/Core/JsonHelper.h>
#include <Halyard/Core/SerializedSettingsBase.h>
#include <Halyard/Networking/ConnectionStatus.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Halyard::Networking {

template <class T>
class NetworkSettingsBase : public Core::SerializedSettingsBase<T> {
    using Base = Core::SerializedSettingsBase<T>;

public:
    // Read with the compact settings, it brings every property back to its declared default.
    static constexpr const char* ResetText = "{}";

    virtual MessageType ReloadMessageType() const = 0;
    virtual MessageType PropertyChangeMessageType() const = 0;

    // Owns the values: loads them (Initialize), then sends the whole object whenever the peer connects.
    void InitializeAsServer(std::shared_ptr<NetMessagingClient> client) {
        Attach(std::move(client));
        _isServer = true;
        this->Initialize();
        SetIsInitialized(true);
    }

    // Mirrors the peer: not initialised until its whole object arrives.
    void InitializeAsClient(std::shared_ptr<NetMessagingClient> client) { Attach(std::move(client)); }

    bool IsInitialized() const { return _isInitialized.load(); }
    bool IsServer() const { return _isServer.load(); }

    using Base::OnPropertyChanged;
    // The notification first (for the server role this restarts the save countdown), then the
    // one-property message unless the change came from the peer.
    void OnPropertyChanged(const Core::PropertyChangedEventArgs& args) override {
        Base::OnPropertyChanged(args);
        if (!IsInitialized() || _applying.load()) return;
        auto client = Client();
        if (!client || !client->Connected()) return;
        Core::IProperty* property = this->FindProperty(args.PropertyName);
        if (!property || !property->IsSerialized()) return;
        Core::JsonValue object = Core::JsonValue::object();
        object[property->Name()] = property->ToJson();
        Send(PropertyChangeMessageType(), Core::JsonSerializer::Dump(object, Core::JsonFormatting::None), *client);
    }

    // The whole object; dropped when the channel is down.
    void SendSettingsReload() {
        auto client = Client();
        if (!client) return;
        Send(ReloadMessageType(), Core::JsonHelper::SerializerObject(*this), *client);
    }

    void StartSaveTimer() override {
        if (IsServer()) Base::StartSaveTimer();
    }
    void Reload() override {
        if (IsServer()) Base::Reload();
    }
    const Core::JsonSerializerSettings& GetSerializerSettings() const override {
        return Core::Json::CompactSerializerSettings();
    }

protected:
    void OnStatusChanged(NetClient& client) {
        ConnectionStatus status = client.Status();
        if (IsServer()) {
            if (status == ConnectionStatus::ConnectedToPeer) SendSettingsReload();
            return;
        }
        // Only the first disconnection after initialisation resets the mirror.
        if (status != ConnectionStatus::Disconnected) return;
        bool expected = true;
        if (!_isInitialized.compare_exchange_strong(expected, false)) return;
        this->OnPropertyChanged(std::string("IsInitialized"));
        Applying applying(_applying);
        Core::JsonHelper::PopulateObject(std::string_view(ResetText), *this);
    }

    // Failures (bad JSON, values that do not fit) leave the handler: the messaging channel then
    // disconnects.
    void OnMessage(NetMessagingClient&, NetMessage& message) {
        if (message.Type() == ReloadMessageType()) {
            {
                Applying applying(_applying);
                Core::JsonHelper::PopulateObject(message.TextReader(), *this);
            }
            SetIsInitialized(true);
        } else if (message.Type() == PropertyChangeMessageType()) {
            Applying applying(_applying);
            Core::JsonHelper::PopulateMember(message.TextReader(), *this);
        }
    }

    void SetIsInitialized(bool value) {
        if (_isInitialized.exchange(value) != value) this->OnPropertyChanged(std::string("IsInitialized"));
    }

private:
    // Set while a peer's values are applied; belongs to the object, not to a thread.
    class Applying {
    public:
        explicit Applying(std::atomic<bool>& flag) : _flag(flag) { _flag = true; }
        ~Applying() { _flag = false; }
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;

    private:
        std::atomic<bool>& _flag;
    };

    void Attach(std::shared_ptr<NetMessagingClient> client) {
        std::lock_guard lock(_clientMutex);
        _statusSubscription.Dispose();
        _messageSubscription.Dispose();
        _client = std::move(client);
        if (!_client) return;
        _statusSubscription = _client->StatusChanged.Subscribe([this](NetClient& c) { OnStatusChanged(c); });
        _messageSubscription =
            _client->Message.Subscribe([this](NetMessagingClient& c, NetMessage& m) { OnMessage(c, m); });
    }

    std::shared_ptr<NetMessagingClient> Client() const {
        std::lock_guard lock(_clientMutex);
        return _client;
    }

    static void Send(MessageType type, const std::string& json, NetClient& client) {
        // Sized to the text, so a large object travels in a private message instead of failing.
        auto message = NetMessage::CreateOutgoing(type, static_cast<int32_t>(json.size()));
        message->Writer().Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
        NetMessage::SendTo(std::move(message), client);
    }

    mutable std::mutex _clientMutex;
    std::shared_ptr<NetMessagingClient> _client;
    Core::Subscription _statusSubscription;
    Core::Subscription _messageSubscription;
    std::atomic<bool> _isInitialized{false};
    std::atomic<bool> _isServer{false};
    std::atomic<bool> _applying{false};
};

}  // namespace Halyard::Networking
