/*
 * Plays the requester's half of a discovery exchange for tests. An RsaKey makes a fresh key pair,
 * and its public XML goes with an account identifier into DiscoveryRequest, which returns the
 * encrypted datagram for UdpPeer to send. The answer from UdpPeer::Receive goes to OpenReply,
 * which must be given the same RsaKey object, because the private half exists nowhere else.
 * SampleComputer supplies a record with fixed values, apart from its Guid.
 */
#pragma once
// The headset's half of discovery, written from the wire format with OpenSSL directly.
#include <Halyard/Core/Stream.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace HalyardTest {

// Owns the EVP_PKEY from construction to destruction. Copying is deleted because two objects
// holding one pointer would free it twice.
class RsaKey {
public:
    RsaKey() : _key(EVP_RSA_gen(1024)) {
        if (!_key) throw std::runtime_error("RSA key generation failed");
    }
    ~RsaKey() { EVP_PKEY_free(_key); }
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    // RSAKeyValue with Modulus and Exponent in Base64: 243 ASCII bytes for this key size.
    std::string PublicXml() const {
        // The 243 bytes add up as 172 Base64 characters for the 128-byte modulus, 4 for the 3-byte
        // exponent 65537 and 67 for the tags.
        return "<RSAKeyValue><Modulus>" + Param(OSSL_PKEY_PARAM_RSA_N) + "</Modulus><Exponent>" +
               Param(OSSL_PKEY_PARAM_RSA_E) + "</Exponent></RSAKeyValue>";
    }

    std::vector<uint8_t> Decrypt(const uint8_t* data, size_t size) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, _key, nullptr);
        std::vector<uint8_t> out(256);
        // Goes in as the room in the buffer and comes back as the plaintext size, to which the
        // buffer is then cut. OAEP with SHA-1 under a 128-byte key yields at most 86 bytes, so 256
        // is ample.
        size_t length = out.size();
        // The chain stops at the first step that fails, a null context included. The result is
        // kept in a flag so that the context is freed before anything is thrown.
        bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &length, data, size) > 0;
        EVP_PKEY_CTX_free(ctx);
        if (!ok) throw std::runtime_error("RSA decryption failed");
        out.resize(length);
        return out;
    }

private:
    std::string Param(const char* name) const {
        // Starting from null makes OpenSSL allocate the number, so it has to be freed here once
        // its big-endian bytes are copied out.
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(_key, name, &bn);
        std::vector<uint8_t> bytes(size_t(BN_num_bytes(bn)));
        BN_bn2bin(bn, bytes.data());
        BN_free(bn);
        return Halyard::Interfaces::Base64::Encode(bytes);
    }
    EVP_PKEY* _key;
};

// A discovery request: key text and account identifier as two chunks under the discovery key.
inline std::vector<uint8_t> DiscoveryRequest(
    const std::string& keyXml, const std::string& account,
    const std::vector<uint8_t>& key = Halyard::Networking::ComputerDiscoveryClient::BuiltInDiscoveryKey(),
    const std::vector<uint8_t>& iv = Halyard::Networking::ComputerDiscoveryClient::BuiltInDiscoveryIV()) {
    // Held by a shared pointer so that the ciphertext can still be read here after the stream has
    // written to it.
    auto memory = std::make_shared<Halyard::Core::MemoryStream>();
    auto provider = std::make_shared<Halyard::Interfaces::AesCryptoProvider>(key, iv);
    Halyard::Networking::AesStream stream(memory, provider);
    // Each Write makes one chunk, so the key text and the account must stay two calls in this
    // order; joined into one, they would reach the listener as a single chunk.
    stream.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(keyXml.data()), keyXml.size()));
    stream.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(account.data()), account.size()));
    return memory->Data();
}

// Decrypts a reply with the requester's key: the record's XML text.
inline std::string OpenReply(const RsaKey& rsa, const std::vector<uint8_t>& reply) {
    // A reply starts with one RSA block, 1024 / 8 = 128 bytes for this key size, and the AES
    // stream takes up the rest.
    if (reply.size() < 128) throw std::runtime_error("short reply");
    auto session = rsa.Decrypt(reply.data(), 128);
    // The RSA block carries a 32-byte AES key followed by a 16-byte IV, which are split apart just
    // below.
    if (session.size() != 48) throw std::runtime_error("session key is not 48 bytes");
    auto provider = std::make_shared<Halyard::Interfaces::AesCryptoProvider>(
        std::vector<uint8_t>(session.begin(), session.begin() + 32),
        std::vector<uint8_t>(session.begin() + 32, session.end()));
    auto body = std::make_shared<Halyard::Core::MemoryStream>(std::vector<uint8_t>(reply.begin() + 128, reply.end()));
    Halyard::Networking::AesStream stream(body, provider);
    std::string text;
    // The buffer size does not limit the reply: a longer chunk is handed out over several reads,
    // and the loop goes on until a read gives 0.
    uint8_t buffer[4096];
    while (size_t n = stream.Read(buffer)) text.append(reinterpret_cast<char*>(buffer), n);
    return text;
}

// A UDP socket on 127.0.0.1 that sends to the listener and waits for an answer.
class UdpPeer {
public:
    // The socket is not bound here. The system picks its port at the first send, and that is the
    // port an answer comes back to, so Receive is of use only after Send.
    UdpPeer() : _fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~UdpPeer() { ::close(_fd); }
    void Send(int port, const std::vector<uint8_t>& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::sendto(_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Gives nullopt on a timeout or a socket error. An empty datagram is an answer too and comes
    // back as an empty vector.
    std::optional<std::vector<uint8_t>> Receive(int timeoutMs) const {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        // Larger than any UDP payload over IPv4 (65507 bytes), so recv cannot cut a datagram
        // short.
        std::vector<uint8_t> buffer(65536);
        ssize_t n = ::recv(_fd, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(size_t(n));
        return buffer;
    }

private:
    int _fd;
};

// The Guid is new on each call, so a test that compares records has to keep the object it sent
// rather than build a second one.
inline Halyard::Interfaces::Computer SampleComputer(bool encryptLocalTraffic) {
    Halyard::Interfaces::Computer c(
        std::string("computer-id"), std::string("Studio"), std::nullopt, Halyard::Interfaces::OS::MacOS, {},
        Halyard::Interfaces::Guid::NewGuid(), {Halyard::Interfaces::NetworkAdapter("192.168.1.20", false, true)}, false,
        encryptLocalTraffic, std::vector<uint8_t>(16, 0x42), std::vector<uint8_t>(32, 0x24));
    return c;
}

}  // namespace HalyardTest
