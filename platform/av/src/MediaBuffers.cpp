#include <Halyard/Platform/AV/BlockBuffer.h>
#include <Halyard/Platform/AV/FormatDescription.h>
#include <Halyard/Platform/AV/PixelBuffer.h>
#include <Halyard/Platform/AV/SampleBuffer.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Platform::AV {

namespace {
void CheckPictureSize(int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        throw Halyard::Core::ArgumentOutOfRangeException("pixel buffer size");
}
}  // namespace

PixelBuffer::PixelBuffer(int width, int height) : PixelBuffer(width, height, Uninitialised{}) {
    std::memset(_data, 0, _size);
}

PixelBuffer::PixelBuffer(int width, int height, uint8_t* data, std::function<void()> release)
    : _width(width),
      _height(height),
      _size(static_cast<size_t>(width) * static_cast<size_t>(height) * 4),
      _data(data),
      _release(std::move(release)) {}

PixelBuffer::PixelBuffer(int width, int height, Uninitialised) : _width(width), _height(height) {
    CheckPictureSize(width, height);
    _size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    _data = static_cast<uint8_t*>(std::aligned_alloc(64, (_size + 63) / 64 * 64));
    if (!_data) throw std::bad_alloc();
}

PixelBuffer::~PixelBuffer() {
    if (_release) _release();
    else std::free(_data);
}

std::shared_ptr<PixelBuffer> PixelBuffer::Wrap(int width, int height, uint8_t* data, std::function<void()> release) {
    CheckPictureSize(width, height);
    if (!data) throw Halyard::Core::ArgumentException("data");
    std::shared_ptr<PixelBuffer> picture(new PixelBuffer(width, height, data, std::move(release)));
    return picture;
}

struct PixelBuffer::Writing {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> rows{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> ok{false};  // stored before finished
    int64_t at = 0;
};

std::shared_ptr<PixelBuffer> PixelBuffer::WrapUnfinished(int width, int height, uint8_t* data,
                                                         std::function<void()> release) {
    auto picture = Wrap(width, height, data, std::move(release));
    picture->_writing = std::make_shared<Writing>();
    return picture;
}

bool PixelBuffer::WaitForRows(int rows) const {
    auto* w = _writing.get();
    if (!w) return true;
    // The whole picture means the writer has finished: then CompletedAt is known too.
    const bool whole = rows >= _height;
    if (w->finished.load(std::memory_order_acquire)) return w->ok.load(std::memory_order_relaxed);
    if (!whole && w->rows.load(std::memory_order_acquire) >= rows) return true;
    std::unique_lock lock(w->mutex);
    w->changed.wait(lock, [&] { return w->finished.load() || (!whole && w->rows.load() >= rows); });
    return w->finished.load() ? w->ok.load() : true;
}

int64_t PixelBuffer::CompletedAt() const {
    auto* w = _writing.get();
    if (!w || !w->finished.load(std::memory_order_acquire)) return 0;
    return w->ok.load(std::memory_order_relaxed) ? w->at : 0;
}

void PixelBuffer::RowsWritten(int rows) {
    auto* w = _writing.get();
    if (!w) return;
    {
        std::lock_guard lock(w->mutex);
        w->rows.store(std::min(rows, _height), std::memory_order_release);
    }
    w->changed.notify_all();
}

void PixelBuffer::FinishWriting(bool ok, int64_t at) {
    auto* w = _writing.get();
    if (!w) return;
    {
        std::lock_guard lock(w->mutex);
        if (w->finished.load()) return;
        w->ok.store(ok, std::memory_order_relaxed);
        w->at = at;
        if (ok) w->rows.store(_height, std::memory_order_release);
        w->finished.store(true, std::memory_order_release);
    }
    w->changed.notify_all();
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::Create(size_t keep) {
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(keep));
}

PixelBufferPool::~PixelBufferPool() {
    for (auto* b : _free) delete b;
}

PixelBufferPtr PixelBufferPool::Acquire(int width, int height) {
    CheckPictureSize(width, height);
    PixelBuffer* buffer = nullptr;
    {
        std::lock_guard lock(_mutex);
        // Pictures of another size (the display changed) are of no further use; of the others the
        // one released last is taken, still warm in the cache.
        for (auto it = _free.begin(); it != _free.end();) {
            if ((*it)->Width() != width || (*it)->Height() != height) {
                delete *it;
                it = _free.erase(it);
            } else {
                ++it;
            }
        }
        if (!_free.empty()) {
            buffer = _free.back();
            _free.pop_back();
        }
        if (!buffer) _allocations++;
    }
    if (!buffer) buffer = new PixelBuffer(width, height, PixelBuffer::Uninitialised{});
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return PixelBufferPtr(buffer, [pool](PixelBuffer* b) {
        if (auto p = pool.lock()) p->Release(b);
        else delete b;
    });
}

void PixelBufferPool::Release(PixelBuffer* buffer) {
    {
        std::lock_guard lock(_mutex);
        if (_free.size() < _keep) {
            _free.push_back(buffer);
            return;
        }
    }
    delete buffer;
}

uint64_t PixelBufferPool::Allocations() const {
    std::lock_guard lock(_mutex);
    return _allocations;
}

void BlockBuffer::Append(std::vector<uint8_t> piece) {
    // Empty pieces are skipped, so _length changes exactly when a piece is added.
    if (piece.empty()) return;
    _length += piece.size();
    _pieces.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(piece)));
}

