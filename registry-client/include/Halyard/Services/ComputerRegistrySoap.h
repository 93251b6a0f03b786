#pragma once
#include <Halyard/Interfaces/IComputerRegistry.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Halyard::Services {

// The registry service's SOAP 1.1 messages: names, actions, envelopes written and read.
struct ComputerRegistrySoap {
    static constexpr const char* EnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
    static constexpr const char* ContractNamespace = "http://services.halyard.app/registry/2024/06";
    static constexpr const char* RecordsNamespace = "http://schemas.datacontract.org/2004/07/Halyard.Interfaces";
    static constexpr const char* ArraysNamespace = "http://schemas.microsoft.com/2003/10/Serialization/Arrays";
    static constexpr const char* SystemNamespace = "http://schemas.datacontract.org/2004/07/System";
    static constexpr const char* InstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
    static constexpr const char* RegisterAction =
        "http://services.halyard.app/registry/2024/06/IComputerRegistry/Register";
    static constexpr const char* UnregisterAction =
        "http://services.halyard.app/registry/2024/06/IComputerRegistry/Unregister";
    static constexpr const char* DefaultAddress = "https://registry.halyard.app/ComputerRegistry.svc";
    // Connection identifiers longer than this are not a plausible reply.
    static constexpr std::size_t MaxConnectionIdBytes = 1024;

    static std::string BuildRegisterRequest(const std::vector<Interfaces::PlatformAccessToken>& tokens,
                                            const std::string& computerId, const std::string& computerName,
                                            const std::string& description, Interfaces::OS os,
                                            const Interfaces::Version& version,
                                            const std::vector<Interfaces::NetworkAdapter>& privateAdapters,
                                            bool allowRemoteConnections, bool flag);
    static std::string BuildUnregisterRequest(const std::vector<std::uint8_t>& connectionId);

    // Throw FaultException for a SOAP fault and CommunicationException for anything that is not
    // a usable reply: not XML, not an envelope, a nil or missing result, a token without a
    // connection identifier, a key that is not 16, 24 or 32 bytes or an IV that is not 16 bytes.
    static std::shared_ptr<Interfaces::RegistrationToken> ParseRegisterResponse(std::string_view body);
    static void ParseUnregisterResponse(std::string_view body);
    // The fault inside an envelope, if the body is one (used for non-success HTTP statuses).
    static void ThrowIfFault(std::string_view body);
};

}  // namespace Halyard::Services
