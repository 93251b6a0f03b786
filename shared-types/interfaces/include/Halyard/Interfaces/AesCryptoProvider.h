#pragma once
#include <Halyard/Interfaces/ICryptoTransform.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Halyard::Interfaces {

enum class CipherMode { CBC };
enum class PaddingMode { None };

// Holds an AES key and IV and makes encrypting and decrypting transforms from them.
// Always CBC without padding, so a transform returns every whole block it is given at once.
class AesCryptoProvider {
public:
    // Throws ArgumentException unless the key is 16, 24 or 32 bytes and the IV 16 bytes.
    AesCryptoProvider(std::vector<std::uint8_t> key, std::vector<std::uint8_t> iv);
    ~AesCryptoProvider();

    AesCryptoProvider(const AesCryptoProvider&) = delete;
    AesCryptoProvider& operator=(const AesCryptoProvider&) = delete;

    static bool IsValidKeySize(std::size_t size) { return size == 16 || size == 24 || size == 32; }
    static bool IsValidIVSize(std::size_t size) { return size == 16; }

    const std::vector<std::uint8_t>& Key() const { return _key; }
    const std::vector<std::uint8_t>& IV() const { return _iv; }
    CipherMode Mode() const { return CipherMode::CBC; }
    PaddingMode Padding() const { return PaddingMode::None; }

    std::unique_ptr<ICryptoTransform> CreateEncryptor() const;
    std::unique_ptr<ICryptoTransform> CreateDecryptor() const;

private:
    std::vector<std::uint8_t> _key;
    std::vector<std::uint8_t> _iv;
};

}  // namespace Halyard::Interfaces
