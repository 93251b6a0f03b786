#pragma once
#include <chrono>
#include <string>

namespace Halyard::Services {

// SOAP 1.1 over HTTPS with no client credential. Server certificates are always validated;
// CaFile only chooses which authorities are trusted (empty: the system's store).
struct HttpBinding {
    std::chrono::milliseconds SendTimeout{20000};
    std::chrono::milliseconds ReceiveTimeout{std::chrono::minutes(10)};
    std::string CaFile;
    // Replies larger than this are refused instead of buffered.
    std::size_t MaxReceivedMessageSize = 1 << 20;

    // The shared binding, made on first use.
    static const HttpBinding& Default();
};

}  // namespace Halyard::Services
