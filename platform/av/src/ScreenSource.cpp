#include <Halyard/Platform/AV/ScreenSource.h>

#include <Halyard/Platform/AV/SampleBuffer.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "XConnection.h"

namespace Halyard::Platform::AV {

namespace {

using detail::MakeReply;

// A local static is built on first use, so the mutex and the slot below work even when called
// during static initialisation elsewhere.
std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}
IScreenSource::Factory& FactorySlot() {
    static IScreenSource::Factory f;
    return f;
}

// Shared-memory segments the server writes pictures into. A captured picture is the segment
// itself, handed out until its last user lets go: the server's copy is the only one. The pool
// outlives the source while pictures are out.
struct SegmentPool {
    struct Segment {
        int shmId = -1;
        uint8_t* addr = nullptr;
        size_t size = 0;
        xcb_shm_seg_t seg = 0;
        std::chrono::steady_clock::time_point released;
    };
    std::mutex mutex;
    std::vector<Segment*> free;
    size_t out = 0;
    bool closed = false;

    static void Destroy(Segment* s) {
        if (s->addr) shmdt(s->addr);
        delete s;
    }
    void Release(Segment* s) {
        std::lock_guard lock(mutex);
        out--;
        if (closed) {
            Destroy(s);
            return;
        }
        s->released = std::chrono::steady_clock::now();
        free.push_back(s);  // the most recently used last
    }
};

class X11ScreenSource final : public IScreenSource {
    // Requests one shared-memory grab is split into.
    static constexpr int GrabBands = 8;

    struct Band {
        xcb_shm_get_image_cookie_t cookie;
        int endRow;
        size_t bytes;
    };
    struct Grab {
        PixelBufferPtr picture;  // keeps the segment out until the server has written it
        int originX = 0, originY = 0;
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor;
        std::vector<Band> bands;
    };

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
    ~X11ScreenSource() override {
        // Every picture still being written is finished (or failed) before the connection goes.
        {
            std::lock_guard lock(_grabsMutex);
            _stopping = true;
        }
        _grabsChanged.notify_all();
        if (_reader.joinable()) _reader.join();
        std::lock_guard lock(_segments->mutex);
        _segments->closed = true;
        for (auto* s : _segments->free) {
            xcb_shm_detach(_x.Get(), s->seg);
            SegmentPool::Destroy(s);
        }
        _segments->free.clear();
        // Segments still out stay mapped until their pictures go; the server forgets them when the
        // connection closes, and nothing asks it to write into them any more.
        xcb_flush(_x.Get());
    }

    PixelBufferPtr Capture(const DisplayRect& region, bool withCursor) override {
        std::lock_guard lock(_mutex);
        auto* c = _x.Get();
        if (xcb_connection_has_error(c)) return nullptr;
        if (_grabFailed.exchange(false)) _screenKnown = false;  // reported by the reader thread
        // The screen's size, asked again twice a second or after a failed grab (one round trip saved
        // per frame; a grab beyond a screen that shrank meanwhile just fails once).
        auto now = std::chrono::steady_clock::now();
        if (!_screenKnown || now - _screenAsked > std::chrono::milliseconds(500)) {
            auto geometry = MakeReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, _x.Root()), nullptr));
            if (!geometry) return nullptr;
            _screenWidth = geometry->width;
            _screenHeight = geometry->height;
            _screenKnown = true;
            _screenAsked = now;
        }
        // Cut the region to what the screen really shows.
        auto clampCoord = [](double v) { return std::isfinite(v) ? std::clamp(v, -65536.0, 65536.0) : 0.0; };
        int x0 = std::max(0, static_cast<int>(clampCoord(region.X)));
        int y0 = std::max(0, static_cast<int>(clampCoord(region.Y)));
        int x1 = std::min<int>(_screenWidth, static_cast<int>(clampCoord(region.X + region.Width)));
        int y1 = std::min<int>(_screenHeight, static_cast<int>(clampCoord(region.Y + region.Height)));
        if (x1 <= x0 || y1 <= y0) return nullptr;
        int w = x1 - x0, h = y1 - y0;
        // The cursor is asked for first, so that its reply travels with the picture's.
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor;
        if (withCursor && _haveFixes) cursor = xcb_xfixes_get_cursor_image(c);
        PixelBufferPtr picture;
        if (_haveShm) {
            picture = GrabShm(x0, y0, w, h, cursor);
            if (picture) return picture;  // the reader finishes it, cursor included
        }
        {
            picture = _pool->Acquire(w, h);  // every byte is written below
            if (!GrabPlain(x0, y0, w, h, *picture)) {
                if (cursor) std::free(xcb_xfixes_get_cursor_image_reply(c, *cursor, nullptr));
                _screenKnown = false;
                return nullptr;
            }
        }
        if (cursor) DrawCursor(*cursor, x0, y0, *picture);
        return picture;
    }

