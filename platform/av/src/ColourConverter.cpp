#include <Halyard/Platform/AV/ColourConverter.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include <Halyard/Core/Threading.h>
#include <libyuv/scale_argb.h>

#include "Vectorised.h"

namespace Halyard::Platform::AV {

namespace {

// BT.709, limited range, in 1/256: Y = 0.1826 R + 0.6142 G + 0.0620 B + 16,
// Cb = -0.1006 R - 0.3386 G + 0.4392 B + 128, Cr = 0.4392 R - 0.3989 G - 0.0403 B + 128.
constexpr int YR = 47, YG = 157, YB = 16;
constexpr int UR = -26, UG = -87, UB = 113;
constexpr int VR = 112, VG = -102, VB = -10;

// Two rows of luma and one of chroma from the 2x2 average; the compiler vectorises both loops.
HALYARD_VECTORISED void TwoRows(const uint8_t* s0, const uint8_t* s1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                uint8_t* v) {
    for (int x = 0; x < width; ++x) {
        y0[x] = static_cast<uint8_t>((YB * s0[4 * x] + YG * s0[4 * x + 1] + YR * s0[4 * x + 2] + 128 + (16 << 8)) >> 8);
        y1[x] = static_cast<uint8_t>((YB * s1[4 * x] + YG * s1[4 * x + 1] + YR * s1[4 * x + 2] + 128 + (16 << 8)) >> 8);
    }
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        int b = s0[8 * x] + s0[8 * x + 4] + s1[8 * x] + s1[8 * x + 4];
        int g = s0[8 * x + 1] + s0[8 * x + 5] + s1[8 * x + 1] + s1[8 * x + 5];
        int r = s0[8 * x + 2] + s0[8 * x + 6] + s1[8 * x + 2] + s1[8 * x + 6];
        u[x] = static_cast<uint8_t>((UB * b + UG * g + UR * r + 512 + (128 << 10)) >> 10);
        v[x] = static_cast<uint8_t>((VB * b + VG * g + VR * r + 512 + (128 << 10)) >> 10);
    }
    if (width & 1) {  // the last column stands alone
        const uint8_t* a = s0 + 4 * (width - 1);
        const uint8_t* c = s1 + 4 * (width - 1);
        int b = 2 * (a[0] + c[0]), g = 2 * (a[1] + c[1]), r = 2 * (a[2] + c[2]);
        u[pairs] = static_cast<uint8_t>((UB * b + UG * g + UR * r + 512 + (128 << 10)) >> 10);
        v[pairs] = static_cast<uint8_t>((VB * b + VG * g + VR * r + 512 + (128 << 10)) >> 10);
    }
}

}  // namespace

int ColourConverter::DefaultThreads() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // A quarter of the cores is plenty: a 1080p picture takes about 2 ms on one.
    return static_cast<int>(std::clamp(cores / 4, 1u, 4u));
}

ColourConverter::ColourConverter(int threads) {
    if (threads <= 0) threads = DefaultThreads();
    threads = std::min(threads, 16);
    for (int i = 1; i < threads; ++i) _workers.emplace_back([this, i] { Work(static_cast<size_t>(i)); });
}

ColourConverter::~ColourConverter() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _start.notify_all();
    for (auto& t : _workers) t.join();
}

void ColourConverter::ConvertRows(const uint8_t* bgra, int stride, int width, int rows, const PlanarPicture& out,
                                  int firstRow) {
    const size_t ys = static_cast<size_t>(out.Strides[0]), us = static_cast<size_t>(out.Strides[1]),
                 vs = static_cast<size_t>(out.Strides[2]);
    for (int r = 0; r < rows; r += 2) {
        const int row = firstRow + r;
        const uint8_t* s0 = bgra + static_cast<size_t>(r) * static_cast<size_t>(stride);
        const uint8_t* s1 = r + 1 < rows ? s0 + stride : s0;  // an odd last row pairs with itself
        uint8_t* y0 = out.Planes[0] + static_cast<size_t>(row) * ys;
        uint8_t* y1 = r + 1 < rows ? y0 + ys : nullptr;
        uint8_t* u = out.Planes[1] + static_cast<size_t>(row / 2) * us;
        uint8_t* v = out.Planes[2] + static_cast<size_t>(row / 2) * vs;
        if (y1) {
            TwoRows(s0, s1, width, y0, y1, u, v);
        } else {
            // The lone last row: the kernel on the row twice, its luma written to the same place.
            TwoRows(s0, s0, width, y0, y0, u, v);
        }
    }
}

