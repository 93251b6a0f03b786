/*
 * Runs AES-CBC through OpenSSL's EVP interface. The provider checks the key and IV sizes once and
 * keeps both; each transform it creates gets a cipher context of its own, started from that IV.
 * The context then carries the chain from call to call, so two transforms from one provider do not
 * affect each other.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace Halyard::Interfaces {

namespace {

// The default case means 32 bytes, because the provider's constructor has already refused other
// sizes.
const EVP_CIPHER* CipherFor(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        default: return EVP_aes_256_cbc();
    }
}

class EvpTransform final : public ICryptoTransform {
public:
    EvpTransform(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv, bool encrypt)
        : _ctx(EVP_CIPHER_CTX_new()) {
        if (!_ctx) throw Core::InvalidOperationException("cannot create cipher context");
        // With padding left on, a decrypting context would hold back the last block and the output
        // length check in TransformBlocks would fail.
        if (EVP_CipherInit_ex(_ctx, CipherFor(key.size()), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(_ctx, 0) != 1) {
            // A throwing constructor gets no destructor call, so the context is freed here.
            EVP_CIPHER_CTX_free(_ctx);
            throw Core::InvalidOperationException("cannot initialise AES");
        }
    }
    ~EvpTransform() override { EVP_CIPHER_CTX_free(_ctx); }

    void TransformBlocks(const std::uint8_t* input, std::uint8_t* output, std::size_t length) override {
        if (length % BlockSize != 0) throw Core::ArgumentException("length is not a whole number of AES blocks");
        while (length > 0) {
            // EVP takes int lengths; feed large buffers in whole-block pieces.
            std::size_t piece = length > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : length;
            // A piece of 2^30 bytes fits an int and is a multiple of 16, so splitting never cuts a
            // block.
            int outLength = 0;
            if (EVP_CipherUpdate(_ctx, output, &outLength, input, static_cast<int>(piece)) != 1 ||
                static_cast<std::size_t>(outLength) != piece)
                throw Core::InvalidOperationException("AES transform failed");
            input += piece;
            output += piece;
            length -= piece;
        }
    }

private:
    EVP_CIPHER_CTX* _ctx;
};

}  // namespace

AesCryptoProvider::AesCryptoProvider(std::vector<std::uint8_t> key, std::vector<std::uint8_t> iv)
    : _key(std::move(key)), _iv(std::move(iv)) {
    if (!IsValidKeySize(_key.size())) {
        OPENSSL_cleanse(_key.data(), _key.size());
        throw Core::ArgumentException("AES key must be 16, 24 or 32 bytes");
    }
    if (!IsValidIVSize(_iv.size())) throw Core::ArgumentException("AES IV must be 16 bytes");
}

// OPENSSL_cleanse is used because a plain memset before the memory is freed could be optimised
// away.
AesCryptoProvider::~AesCryptoProvider() { OPENSSL_cleanse(_key.data(), _key.size()); }

std::unique_ptr<ICryptoTransform> AesCryptoProvider::CreateEncryptor() const {
    return std::make_unique<EvpTransform>(_key, _iv, true);
}

std::unique_ptr<ICryptoTransform> AesCryptoProvider::CreateDecryptor() const {
    return std::make_unique<EvpTransform>(_key, _iv, false);
}

}  // namespace Halyard::Interfaces