private:
    // A free segment of exactly the size, or a new one; null when shared memory fails or too many
    // pictures are out (then a copy into the plain pool takes over).
    SegmentPool::Segment* TakeSegment(size_t size) {
        {
            std::lock_guard lock(_segments->mutex);
            auto& free = _segments->free;
            for (auto it = free.begin(); it != free.end();) {
                if ((*it)->size != size) {  // the region changed: no further use
                    xcb_shm_detach(_x.Get(), (*it)->seg);
                    SegmentPool::Destroy(*it);
                    it = free.erase(it);
                } else {
                    ++it;
                }
            }
            // A burst (a slow first frame, a caller holding pictures) leaves extra segments: 8 MB
            // each at 1080p. One that has stayed unused goes, as long as another free one is left.
            auto now = std::chrono::steady_clock::now();
            while (free.size() > 1 && now - free.front()->released > UnusedSegmentLifetime) {
                xcb_shm_detach(_x.Get(), free.front()->seg);
                SegmentPool::Destroy(free.front());
                free.erase(free.begin());
            }
            if (!free.empty()) {
                auto* s = free.back();
                free.pop_back();
                _segments->out++;
                return s;
            }
            if (_segments->out >= MaxSegmentsOut) return nullptr;
        }
        auto* s = new SegmentPool::Segment;
        s->size = size;
        s->shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (s->shmId < 0) {
            delete s;
            return nullptr;
        }
        void* addr = shmat(s->shmId, nullptr, 0);
        shmctl(s->shmId, IPC_RMID, nullptr);  // freed once both sides detach
        if (addr == reinterpret_cast<void*>(-1)) {
            delete s;
            return nullptr;
        }
        s->addr = static_cast<uint8_t*>(addr);
        s->seg = xcb_generate_id(_x.Get());
        auto ck = xcb_shm_attach_checked(_x.Get(), s->seg, static_cast<uint32_t>(s->shmId), 0);
        if (auto* err = xcb_request_check(_x.Get(), ck)) {
            std::free(err);
            SegmentPool::Destroy(s);
            _haveShm = false;
            return nullptr;
        }
        std::lock_guard lock(_segments->mutex);
        _segments->out++;
        return s;
    }

    // Asks the server for the picture in bands of rows, all at once, and hands it out unfinished:
    // the reader thread takes the replies in order and reports each band as written, so the
    // conversion starts on the top rows while the server still copies the bottom ones.
    PixelBufferPtr GrabShm(int x, int y, int w, int h, std::optional<xcb_xfixes_get_cursor_image_cookie_t>& cursor) {
        size_t size = static_cast<size_t>(w) * h * 4;
        auto* segment = TakeSegment(size);
        if (!segment) return nullptr;
        std::weak_ptr<SegmentPool> weakPool = _segments;
        auto giveBack = [weakPool, segment] {
            if (auto pool = weakPool.lock()) pool->Release(segment);
            else SegmentPool::Destroy(segment);
        };
        auto* c = _x.Get();
        Grab grab;
        grab.originX = x;
        grab.originY = y;
        grab.cursor = std::exchange(cursor, std::nullopt);
        int bandRows = std::max(16, (h + GrabBands - 1) / GrabBands);
        for (int row = 0; row < h; row += bandRows) {
            int rows = std::min(bandRows, h - row);
            auto offset = static_cast<uint32_t>(static_cast<size_t>(row) * w * 4);
            grab.bands.push_back(
                {xcb_shm_get_image(c, _x.Root(), static_cast<int16_t>(x), static_cast<int16_t>(y + row),
                                   static_cast<uint16_t>(w), static_cast<uint16_t>(rows), ~0u,
                                   XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, offset),
                 row + rows, static_cast<size_t>(rows) * w * 4});
        }
        xcb_flush(c);
        grab.picture = PixelBuffer::WrapUnfinished(w, h, segment->addr, giveBack);
        auto picture = grab.picture;
        {
            std::lock_guard lock(_grabsMutex);
            _grabs.push_back(std::move(grab));
            if (!_reader.joinable()) _reader = std::thread([this] { ReadGrabs(); });
        }
        _grabsChanged.notify_all();
        return picture;
    }

    void ReadGrabs() {
        for (;;) {
            Grab grab;
            {
                std::unique_lock lock(_grabsMutex);
                _grabsChanged.wait(lock, [this] { return _stopping || !_grabs.empty(); });
                if (_grabs.empty()) return;  // stopping, and nothing left to finish
                grab = std::move(_grabs.front());
                _grabs.pop_front();
            }
            Finish(grab);
        }
    }

    // The replies of one grab, in the order they were asked for. Whatever fails, every reply is
    // taken and the picture is finished, so no reader waits for ever.
    void Finish(Grab& grab) {
        auto* c = _x.Get();
        auto& picture = *grab.picture;
        bool ok = true;
        xcb_xfixes_get_cursor_image_reply_t* cursorReply = nullptr;
        try {
            if (grab.cursor) cursorReply = xcb_xfixes_get_cursor_image_reply(c, *grab.cursor, nullptr);
            int firstRow = 0;
            for (auto& band : grab.bands) {
                if (!ok) {
                    xcb_discard_reply(c, band.cookie.sequence);
                    continue;
                }
                auto reply = MakeReply(xcb_shm_get_image_reply(c, band.cookie, nullptr));
                if (!reply || reply->size < band.bytes) {
                    ok = false;
                    continue;
                }
                if (cursorReply) DrawCursor(*cursorReply, grab.originX, grab.originY, firstRow, band.endRow, picture);
                picture.RowsWritten(band.endRow);
                firstRow = band.endRow;
            }
        } catch (const std::exception& e) {
            spdlog::warn("screen grab: {}", e.what());
            ok = false;
        }
        std::free(cursorReply);
        if (!ok) _grabFailed = true;  // the screen may have changed: ask its size again
        picture.FinishWriting(ok, MonotonicNanoseconds());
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
            std::memcpy(out.Row(row), xcb_get_image_data(reply.get()), static_cast<size_t>(w) * rows * 4);
        }
        return true;
    }

    void DrawCursor(xcb_xfixes_get_cursor_image_cookie_t cookie, int originX, int originY, PixelBuffer& out) {
        auto cursor = MakeReply(xcb_xfixes_get_cursor_image_reply(_x.Get(), cookie, nullptr));
        if (cursor) DrawCursor(*cursor, originX, originY, 0, out.Height(), out);
    }

    // The rows [fromRow, toRow) of the cursor image over the picture.
    static void DrawCursor(const xcb_xfixes_get_cursor_image_reply_t& cursor, int originX, int originY, int fromRow,
                           int toRow, PixelBuffer& out) {
        auto* reply = const_cast<xcb_xfixes_get_cursor_image_reply_t*>(&cursor);
        const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
        int len = xcb_xfixes_get_cursor_image_cursor_image_length(reply);
        if (len < cursor.width * cursor.height) return;
        int left = cursor.x - cursor.xhot - originX, top = cursor.y - cursor.yhot - originY;
        for (int cy = 0; cy < cursor.height; ++cy) {
            int y = top + cy;
            if (y < fromRow || y >= toRow || y < 0 || y >= out.Height()) continue;
            uint8_t* row = out.RawData() + static_cast<size_t>(y) * out.BytesPerRow();
            for (int cx = 0; cx < cursor.width; ++cx) {
                int x = left + cx;
                if (x < 0 || x >= out.Width()) continue;
                uint32_t p = pixels[cy * cursor.width + cx];  // premultiplied ARGB
                uint32_t a = p >> 24;
                if (a == 0) continue;
                uint8_t* d = row + x * 4;
                uint32_t inv = 255 - a;
                d[0] = static_cast<uint8_t>(std::min(255u, (p & 0xff) + d[0] * inv / 255));
                d[1] = static_cast<uint8_t>(std::min(255u, ((p >> 8) & 0xff) + d[1] * inv / 255));
                d[2] = static_cast<uint8_t>(std::min(255u, ((p >> 16) & 0xff) + d[2] * inv / 255));
            }
        }
    }

    // Pictures out at once beyond which the grab falls back to copying (a caller that keeps many).
    static constexpr size_t MaxSegmentsOut = 6;
    static constexpr auto UnusedSegmentLifetime = std::chrono::seconds(2);

    std::mutex _mutex;
    std::shared_ptr<PixelBufferPool> _pool = PixelBufferPool::Create();
    std::shared_ptr<SegmentPool> _segments = std::make_shared<SegmentPool>();
    detail::XConnection _x;
    bool _haveShm = false;
    bool _haveFixes = false;
    bool _screenKnown = false;
    int _screenWidth = 0, _screenHeight = 0;
    std::chrono::steady_clock::time_point _screenAsked;
    std::atomic<bool> _grabFailed{false};

    std::mutex _grabsMutex;
    std::condition_variable _grabsChanged;
    std::deque<Grab> _grabs;
    bool _stopping = false;
    std::thread _reader;  // declared last: started on the first shared-memory grab, joined first
};

}  // namespace

