/*
 * Turns a byte stream into encrypted chunks, each made of a LEB128 length, the payload and fill
 * bytes up to a multiple of 16. Every successful Write makes one chunk and passes it to the inner
 * stream in one call; reading decrypts the first block to learn the length, then fetches the rest.
 * One encryptor and one decryptor serve all chunks, so blocks must pass through them once and in
 * stream order. When a transfer breaks off, that direction is marked broken, since the order
 * cannot be picked up again.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/AesStream.h>

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace Halyard::Networking {

namespace {

constexpr size_t Block = 16;
// Past what has arrived, the read buffer grows by at most this much at a time.
constexpr size_t GrowthStep = 1024 * 1024;

// RAND_bytes returns 1 on success. Any other result throws, so an unfilled pool is not used;
// inside Write that also marks the write side broken.
void RandomFill(std::span<uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw Core::InvalidOperationException("random generator failed");
}

// Counts seven payload bits per byte, with at least one byte: 0 and 127 take 1, 128 and 300 take
// 2.
size_t Leb128Size(uint64_t value) {
    size_t k = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++k;
    }
    return k;
}

size_t RoundUp(size_t value) { return (value + Block - 1) / Block * Block; }

}  // namespace

// Length bytes and payload share the first block. 15 payload bytes need 1 + 15 = 16, one block; 16
// need 17 and so take 32. An empty payload still costs 16.
size_t AesStream::ChunkSize(size_t count) { return std::max(Block, RoundUp(Leb128Size(count) + count)); }

AesStream::AesStream(std::shared_ptr<Core::Stream> inner, std::shared_ptr<const Interfaces::AesCryptoProvider> provider,
                     FillSource fill)
    : _inner(std::move(inner)), _provider(std::move(provider)), _fill(std::move(fill)) {
    if (!_inner) throw Core::ArgumentException("inner stream is null");
    if (!_provider) throw Core::ArgumentException("AES provider is null");
    if (!_fill) _fill = RandomFill;
}

// Read-only form: the decryptor is borrowed and must outlive this stream. With no provider set,
// Write refuses to run, and ReadNextChunk never reaches for the provider because _decryptor is
// already there.
AesStream::AesStream(std::shared_ptr<Core::Stream> inner, Interfaces::ICryptoTransform& decryptor)
    : _inner(std::move(inner)), _decryptor(&decryptor) {
    if (!_inner) throw Core::ArgumentException("inner stream is null");
}

// Releases just the transforms made here; a decryptor passed in by reference stays with its owner.
AesStream::~AesStream() {
    CryptoTransformExtensions::DisposeSafe(_encryptor);
    CryptoTransformExtensions::DisposeSafe(_ownedDecryptor);
}

// Raises the flag and nothing more: the inner stream is not disposed, and the transforms stay
// until the destructor.
void AesStream::Dispose() { _disposed = true; }

void AesStream::ThrowIfDisposed() const {
    if (_disposed) throw Core::ObjectDisposedException("AesStream");
}

// Example for 300 bytes: the length is AC 02, so k is 2 and total is 304. The first block takes 14
// payload bytes, the middle 272, and the tail 14 plus 2 fill bytes. The checks above the try leave
// the cipher untouched, so failing one does not break the stream.
void AesStream::Write(std::span<const uint8_t> data) {
    ThrowIfDisposed();
    if (!_provider) throw Core::NotSupportedException("stream made over a decryptor cannot write");
    if (_writeBroken) throw Core::InvalidOperationException("an earlier write failed; the cipher chain is lost");
    if (data.size() > size_t(INT32_MAX)) throw Core::ArgumentOutOfRangeException("chunk too large");
    if (!_encryptor) _encryptor = _provider->CreateEncryptor();

    const size_t n = data.size();
    const size_t k = Leb128Size(n);
    const size_t total = ChunkSize(n);
    if (_writeBuffer.size() < total) {
        // Clearing first means a reallocation has no old bytes to copy; every byte up to total is
        // written anew below.
        _writeBuffer.clear();
        _writeBuffer.resize(total);
    }
    uint8_t* out = _writeBuffer.data();
    try {
        // First block: length bytes and the start of the payload (fill when the chunk ends in it).
        uint64_t v = n;
        for (size_t i = 0; i < k; ++i) {
            uint8_t b = v & 0x7F;
            v >>= 7;
            out[i] = static_cast<uint8_t>(i + 1 < k ? (b | 0x80) : b);
        }
        const size_t head = std::min(n, Block - k);
        if (head) std::memcpy(out + k, data.data(), head);
        if (k + head < Block) std::memcpy(out + k + head, TakeFill(Block - k - head), Block - k - head);
        // The three TransformBlocks calls must stay in this order, first block, middle, tail,
        // because the encryptor carries its state from one to the next.
        _encryptor->TransformBlocks(out, out, Block);

        // Whole payload blocks are encrypted straight from the caller's bytes: no extra copy.
        const size_t rest = n - head;
        const size_t middle = rest / Block * Block;
        if (middle) _encryptor->TransformBlocks(data.data() + head, out + Block, middle);
        const size_t tail = rest - middle;
        if (tail) {
            uint8_t* last = out + Block + middle;
            std::memcpy(last, data.data() + head + middle, tail);
            std::memcpy(last + tail, TakeFill(Block - tail), Block - tail);
            _encryptor->TransformBlocks(last, last, Block);
        }
        _inner->Write(std::span<const uint8_t>(out, total));
    } catch (...) {
        // The encryptor may already have moved past blocks the peer never got, so later chunks
        // could not be decrypted.
        _writeBroken = true;
        throw;
    }
}

// Hands out consecutive bytes of the pool and refills the whole pool when too few are left. The
// callers ask for at most 15 bytes and copy them at once, as a later refill overwrites them.
const uint8_t* AesStream::TakeFill(size_t count) {
    if (_fillUsed + count > _fillPool.size()) {
        _fill(_fillPool);
        _fillUsed = 0;
    }
    const uint8_t* fill = _fillPool.data() + _fillUsed;
    _fillUsed += count;
    return fill;
}

// Returns false only when the inner stream ends exactly between chunks; an end inside a chunk
// throws. The positions are zeroed first, so a failure leaves no stale payload to hand out.
bool AesStream::ReadNextChunk() {
    _readPosition = _readEnd = _readTotal = 0;
    _pendingCipher = false;
    if (_readBuffer.size() < Block) _readBuffer.resize(Block);
    size_t got = _inner->ReadAtLeast(std::span<uint8_t>(_readBuffer.data(), Block), Block);
    if (got == 0) return false;
    if (got < Block) throw Core::EndOfStreamException("connection ended inside an encrypted chunk");
    if (!_decryptor) {
        _ownedDecryptor = _provider->CreateDecryptor();
        _decryptor = _ownedDecryptor.get();
    }
    _decryptor->TransformBlocks(_readBuffer.data(), _readBuffer.data(), Block);

    uint64_t length = 0;
    size_t k = 0;
    for (;;) {
        uint8_t b = _readBuffer[k];
        length |= uint64_t(b & 0x7F) << (7 * k);
        ++k;
        if (!(b & 0x80)) break;
        // Five groups of seven bits cover 35 bits, enough for any length up to INT32_MAX. The
        // limit also keeps the length bytes inside the one block decrypted so far.
        if (k == 5) throw Core::InvalidDataException("chunk length has more than five bytes");
    }
    if (length > uint64_t(INT32_MAX)) throw Core::InvalidDataException("chunk length out of range");
    // Both limits are tested before the length is used in a sum or an allocation.
    if (length > _maxChunkLength) throw Core::InvalidDataException("chunk length above the accepted maximum");

    const size_t end = k + static_cast<size_t>(length);
    const size_t total = std::max(Block, RoundUp(end));
    // Grow with what really arrives, so an announced length alone allocates nothing large.
    size_t received = Block;
    while (received < total) {
        // Each round adds the larger of 1 MiB and what has already arrived, capped at total. For a
        // 5 MiB chunk the targets are about 1, 2, 4 and then 5 MiB.
        size_t target = std::min(total, received + std::max(received, GrowthStep));
        if (_readBuffer.size() < target) _readBuffer.resize(target);
        size_t n = _inner->ReadAtLeast(std::span<uint8_t>(_readBuffer.data() + received, target - received),
                                       target - received);
        if (n < target - received) throw Core::EndOfStreamException("connection ended inside an encrypted chunk");
        received = target;
    }
    _readPosition = k;
    _readEnd = end;
    _readTotal = total;
    // Blocks after the first stay encrypted for now, which lets Read decrypt them straight into
    // the caller's buffer.
    _pendingCipher = total > Block;
    return true;
}

// Decrypts the rest of the chunk in place. Clearing the flag keeps the same blocks from going
// through the decryptor twice.
void AesStream::DecryptPending() {
    if (!_pendingCipher) return;
    _decryptor->TransformBlocks(_readBuffer.data() + Block, _readBuffer.data() + Block, _readTotal - Block);
    _pendingCipher = false;
}

size_t AesStream::Read(std::span<uint8_t> buffer) {
    ThrowIfDisposed();
    if (_readBroken) throw Core::InvalidOperationException("an earlier read failed; the cipher chain is lost");
    try {
        if (_readPosition >= _readEnd) {
            if (!ReadNextChunk()) return 0;
        }
        // While _pendingCipher is set, _readPosition still lies in the first block, since every
        // path that moves it further decrypts the rest first.
        size_t available = _readEnd - _readPosition;
        if (_pendingCipher && buffer.size() >= available) {
            // The caller takes the whole rest of the chunk: decrypt whole payload blocks straight
            // into its buffer, so decryption is also the copy.
            uint8_t* dest = buffer.data();
            size_t headBytes = Block - _readPosition;  // payload left in the decrypted first block
            std::memcpy(dest, _readBuffer.data() + _readPosition, headBytes);
            size_t fullEnd = Block + (_readEnd - Block) / Block * Block;
            if (fullEnd > Block)
                _decryptor->TransformBlocks(_readBuffer.data() + Block, dest + headBytes, fullEnd - Block);
            // The last block also holds fill, which may not fit in the caller's buffer, so it is
            // decrypted in place and just its payload copied. With 300 bytes and a 2-byte length,
            // fullEnd is 288 and the last 14 bytes go to dest + 286.
            if (fullEnd < _readTotal) {
                _decryptor->TransformBlocks(_readBuffer.data() + fullEnd, _readBuffer.data() + fullEnd,
                                            _readTotal - fullEnd);
                std::memcpy(dest + (fullEnd - _readPosition), _readBuffer.data() + fullEnd, _readEnd - fullEnd);
            }
            _pendingCipher = false;
            _readPosition = _readEnd;
            return available;
        }
        DecryptPending();
        size_t m = std::min(buffer.size(), available);
        if (m) std::memcpy(buffer.data(), _readBuffer.data() + _readPosition, m);
        _readPosition += m;
        return m;
    } catch (...) {
        _readBroken = true;
        throw;
    }
}

int AesStream::ReadByte() {
    uint8_t b = 0;
    // Loops so that chunks with an empty payload are skipped; -1 means the inner stream ended
    // between chunks.
    for (;;) {
        ThrowIfDisposed();
        if (_readBroken) throw Core::InvalidOperationException("an earlier read failed; the cipher chain is lost");
        if (_readPosition < _readEnd) break;
        try {
            if (!ReadNextChunk()) return -1;
        } catch (...) {
            _readBroken = true;
            throw;
        }
    }
    DecryptPending();
    b = _readBuffer[_readPosition++];
    return b;
}

void CryptoTransformExtensions::DisposeSafe(std::unique_ptr<Interfaces::ICryptoTransform>& transform) noexcept {
    try {
        transform.reset();
    } catch (...) {
        // Dropped by contract, like the other null-tolerant teardown helpers.
    }
}

}  // namespace Halyard::Networking
