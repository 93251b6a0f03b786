#pragma once
// A small synchronised settings class for the tests; it keeps no file.
#include <Halyard/Core/Property.h>
#include <Halyard/Networking/NetworkSettingsBase.h>

#include <string>

namespace HalyardTest {

class SyncSettings : public Halyard::Networking::NetworkSettingsBase<SyncSettings> {
public:
    Halyard::Core::Property<int32_t> Volume{this, "Volume", 5};
    Halyard::Core::Property<std::string> Label{this, "Label", "a"};
    Halyard::Core::Property<bool> Flag{this, "Flag", false};

    Halyard::Networking::MessageType ReloadMessageType() const override {
        return Halyard::Networking::MessageType::StreamerSettingsReload;
    }
    Halyard::Networking::MessageType PropertyChangeMessageType() const override {
        return Halyard::Networking::MessageType::StreamerSettingsPropertyChange;
    }
    void Initialize() override {}
    void Save() override {}

    // The handlers, for a fuzz driver that applies messages without a connection.
    using NetworkSettingsBase::OnMessage;
};

}  // namespace HalyardTest