bool BlockBuffer::IsRangeContiguous(size_t offset, size_t length) const {
    // Length 0 means everything from offset to the end. With pieces of 4 and 6 bytes, offset 1 and
    // length 3 end at 4 and fit the first piece; offset 2 and length 4 end at 6 and do not.
    if (length == 0) length = _length > offset ? _length - offset : 0;
    size_t start = 0;
    for (const auto& p : _pieces) {
        size_t end = start + p->size();
        if (offset < end) return offset + length <= end;
        start = end;
    }
    return length == 0;
}

int32_t BlockBuffer::GetDataPointer(size_t offset, size_t* lengthAtOffset, size_t* totalLength,
                                    const uint8_t** data) const {
    if (totalLength) *totalLength = _length;
    size_t start = 0;
    for (const auto& p : _pieces) {
        size_t end = start + p->size();
        if (offset < end) {
            // Just the rest of this piece is readable through the pointer. With pieces of 4 and 6
            // bytes, offset 5 gives 5 bytes starting at the second piece's index 1.
            if (lengthAtOffset) *lengthAtOffset = end - offset;
            if (data) *data = p->data() + (offset - start);
            return BlockBufferNoErr;
        }
        start = end;
    }
    if (lengthAtOffset) *lengthAtOffset = 0;
    if (data) *data = nullptr;
    return BlockBufferBadOffsetParameterErr;
}

int32_t BlockBuffer::CreateContiguous(const BlockBuffer& source, size_t offset, size_t length, uint32_t,
                                      BlockBufferPtr* result) {
    if (offset > source._length) return BlockBufferBadOffsetParameterErr;
    if (length == 0) length = source._length - offset;
    // Comparing with the remainder avoids the overflow that offset + length could have; the offset
    // test above keeps the subtraction from wrapping.
    if (length > source._length - offset) return BlockBufferBadLengthParameterErr;
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    size_t start = 0;
    for (const auto& p : source._pieces) {
        size_t end = start + p->size();
        size_t from = std::max(start, offset), to = std::min(end, offset + length);
        // Copies the overlap of piece and range. For pieces of 4 and 6 bytes, offset 2 and length
        // 5 take bytes 2-3 of the first and 0-2 of the second.
        if (from < to) bytes.insert(bytes.end(), p->begin() + (from - start), p->begin() + (to - start));
        start = end;
    }
    *result = std::make_shared<BlockBuffer>(std::move(bytes));
    return BlockBufferNoErr;
}

int32_t FormatDescription::Get(uint32_t codec, size_t index, const uint8_t** data, size_t* size, size_t* count,
                               int* nalUnitHeaderLength) const {
    // A forced status wins over argument checks and leaves the outputs untouched.
    if (_forcedStatus) return *_forcedStatus;
    if (codec != _codecType || index >= _parameterSets.size()) return FormatDescriptionErrorInvalidParameter;
    if (data) *data = _parameterSets[index].data();
    if (size) *size = _parameterSets[index].size();
    if (count) *count = _parameterSets.size();
    if (nalUnitHeaderLength) *nalUnitHeaderLength = _nalUnitHeaderLength;
    return FormatDescriptionNoErr;
}

int64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::vector<SampleAttachments>* SampleBuffer::GetSampleAttachmentsArray(bool create) {
    // The array is made on demand with one default entry; without create, a missing array is
    // reported as null.
    if (!_attachments && create) _attachments.emplace(1);
    return _attachments ? &*_attachments : nullptr;
}

}  // namespace Halyard::Platform::AV
