#pragma once
// Grabs one picture of a region of the desktop. The X11 source reads the root window through
// MIT-SHM (plain GetImage when shared memory is unavailable), cuts the region to the screen, and
// draws the cursor from XFixes when asked. The server writes each picture straight into one of a
// few reused shared-memory segments, which is the picture handed out: no copy and no allocation
// per frame. A caller that keeps many pictures at once gets copies beyond that. The server is asked
// for a picture in bands of rows and the picture is handed out before they are all written (see
// PixelBuffer::WrapUnfinished): the colour conversion follows the server down the screen. The desktop is
// opaque: the fourth byte of each pixel is the server's pad byte (depth 24), left as it comes, since
// the encoder never reads it and a pass over every pixel to set it costs most of a millisecond.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <Halyard/Platform/AV/DisplaySystem.h>
#include <Halyard/Platform/AV/PixelBuffer.h>

namespace Halyard::Platform::AV {

class IScreenSource {
public:
    virtual ~IScreenSource() = default;
    // Null when nothing of the region is on the screen or the grab failed.
    virtual PixelBufferPtr Capture(const DisplayRect& region, bool withCursor) = 0;

    // Makes the source a capture session's screen input uses; tests install a fake.
    using Factory = std::function<std::shared_ptr<IScreenSource>()>;
    static std::shared_ptr<IScreenSource> Create();
    static void SetFactory(Factory factory);
};

std::shared_ptr<IScreenSource> CreateX11ScreenSource();

// Paints every picture in one colour (BGRA) and records each request.
class FakeScreenSource final : public IScreenSource {
public:
    struct Request {
        DisplayRect Region;
        bool WithCursor;
    };
    explicit FakeScreenSource(uint32_t bgra = 0xff204080) : _colour(bgra) {}
    PixelBufferPtr Capture(const DisplayRect& region, bool withCursor) override;
    std::vector<Request> Requests() const;

private:
    mutable std::mutex _mutex;
    uint32_t _colour;
    std::vector<Request> _requests;
};

}  // namespace Halyard::Platform::AV
