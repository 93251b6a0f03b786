// The headset's half of LAN discovery: an RSA key pair of its own, the encrypted request, and the
// reply's session key and computer record.
// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Interfaces/ComputerXml.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Halyard::Testing::HeadsetEmulator {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

// Makes a fresh 1024-bit RSA pair. The modulus size fixes the 128-byte block that Discover cuts
// from a reply, so the two must change together.
Pkey MakeKey() {
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 1024) != 1)
        throw std::runtime_error("RSA key generation failed");
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) != 1) throw std::runtime_error("RSA key generation failed");
    return Pkey(key);
}

// Returns a key number as big-endian bytes without leading zeros, so 65537 becomes 01 00 01.
// OpenSSL allocates the BIGNUM because bn starts as null, and it is freed here.
std::vector<uint8_t> BigNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("RSA parameter missing");
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return bytes;
}

// The requester's public key as the streamer expects it: 243 ASCII bytes for 1024 bits and 65537.
std::string PublicKeyXml(const EVP_PKEY* key) {
    // The 128-byte modulus takes 172 Base64 characters and the 3-byte exponent 4; with 67
    // characters of tags that makes the 243.
    auto modulus = BigNumber(key, OSSL_PKEY_PARAM_RSA_N);
    auto exponent = BigNumber(key, OSSL_PKEY_PARAM_RSA_E);
    return "<RSAKeyValue><Modulus>" + Interfaces::Base64::Encode(modulus) + "</Modulus><Exponent>" +
           Interfaces::Base64::Encode(exponent) + "</Exponent></RSAKeyValue>";
}

std::vector<uint8_t> RsaDecrypt(EVP_PKEY* key, std::span<const uint8_t> cipher) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1)
        throw std::runtime_error("RSA decryption set-up failed");
    size_t length = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher.data(), cipher.size()) != 1)
        throw std::runtime_error("RSA decryption failed");
    std::vector<uint8_t> plain(length);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, cipher.data(), cipher.size()) != 1)
        throw std::runtime_error("RSA decryption failed");
    plain.resize(length);
    return plain;
}

// Owns the descriptor and closes it however the scope is left, including by an exception.
class UdpSocket {
public:
    UdpSocket() : _fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        if (_fd < 0) throw Core::IOException("no UDP socket");
    }
    ~UdpSocket() { ::close(_fd); }
    int Fd() const { return _fd; }

private:
    int _fd;
};

sockaddr_in Address(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        throw Core::ArgumentException("not an IPv4 address: " + host);
    return a;
}

}  // namespace

std::optional<Interfaces::Computer> HeadsetEmulator::Discover(std::chrono::milliseconds timeout) {
    auto key = MakeKey();
    auto xml = PublicKeyXml(key.get());
    std::string payload = xml + _options.AccountId;

    // The request: one chunk of the AES chunk stream under the shared discovery key.
    auto memory = std::make_shared<Core::MemoryStream>();
    {
        auto cipher =
            std::make_shared<Interfaces::AesCryptoProvider>(Networking::ComputerDiscoveryClient::BuiltInDiscoveryKey(),
                                                            Networking::ComputerDiscoveryClient::BuiltInDiscoveryIV());
        Networking::AesStream aes(memory, cipher);
        aes.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    }
    auto request = memory->ToArray();

    UdpSocket socket;
    bool broadcast = !_options.DiscoveryHost.empty();
    auto target = Address(broadcast ? _options.DiscoveryHost : _options.StreamerHost, _options.DiscoveryPort);
    if (broadcast) {
        int on = 1;
        ::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> reply(64 * 1024);
    while (std::chrono::steady_clock::now() < deadline) {
        ::sendto(socket.Fd(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        pollfd p{socket.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        auto n =
            ::recvfrom(socket.Fd(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 128) continue;
        try {
            auto session = RsaDecrypt(key.get(), std::span<const uint8_t>(reply.data(), 128));
            if (session.size() != 48) continue;
            auto provider = std::make_shared<Interfaces::AesCryptoProvider>(
                std::vector<uint8_t>(session.begin(), session.begin() + 32),
                std::vector<uint8_t>(session.begin() + 32, session.end()));
            auto body =
                std::make_shared<Core::MemoryStream>(std::vector<uint8_t>(reply.begin() + 128, reply.begin() + n));
            Networking::AesStream decrypt(body, provider);
            std::string text;
            std::vector<uint8_t> buffer(4096);
            for (;;) {
                auto got = decrypt.Read(buffer);
                if (got == 0) break;
                text.append(reinterpret_cast<const char*>(buffer.data()), got);
                if (text.size() > Interfaces::ComputerXml::MaxInputBytes) break;
            }
            auto computer = Interfaces::ComputerXml::Read(text);
            if (broadcast) {
                char address[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
                _options.StreamerHost = address;
            }
            return computer;
        } catch (const std::exception&) {
            continue;  // not a reply we can read; ask again
        }
    }
    return std::nullopt;
}

// Announces the connection to the streamer, then dials the channels until they connect. It blocks
// the caller and expects a record as returned by Discover, since the identifier, key and IV come
// from it.
void HeadsetEmulator::ConnectLocal(const Interfaces::Computer& computer) {
    // The connection request: the record's connection identifier, in clear.
    UdpSocket socket;
    auto target = Address(_options.StreamerHost, _options.DiscoveryPort);
    std::vector<uint8_t> datagram = computer.ConnectionID;
    datagram.push_back(0);  // platform of the account
    ::sendto(socket.Fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);

    // The record's key and IV serve every attempt, so a retry needs no new discovery.
    auto aes = std::make_shared<Interfaces::AesCryptoProvider>(computer.Key, computer.IV);
    auto streamer = Networking::IPAddress::Parse(_options.StreamerHost);
    // The streamer starts listening once it has handled the request; dial until it answers.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            _session->ConnectLocalAsync(streamer, _options.StreamerPorts, aes).Get();
            return;
        } catch (const std::exception&) {
            // Ends the failed attempt before the next dial, and also before the exception leaves
            // this method.
            _session->Disconnect();
            // Checked only after a failure, so at least one attempt is made. Once 10 seconds have
            // passed, the last attempt's own exception reaches the caller.
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace Halyard::Testing::HeadsetEmulator