std::shared_ptr<IScreenSource> CreateX11ScreenSource() { return std::make_shared<X11ScreenSource>(); }

std::shared_ptr<IScreenSource> IScreenSource::Create() {
    Factory factory;
    {
        // The factory is copied under the lock and called after it is released, so it may itself
        // call Create() or SetFactory() without deadlock.
        std::lock_guard lock(FactoryMutex());
        factory = FactorySlot();
    }
    return factory ? factory() : CreateX11ScreenSource();
}

// Setting an empty factory brings back the X11 source. Sources already created are not affected.
void IScreenSource::SetFactory(Factory factory) {
    std::lock_guard lock(FactoryMutex());
    FactorySlot() = std::move(factory);
}

PixelBufferPtr FakeScreenSource::Capture(const DisplayRect& region, bool withCursor) {
    std::lock_guard lock(_mutex);
    // Recorded before the size check, so refused requests show up in Requests() too.
    _requests.push_back({region, withCursor});
    int w = static_cast<int>(region.Width), h = static_cast<int>(region.Height);
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
    auto picture = std::make_shared<PixelBuffer>(w, h);
    auto* d = reinterpret_cast<uint32_t*>(picture->Data());
    // Writes w * h words in one run, which relies on rows that follow each other without padding.
    std::fill(d, d + static_cast<size_t>(w) * h, _colour);
    return picture;
}

std::vector<FakeScreenSource::Request> FakeScreenSource::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

}  // namespace Halyard::Platform::AV
