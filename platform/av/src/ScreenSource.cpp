#include <Halyard/Platform/AV/ScreenSource.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "XConnection.h"

namespace Halyard::Platform::AV {

namespace {

using detail::MakeReply;

std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}
IScreenSource::Factory& FactorySlot() {
    static IScreenSource::Factory f;
    return f;
}

class X11ScreenSource final : public IScreenSource {
public:
    X11ScreenSource() {
        auto* c = _x.Get();
        auto shm = xcb_get_extension_data(c, &xcb_shm_id);
        _haveShm = shm && shm->present;
        auto fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (fixes && fixes->present) {
            auto v = MakeReply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            _haveFixes = v != nullptr;
        }
    }
    ~X11ScreenSource() override { ReleaseSegment(); }

    PixelBufferPtr Capture(const DisplayRect& region, bool withCursor) override {
        std::lock_guard lock(_mutex);
        auto* c = _x.Get();
        if (xcb_connection_has_error(c)) return nullptr;
        auto geometry = MakeReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, _x.Root()), nullptr));
        if (!geometry) return nullptr;
        // Cut the region to what the screen really shows.
        auto clampCoord = [](double v) { return std::isfinite(v) ? std::clamp(v, -65536.0, 65536.0) : 0.0; };
        int x0 = std::max(0, static_cast<int>(clampCoord(region.X)));
        int y0 = std::max(0, static_cast<int>(clampCoord(region.Y)));
        int x1 = std::min<int>(geometry->width, static_cast<int>(clampCoord(region.X + region.Width)));
        int y1 = std::min<int>(geometry->height, static_cast<int>(clampCoord(region.Y + region.Height)));
        if (x1 <= x0 || y1 <= y0) return nullptr;
        int w = x1 - x0, h = y1 - y0;
        auto picture = _pool->Acquire(w, h);  // every byte is written below
        if (!(_haveShm && GrabShm(x0, y0, w, h, *picture)) && !GrabPlain(x0, y0, w, h, *picture)) return nullptr;
        if (withCursor && _haveFixes) DrawCursor(x0, y0, *picture);
        return picture;
    }

