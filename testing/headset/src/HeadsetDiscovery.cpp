/*
 * Finds a streamer for an account over UDP and learns how to connect to it. The constructor makes
 * an RSA key pair whose public half goes out, followed by the account, in a request encrypted
 * under the discovery key. The answer starts with a session key encrypted to that public half, and
 * the computer record behind it is encrypted with the session key. Discover runs this exchange
 * through BuildRequest, SessionKeyOf and ReadReply, while SendConnectionRequest stands apart and
 * uses no key.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Interfaces/ComputerXml.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/Socket.h>
#include <Halyard/Networking/SocketException.h>
#include <Halyard/Testing/Headset/HeadsetDiscovery.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cerrno>

namespace Halyard::Testing::Headset {

using namespace Halyard::Networking;
using Core::InvalidDataException;

// Owns the OpenSSL key, so it is released both when the constructor throws and when the object is
// destroyed. EVP_PKEY_free accepts null.
struct HeadsetDiscovery::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {
// BN_bn2bin writes big-endian without leading zero bytes, so the length of the text follows the
// size of the number.
std::string Base64Of(const BIGNUM* number) {
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return Interfaces::Base64::Encode(bytes);
}
}  // namespace

HeadsetDiscovery::HeadsetDiscovery(std::vector<uint8_t> discoveryKey, std::vector<uint8_t> discoveryIV)
    : _key(std::make_unique<Key>()), _discoveryKey(std::move(discoveryKey)), _discoveryIV(std::move(discoveryIV)) {
    // A 1024-bit modulus whose top byte is set gives the 243-byte key text the streamer expects.
    for (;;) {
        // Drops the key of a rejected round; in the first round this frees null, which does
        // nothing.
        EVP_PKEY_free(_key->pkey);
        _key->pkey = EVP_RSA_gen(1024);
        if (!_key->pkey) throw Core::InvalidOperationException("RSA key generation failed.");
        // Both start as null so that EVP_PKEY_get_bn_param allocates the numbers, which then have
        // to be freed here.
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(_key->pkey, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(_key->pkey, OSSL_PKEY_PARAM_RSA_E, &e);
        _publicKeyXml =
            "<RSAKeyValue><Modulus>" + Base64Of(n) + "</Modulus><Exponent>" + Base64Of(e) + "</Exponent></RSAKeyValue>";
        BN_free(n);
        BN_free(e);
        // The tags take 67 characters, a 128-byte modulus 172 and a 3-byte exponent such as 65537
        // takes 4: 243 in all.
        if (_publicKeyXml.size() == 243) break;
    }
}

// Defaulted here because the unique_ptr can delete a Key only where its definition is complete.
HeadsetDiscovery::~HeadsetDiscovery() = default;

std::vector<uint8_t> HeadsetDiscovery::BuildRequest(const std::string& accountId) const {
    auto memory = std::make_shared<Core::MemoryStream>();
    auto provider = std::make_shared<Interfaces::AesCryptoProvider>(_discoveryKey, _discoveryIV);
    AesStream aes(memory, provider);
    // There is no separator: the account begins right after the 243 characters of key text.
    std::string payload = _publicKeyXml + accountId;
    aes.Write({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    return memory->ToArray();
}

std::vector<uint8_t> HeadsetDiscovery::SessionKeyOf(const std::vector<uint8_t>& reply) const {
    // A 1024-bit key decrypts blocks of exactly 128 bytes; the rest of the reply is left to
    // ReadReply.
    if (reply.size() < 128) throw InvalidDataException("The discovery reply is too short.");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(_key->pkey, nullptr);
    std::vector<uint8_t> plain(128);
    // Passes in the room in the buffer and comes back as the size of the decrypted text.
    size_t length = plain.size();
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
              EVP_PKEY_decrypt(ctx, plain.data(), &length, reply.data(), 128) == 1;
    EVP_PKEY_CTX_free(ctx);
    // The 48 bytes are a 32-byte AES key and a 16-byte IV, which ReadReply splits at offset 32.
    if (!ok || length != 48) throw InvalidDataException("The discovery reply's session key does not decrypt.");
    plain.resize(length);
    return plain;
}

Interfaces::Computer HeadsetDiscovery::ReadReply(const std::vector<uint8_t>& reply) const {
    auto session = SessionKeyOf(reply);
    auto provider =
        std::make_shared<Interfaces::AesCryptoProvider>(std::vector<uint8_t>(session.begin(), session.begin() + 32),
                                                        std::vector<uint8_t>(session.begin() + 32, session.end()));
    auto body = std::make_shared<Core::MemoryStream>(std::vector<uint8_t>(reply.begin() + 128, reply.end()));
    AesStream aes(body, provider);
    std::string xml;
    uint8_t buffer[4096];
    for (;;) {
        size_t n = aes.Read(buffer);
        // A read of zero bytes ends the loop only when the encrypted body is used up; with input
        // left, it reads again.
        if (n == 0 && body->Position() >= body->Length()) break;
        xml.append(reinterpret_cast<const char*>(buffer), n);
    }
    return Interfaces::ComputerXml::Read(xml);
}

std::optional<Interfaces::Computer> HeadsetDiscovery::Discover(const IPEndPoint& streamer, const std::string& accountId,
                                                               int timeoutMs) const {
    auto socket = Socket::CreateUdp();
    socket->Bind({IPAddress::Any(), 0});
    socket->SetReceiveTimeout(timeoutMs);
    socket->SendTo(BuildRequest(accountId), streamer);
    // Larger than a UDP payload can be, so the reply is not cut short.
    std::vector<uint8_t> reply(65536);
    IPEndPoint from;
    try {
        reply.resize(socket->ReceiveFrom(reply, from));
    } catch (const SocketException& e) {
        // A timeout means that nobody answered and gives nullopt; other socket errors, and replies
        // that do not decrypt, reach the caller as exceptions.
        if (e.ErrorCode() == EAGAIN || e.ErrorCode() == EWOULDBLOCK) return std::nullopt;
        throw;
    }
    return ReadReply(reply);
}

void HeadsetDiscovery::SendConnectionRequest(const IPEndPoint& streamer, const std::vector<uint8_t>& connectionId,
                                             std::optional<uint8_t> platform) {
    std::vector<uint8_t> datagram = connectionId;
    if (platform) datagram.push_back(*platform);
    auto socket = Socket::CreateUdp();
    socket->SendTo(datagram, streamer);
}

}  // namespace Halyard::Testing::Headset
