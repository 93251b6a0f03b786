/*
 * Decides what a discovery datagram means and builds the answer, without touching the network
 * itself. Handle goes by length: a short datagram is compared with the connection ID, a long one
 * is decrypted into an RSA public key in XML and an account ID. The constructor encrypts the
 * computer's description once under a random session key. Each accepted request gets that key and
 * IV wrapped with the RSA key it brought, followed by the shared body. Malformed or unmatched
 * input gives a default Outcome, for which the listener sends nothing.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Interfaces/ComputerXml.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/DiscoveryResponder.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <spdlog/spdlog.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

namespace Halyard::Networking {

namespace {

// RAND_bytes returns 1 only on success. Anything else throws, so the zero-filled buffer can never
// pass for a key or an IV.
std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> v(n);
    if (RAND_bytes(v.data(), static_cast<int>(n)) != 1)
        throw Core::InvalidOperationException("random generator failed");
    return v;
}

// ASCII decoding as the headset's text: bytes above 0x7F become '?'.
std::string Ascii(std::span<const uint8_t> bytes) {
    // Filled with '?' first, so only bytes below 0x80 need writing: 41 C3 42 becomes A?B. The
    // length stays the same.
    std::string s(bytes.size(), '?');
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] < 0x80) s[i] = static_cast<char>(bytes[i]);
    return s;
}

// Reads until count bytes or the end of the payload.
size_t ReadUpTo(Core::Stream& stream, uint8_t* out, size_t count) {
    // Read may give fewer bytes than asked, so the loop goes on until it returns 0. A result below
    // count therefore means that the payload has ended, which HandleDiscovery relies on.
    size_t got = 0;
    while (got < count) {
        size_t n = stream.Read(std::span<uint8_t>(out + got, count - got));
        if (n == 0) break;
        got += n;
    }
    return got;
}

struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// The decoded bytes are read as a big-endian number: AQAB gives 01 00 01, which is 65537. Null
// when the text does not decode or decodes to nothing, as for a missing element.
BnPtr BigNumFromBase64(const char* text) {
    auto bytes = Interfaces::Base64::Decode(text);
    if (!bytes || bytes->empty()) return nullptr;
    return BnPtr(BN_bin2bn(bytes->data(), static_cast<int>(bytes->size()), nullptr));
}

}  // namespace

// Encrypts data with RSA-OAEP, using SHA-1 for both the digest and the mask, and returns 128 bytes
// or nothing. OAEP takes 2 * 20 + 2 bytes of the block, which leaves 86 for data: the 48 bytes of
// key and IV fit, while more than 86 make the encryption fail.
std::optional<std::vector<uint8_t>> DiscoveryResponder::EncryptWithXmlKey(const std::string& keyXml,
                                                                          std::span<const uint8_t> data) {
    pugi::xml_document doc;
    if (!doc.load_buffer(keyXml.data(), keyXml.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
    pugi::xml_node root = doc.child("RSAKeyValue");
    if (!root) return std::nullopt;
    BnPtr n = BigNumFromBase64(root.child_value("Modulus"));
    // An exponent of 1 would leave the padded block unencrypted, and an even one cannot be undone
    // by any private key, so the check below refuses both.
    BnPtr e = BigNumFromBase64(root.child_value("Exponent"));
    // The reply has room for exactly one 1024-bit RSA block.
    if (!n || !e || BN_num_bits(n.get()) != 1024 || BN_is_one(e.get()) || !BN_is_odd(e.get())) return std::nullopt;

    std::optional<std::vector<uint8_t>> result;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* keyContext = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* encryptContext = nullptr;
    // Runs once; the loop is there for its break. Each failure leaves through the frees below with
    // result still empty. The pointers start as null, which the OpenSSL free functions accept, so
    // it does not matter how far the steps got.
    do {
        if (!builder || !OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n.get()) ||
            !OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e.get()))
            break;
        params = OSSL_PARAM_BLD_to_param(builder);
        keyContext = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (!params || !keyContext || EVP_PKEY_fromdata_init(keyContext) <= 0 ||
            EVP_PKEY_fromdata(keyContext, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
            break;
        encryptContext = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        if (!encryptContext || EVP_PKEY_encrypt_init(encryptContext) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(encryptContext, RSA_PKCS1_OAEP_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(encryptContext, EVP_sha1()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(encryptContext, EVP_sha1()) <= 0)
            break;
        size_t length = 0;
        // With no output buffer the call only reports the size it needs, 128 for a 1024-bit
        // modulus. The second call sets length to what it wrote, so that is checked as well.
        if (EVP_PKEY_encrypt(encryptContext, nullptr, &length, data.data(), data.size()) <= 0 || length != 128) break;
        std::vector<uint8_t> out(length);
        if (EVP_PKEY_encrypt(encryptContext, out.data(), &length, data.data(), data.size()) <= 0 || length != 128)
            break;
        result = std::move(out);
    } while (false);
    EVP_PKEY_CTX_free(encryptContext);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(keyContext);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    return result;
}

// Returns the computer's XML encrypted under a new random key and IV, and hands those back in
// keyAndIv: the key in bytes 0 to 31, the IV in 32 to 47.
std::vector<uint8_t> DiscoveryResponder::CreateComputerMessage(const Interfaces::Computer& computer,
                                                               std::array<uint8_t, 48>& keyAndIv) {
    auto provider = std::make_shared<Interfaces::AesCryptoProvider>(RandomBytes(32), RandomBytes(16));
    std::memcpy(keyAndIv.data(), provider->Key().data(), 32);
    std::memcpy(keyAndIv.data() + 32, provider->IV().data(), 16);
    std::string xml = Interfaces::ComputerXml::Write(computer);
    auto memory = std::make_shared<Core::MemoryStream>();
    {
        // The scope ends the AES stream before memory is read below, so anything it writes on
        // closing is part of the result.
        AesStream stream(memory, provider);
        stream.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    }
    OPENSSL_cleanse(xml.data(), xml.size());  // holds the local session's key and IV
    return memory->Data();
}

DiscoveryResponder::DiscoveryResponder(std::set<std::string> linkedAccounts, const Interfaces::Computer& computer,
                                       std::shared_ptr<const Interfaces::AesCryptoProvider> discoveryCipher)
    : _linkedAccounts(std::move(linkedAccounts)),
      _connectionId(computer.ConnectionID),
      _encryptLocalTraffic(computer.EncryptLocalTraffic),
      _discoveryCipher(std::move(discoveryCipher)) {
    // Fills _sessionKeyAndIv as well as _replyBody. The two must stay a pair: a reply carries the
    // first wrapped and the second as it is, and the body can be read only with that key.
    _replyBody = CreateComputerMessage(computer, _sessionKeyAndIv);
}

DiscoveryResponder::Outcome DiscoveryResponder::Handle(std::span<const uint8_t> datagram) const {
    const size_t n = datagram.size();
    // The two exceptions caught below stand for a malformed datagram and end in a default Outcome.
    // Others leave Handle, and the listener's loop logs them.
    try {
        // The ID may be followed by more bytes, of which only the first is read. The stored ID
        // must have the full length: an empty one would match any datagram, and one longer than
        // the datagram would be compared past its end.
        if (n >= ConnectionIdLength && n < KeyTextLength) {
            if (_connectionId.size() != ConnectionIdLength ||
                !std::equal(_connectionId.begin(), _connectionId.end(), datagram.begin()))
                return {};
            Outcome outcome;
            outcome.Result = Outcome::Kind::ConnectionRequest;
            // A bare ID carries no platform byte: it counts as Primary and asks for encryption
            // whatever the computer's setting is. With the byte present, the setting decides.
            outcome.Request.Platform = n > ConnectionIdLength ? static_cast<Interfaces::Platform>(datagram[16])
                                                              : Interfaces::Platform::Primary;
            outcome.Request.Encrypt = n > ConnectionIdLength ? _encryptLocalTraffic : true;
            return outcome;
        }
        if (n >= MinDiscoveryRequestLength) return HandleDiscovery(datagram);
    } catch (const Core::InvalidDataException& e) {
        spdlog::debug("discovery datagram dropped: {}", e.what());
    } catch (const Core::EndOfStreamException& e) {
        spdlog::debug("discovery datagram dropped: {}", e.what());
    }
    return {};
}

// The decrypted payload is the key text, exactly KeyTextLength bytes, and then the account ID up
// to the end. The account is looked up before the key is parsed, so an account that is not linked
// costs no RSA work.
DiscoveryResponder::Outcome DiscoveryResponder::HandleDiscovery(std::span<const uint8_t> datagram) const {
    auto decryptor = _discoveryCipher->CreateDecryptor();
    auto inner = std::make_shared<Core::MemoryStream>(std::vector<uint8_t>(datagram.begin(), datagram.end()));
    AesStream stream(inner, *decryptor);
    // Set before the first read, so that the limit covers the first chunk too.
    stream.SetMaxChunkLength(MaxRequestChunkLength);

    std::array<uint8_t, KeyTextLength> keyText{};
    if (ReadUpTo(stream, keyText.data(), keyText.size()) < keyText.size()) return {};
    // One byte more than the longest ID. A payload that runs on fills the extra byte and is
    // refused, instead of being cut to an ID that might match.
    std::array<uint8_t, MaxAccountIdLength + 1> account{};
    size_t accountLength = ReadUpTo(stream, account.data(), account.size());
    if (accountLength > MaxAccountIdLength) return {};
    std::string accountId = Ascii(std::span<const uint8_t>(account.data(), accountLength));
    if (!_linkedAccounts.contains(accountId)) return {};

    auto wrapped = EncryptWithXmlKey(Ascii(keyText), _sessionKeyAndIv);
    if (!wrapped) return {};
    Outcome outcome;
    outcome.Result = Outcome::Kind::DiscoveryReply;
    // The wrapped key comes first and the body follows without a length field. EncryptWithXmlKey
    // returns 128 bytes or nothing, so the body starts at offset 128.
    outcome.Reply = std::move(*wrapped);
    outcome.Reply.insert(outcome.Reply.end(), _replyBody.begin(), _replyBody.end());
    return outcome;
}

}  // namespace Halyard::Networking
