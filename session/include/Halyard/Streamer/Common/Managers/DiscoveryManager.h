#pragma once
// Makes the streamer findable on the local network for one account: fresh encryption and a fresh
// computer record at every registration, the discovery listener, and the local route on request.
#include <cstdint>
#include <memory>
#include <string>

#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Interfaces/OS.h>

namespace Halyard::Streamer::Common::Managers {

class DiscoveryManager {
public:
    DiscoveryManager() = delete;

    // The UDP port of the listener (38850); tests choose their own before the first registration.
    static void SetPort(int port);
    static int Port();

    // New key, IV and record, and a new listener in place of the old one. Fails when the listener
    // cannot bind its port (the record and key are replaced all the same).
    static void RegisterComputer(const std::string& name, const std::string& description, Interfaces::OS os,
                                 const std::string& accountId);
    static void UnregisterComputer();
    // Every registration gets the next number. Stops the listener only when the registration that
    // started it is the numbered one or an earlier one: a peer attempt that ends late must not
    // stop the listener of a registration made after it began.
    static uint64_t Generation();
    static void UnregisterComputer(uint64_t upToGeneration);

    // For tests and diagnostics: whether a listener runs, and the record it hands out.
    static bool IsListening();
    static std::shared_ptr<const Interfaces::Computer> CurrentRecord();
    static std::shared_ptr<Interfaces::AesCryptoProvider> DiscoveryCrypto();
    static bool Connecting();
};

}  // namespace Halyard::Streamer::Common::Managers