bool ColourConverter::Convert(const uint8_t* bgra, int stride, int width, int height, const PlanarPicture& out,
                              const std::function<bool(int rows)>& rowsReady) {
    if (!bgra || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    if (stride < width * 4 || out.Width <= 0 || out.Height <= 0 || out.Width > 16384 || out.Height > 16384)
        return false;
    for (int i = 0; i < 3; ++i)
        if (!out.Planes[i] || out.Strides[i] < (i == 0 ? out.Width : (out.Width + 1) / 2)) return false;
    const std::function<bool(int)>* ready = rowsReady ? &rowsReady : nullptr;
    if (width != out.Width || height != out.Height) return FitAndConvert(bgra, stride, width, height, out, ready);
    // Bands of an even number of rows, so no chroma row straddles two bands. A source still being
    // written is cut finer, so that the threads follow the writer down the picture.
    int bands = std::min(Threads(), std::max(1, height / 16));
    if (ready)
        bands = std::max(bands, std::min(height / 16, (height + RowsPerFollowingBand - 1) / RowsPerFollowingBand));
    const int bandRows = ((height + bands - 1) / bands + 1) & ~1;
    std::atomic<bool> failed{false};
    std::function<void(int)> job = [&](int band) {
        int first = band * bandRows;
        int rows = std::min(bandRows, height - first);
        if (rows <= 0 || failed.load(std::memory_order_relaxed)) return;
        if (ready && !(*ready)(first + rows)) {
            failed = true;
            return;
        }
        ConvertRows(bgra + static_cast<size_t>(first) * static_cast<size_t>(stride), stride, width, rows, out, first);
    };
    RunBands(bands, job);
    return !failed.load();
}

// A larger screen fitted to the picture: each band of the fitted picture is scaled from the source
// rows under it (on every thread, and as soon as the grab has written them) and converted at once,
// while it is still in the cache.
bool ColourConverter::FitAndConvert(const uint8_t* bgra, int stride, int width, int height, const PlanarPicture& out,
                                    const std::function<bool(int rows)>* ready) {
    const int scaledStride = out.Width * 4;
    _scaled.resize(static_cast<size_t>(scaledStride) * static_cast<size_t>(out.Height));
    int bands = std::min(Threads(), std::max(1, out.Height / 16));
    if (ready)
        bands =
            std::max(bands, std::min(out.Height / 16, (out.Height + RowsPerFollowingBand - 1) / RowsPerFollowingBand));
    const int bandRows = ((out.Height + bands - 1) / bands + 1) & ~1;
    std::atomic<bool> failed{false};
    std::function<void(int)> job = [&](int band) {
        int first = band * bandRows;
        int rows = std::min(bandRows, out.Height - first);
        if (rows <= 0 || failed.load(std::memory_order_relaxed)) return;
        // The filter reaches a row past the band's last source row.
        int needed = static_cast<int>(
            std::min<int64_t>(height, (static_cast<int64_t>(first + rows) * height + out.Height - 1) / out.Height + 2));
        if (ready && !(*ready)(needed)) {
            failed = true;
            return;
        }
        if (libyuv::ARGBScaleClip(bgra, stride, width, height, _scaled.data(), scaledStride, out.Width, out.Height, 0,
                                  first, out.Width, rows, libyuv::kFilterBilinear) != 0) {
            failed = true;
            return;
        }
        ConvertRows(_scaled.data() + static_cast<size_t>(first) * static_cast<size_t>(scaledStride), scaledStride,
                    out.Width, rows, out, first);
    };
    RunBands(bands, job);
    return !failed.load();
}

void ColourConverter::RunBands(int bands, const std::function<void(int)>& band) {
    if (bands <= 1 || _workers.empty()) {
        for (int i = 0; i < bands; ++i) band(i);
        return;
    }
    {
        std::lock_guard lock(_mutex);
        _job = &band;
        _bands = bands;
        _nextBand = 0;
        _pending = bands;
        _generation++;
    }
    _start.notify_all();
    // The calling thread takes bands too; whoever is free takes the next one.
    for (;;) {
        int mine;
        {
            std::lock_guard lock(_mutex);
            if (_nextBand >= _bands) break;
            mine = _nextBand++;
        }
        band(mine);
        std::lock_guard lock(_mutex);
        --_pending;
    }
    std::unique_lock lock(_mutex);
    _done.wait(lock, [this] { return _pending == 0; });
    _job = nullptr;
}

void ColourConverter::Work(size_t) {
    Halyard::Core::SetCurrentThreadName("colour-convert");
    uint64_t seen = 0;
    std::unique_lock lock(_mutex);
    for (;;) {
        _start.wait(lock, [&] { return _stopping || (_generation != seen && _job && _nextBand < _bands); });
        if (_stopping) return;
        seen = _generation;
        while (_job && _nextBand < _bands) {
            int mine = _nextBand++;
            const auto* job = _job;
            lock.unlock();
            (*job)(mine);
            lock.lock();
            if (--_pending == 0) _done.notify_all();
        }
    }
}

}  // namespace Halyard::Platform::AV
