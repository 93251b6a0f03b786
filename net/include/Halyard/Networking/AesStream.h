#pragma once
#include <Halyard/Core/Stream.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/ICryptoTransform.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace Halyard::Networking {

// Encrypts every write as one self-delimiting chunk: LEB128 payload length, payload, random fill
// to a whole number of AES blocks, all AES-CBC without padding. One encryptor and one decryptor
// serve the stream's whole life, so each direction is a single CBC chain across chunks. Reads
// return bytes of one chunk at a time. There is no integrity check: the layers above reject
// garbage.
class AesStream final : public Core::Stream {
public:
    // Gives the fill bytes after a chunk's payload; cryptographically strong random by default.
    using FillSource = std::function<void(std::span<uint8_t>)>;

    // Largest chunk payload a reader accepts. The buffer grows with the bytes that really arrive,
    // so a hostile length costs no more memory than the peer actually sends.
    static constexpr size_t MaxChunkLength = 64 * 1024 * 1024;

    // Reads and writes; the transforms come from the provider on first use.
    AesStream(std::shared_ptr<Core::Stream> inner, std::shared_ptr<const Interfaces::AesCryptoProvider> provider,
              FillSource fill = {});
    // Read-only over a decryptor that stays the caller's and must outlive the stream.
    AesStream(std::shared_ptr<Core::Stream> inner, Interfaces::ICryptoTransform& decryptor);
    ~AesStream() override;
    AesStream(const AesStream&) = delete;
    AesStream& operator=(const AesStream&) = delete;

    // One chunk, one write to the inner stream. A failed inner write leaves the stream unusable
    // for writing (the chain has moved past a chunk the peer never saw).
    void Write(std::span<const uint8_t> data) override;
    // Up to buffer.size() bytes of the current chunk; 0 at the end of the inner stream (and for a
    // chunk with no payload). EndOfStreamException inside a chunk, InvalidDataException for a bad
    // length; after either the stream is unusable for reading.
    size_t Read(std::span<uint8_t> buffer) override;
    int ReadByte() override;
    void Flush() override {}
    // Further use fails; the inner stream stays open. The transforms are freed with the object,
    // so a read or write still running on another thread never touches freed state.
    void Dispose() override;
    bool CanRead() const override { return _inner->CanRead(); }
    bool CanWrite() const override { return _provider != nullptr && _inner->CanWrite(); }
    bool CanSeek() const { return false; }

    const std::shared_ptr<Core::Stream>& Inner() const { return _inner; }
    // A tighter bound for streams whose chunks are known to be small (discovery datagrams).
    void SetMaxChunkLength(size_t length) { _maxChunkLength = length < MaxChunkLength ? length : MaxChunkLength; }

    // The encoded size of a chunk carrying count payload bytes.
    static size_t ChunkSize(size_t count);

private:
    const uint8_t* TakeFill(size_t count);
    bool ReadNextChunk();
    void DecryptPending();
    void ThrowIfDisposed() const;

    std::shared_ptr<Core::Stream> _inner;
    std::shared_ptr<const Interfaces::AesCryptoProvider> _provider;
    FillSource _fill;
    std::atomic<bool> _disposed{false};
    size_t _maxChunkLength = MaxChunkLength;

    std::unique_ptr<Interfaces::ICryptoTransform> _encryptor;
    std::vector<uint8_t> _writeBuffer;
    // Fill bytes are drawn from the generator in batches: one call per chunk costs more than
    // encrypting a small chunk.
    std::array<uint8_t, 1024> _fillPool{};
    size_t _fillUsed = sizeof(_fillPool);
    bool _writeBroken = false;

    std::unique_ptr<Interfaces::ICryptoTransform> _ownedDecryptor;
    Interfaces::ICryptoTransform* _decryptor = nullptr;
    std::vector<uint8_t> _readBuffer;
    size_t _readPosition = 0;
    size_t _readEnd = 0;
    size_t _readTotal = 0;        // cipher bytes of the current chunk
    bool _pendingCipher = false;  // blocks after the first are still encrypted
    bool _readBroken = false;
};

// Frees a transform, ignoring any failure (and a null one).
struct CryptoTransformExtensions {
    static void DisposeSafe(std::unique_ptr<Interfaces::ICryptoTransform>& transform) noexcept;
};

}  // namespace Halyard::Networking