private:
    bool EnsureSegment(size_t size) {
        if (_segmentSize >= size) return true;
        ReleaseSegment();
        _shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (_shmId < 0) return false;
        void* addr = shmat(_shmId, nullptr, 0);
        shmctl(_shmId, IPC_RMID, nullptr);  // freed once both sides detach
        if (addr == reinterpret_cast<void*>(-1)) {
            _shmId = -1;
            return false;
        }
        _shmAddr = static_cast<uint8_t*>(addr);
        _segment = xcb_generate_id(_x.Get());
        auto ck = xcb_shm_attach_checked(_x.Get(), _segment, static_cast<uint32_t>(_shmId), 0);
        if (auto* err = xcb_request_check(_x.Get(), ck)) {
            std::free(err);
            shmdt(_shmAddr);
            _shmAddr = nullptr;
            _shmId = -1;
            _haveShm = false;
            return false;
        }
        _segmentSize = size;
        return true;
    }
    void ReleaseSegment() {
        if (!_shmAddr) return;
        xcb_shm_detach(_x.Get(), _segment);
        xcb_flush(_x.Get());
        shmdt(_shmAddr);
        _shmAddr = nullptr;
        _segmentSize = 0;
    }

    // Depth 24 leaves the pad byte undefined: set alpha while copying, a word at a time.
    static void CopyRow(const uint8_t* src, uint8_t* dst, int w) {
        const auto* s = reinterpret_cast<const uint32_t*>(src);
        auto* d = reinterpret_cast<uint32_t*>(dst);
        for (int x = 0; x < w; ++x) d[x] = s[x] | 0xff000000u;
    }
    static void CopyRows(const uint8_t* src, int w, int h, size_t srcStride, PixelBuffer& out) {
        for (int y = 0; y < h; ++y) CopyRow(src + static_cast<size_t>(y) * srcStride, out.Row(y), w);
    }

    bool GrabShm(int x, int y, int w, int h, PixelBuffer& out) {
        size_t size = static_cast<size_t>(w) * h * 4;
        if (!EnsureSegment(size)) return false;
        auto* c = _x.Get();
        auto reply = MakeReply(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, _x.Root(), x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, _segment, 0), nullptr));
        if (!reply || reply->size < size) return false;
        CopyRows(_shmAddr, w, h, static_cast<size_t>(w) * 4, out);
        return true;
    }

    bool GrabPlain(int x, int y, int w, int h, PixelBuffer& out) {
        auto* c = _x.Get();
        // Row bands keep each request under the server's maximum request size.
        int band = std::max(1, static_cast<int>((4u << 20) / (static_cast<unsigned>(w) * 4)));
        for (int row = 0; row < h; row += band) {
            int rows = std::min(band, h - row);
            auto reply = MakeReply(xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, _x.Root(), x, y + row, w, rows, ~0u), nullptr));
            if (!reply) return false;
            int len = xcb_get_image_data_length(reply.get());
            if (len < w * rows * 4) return false;
            for (int r = 0; r < rows; ++r) {
                CopyRow(xcb_get_image_data(reply.get()) + static_cast<size_t>(r) * w * 4, out.Row(row + r), w);
            }
        }
        return true;
    }

    void DrawCursor(int originX, int originY, PixelBuffer& out) {
        auto* c = _x.Get();
        auto cursor = MakeReply(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (!cursor) return;
        const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
        int len = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
        if (len < cursor->width * cursor->height) return;
        int left = cursor->x - cursor->xhot - originX, top = cursor->y - cursor->yhot - originY;
        for (int cy = 0; cy < cursor->height; ++cy) {
            int y = top + cy;
            if (y < 0 || y >= out.Height()) continue;
            for (int cx = 0; cx < cursor->width; ++cx) {
                int x = left + cx;
                if (x < 0 || x >= out.Width()) continue;
                uint32_t p = pixels[cy * cursor->width + cx];  // premultiplied ARGB
                uint32_t a = p >> 24;
                if (a == 0) continue;
                uint8_t* d = out.Row(y) + x * 4;
                uint32_t inv = 255 - a;
                d[0] = static_cast<uint8_t>(std::min(255u, (p & 0xff) + d[0] * inv / 255));
                d[1] = static_cast<uint8_t>(std::min(255u, ((p >> 8) & 0xff) + d[1] * inv / 255));
                d[2] = static_cast<uint8_t>(std::min(255u, ((p >> 16) & 0xff) + d[2] * inv / 255));
            }
        }
    }

    std::mutex _mutex;
    std::shared_ptr<PixelBufferPool> _pool = PixelBufferPool::Create();
    detail::XConnection _x;
    bool _haveShm = false;
    bool _haveFixes = false;
    int _shmId = -1;
    uint8_t* _shmAddr = nullptr;
    size_t _segmentSize = 0;
    xcb_shm_seg_t _segment = 0;
};

}  // namespace

std::shared_ptr<IScreenSource> CreateX11ScreenSource() { return std::make_shared<X11ScreenSource>(); }

std::shared_ptr<IScreenSource> IScreenSource::Create() {
    Factory factory;
    {
        std::lock_guard lock(FactoryMutex());
        factory = FactorySlot();
    }
    return factory ? factory() : CreateX11ScreenSource();
}

void IScreenSource::SetFactory(Factory factory) {
    std::lock_guard lock(FactoryMutex());
    FactorySlot() = std::move(factory);
}

PixelBufferPtr FakeScreenSource::Capture(const DisplayRect& region, bool withCursor) {
    std::lock_guard lock(_mutex);
    _requests.push_back({region, withCursor});
    int w = static_cast<int>(region.Width), h = static_cast<int>(region.Height);
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
    auto picture = std::make_shared<PixelBuffer>(w, h);
    auto* d = reinterpret_cast<uint32_t*>(picture->Data());
    std::fill(d, d + static_cast<size_t>(w) * h, _colour);
    return picture;
}

std::vector<FakeScreenSource::Request> FakeScreenSource::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

}  // namespace Halyard::Platform::AV
