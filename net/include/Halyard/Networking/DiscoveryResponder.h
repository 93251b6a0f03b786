#pragma once
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Networking/ConnectionRequestEventArgs.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace Halyard::Networking {

// What one listener answers: the per-listener reply body and session key, and the handling of a
// single datagram. Socket-free so that it can be tested and fuzzed on its own.
class DiscoveryResponder {
public:
    static constexpr size_t KeyTextLength = 243;
    static constexpr size_t MaxAccountIdLength = 243;
    static constexpr size_t ConnectionIdLength = 16;
    static constexpr size_t MinDiscoveryRequestLength = 244;
    // Chunks of a discovery request hold at most the key text and the account identifier.
    static constexpr size_t MaxRequestChunkLength = 4096;

    struct Outcome {
        enum class Kind { Ignored, ConnectionRequest, DiscoveryReply };
        Kind Result = Kind::Ignored;
        ConnectionRequestEventArgs Request;  // for ConnectionRequest
        std::vector<uint8_t> Reply;          // for DiscoveryReply
    };

    DiscoveryResponder(std::set<std::string> linkedAccounts, const Interfaces::Computer& computer,
                       std::shared_ptr<const Interfaces::AesCryptoProvider> discoveryCipher);

    // Anything malformed, cut short or foreign is Ignored (the chunk stream's invalid-data and
    // end-of-stream failures included). Any other failure is a fault of ours, not of the datagram:
    // it is thrown, so the listener drops the datagram with a warning and a fuzzer sees it.
    Outcome Handle(std::span<const uint8_t> datagram) const;

    const std::vector<uint8_t>& ReplyBody() const { return _replyBody; }

    // The Computer record as XML in an AES chunk stream under a fresh random key and IV; keyAndIv
    // receives the key (32 bytes) followed by the IV (16).
    static std::vector<uint8_t> CreateComputerMessage(const Interfaces::Computer& computer,
                                                      std::array<uint8_t, 48>& keyAndIv);

    // RSA-OAEP (SHA-1) encryption of data with a public key in XML key-value form; none for a
    // key that is not a well-formed 1024-bit RSA public key.
    static std::optional<std::vector<uint8_t>> EncryptWithXmlKey(const std::string& keyXml,
                                                                 std::span<const uint8_t> data);

private:
    Outcome HandleDiscovery(std::span<const uint8_t> datagram) const;

    std::set<std::string> _linkedAccounts;
    std::vector<uint8_t> _connectionId;
    bool _encryptLocalTraffic;
    std::shared_ptr<const Interfaces::AesCryptoProvider> _discoveryCipher;
    std::array<uint8_t, 48> _sessionKeyAndIv{};
    std::vector<uint8_t> _replyBody;
};

}  // namespace Halyard::Networking
