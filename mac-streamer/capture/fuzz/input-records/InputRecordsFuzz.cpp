// The headset's per-frame input records as the input thread applies them: each 296-byte record is
// read whole from the data channel's bytes, then goes through the keyboard, mouse and touch
// translators in that order, and they inject through the real injection managers into a recording
// event poster; the latency becomes the session's milliseconds. No record may throw: the input
// thread would end the session on it. The first byte of the input picks the keyboard layout; a
// record cut short at the end is the peer closing, as on the socket.
#include <Halyard/Core/Stream.h>
#include <Halyard/Kestrel/Slim/RawKeyboardState.h>
#include <Halyard/Mac/Streamer/KeyboardInjectionManager.h>
#include <Halyard/Mac/Streamer/KeysToKeyCodeMapper.h>
#include <Halyard/Mac/Streamer/MouseInjectionManager.h>
#include <Halyard/Mobile/Shared/FrameData.h>
#include <Halyard/Platform/AV/EventPoster.h>
#include <Halyard/Platform/AV/KeyboardLayout.h>
#include <Halyard/Streamer/Common/Managers/KeyboardInputManager.h>
#include <Halyard/Streamer/Common/Managers/MouseInputManager.h>
#include <Halyard/Streamer/Common/Managers/StreamerManager.h>
#include <Halyard/Streamer/Common/Managers/TouchInputManager.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Halyard;
using Mobile::Shared::FrameData;
using Platform::AV::RecordingEventPoster;
using namespace Streamer::Common::Managers;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::shared_ptr<Platform::AV::IKeyboardLayout>& Layout(uint8_t choice) {
    static const std::vector<std::shared_ptr<Platform::AV::IKeyboardLayout>> layouts{
        Platform::AV::IKeyboardLayout::FromNames("us"), Platform::AV::IKeyboardLayout::FromNames("de"),
        Platform::AV::IKeyboardLayout::FromNames("fr")};
    return layouts[choice % layouts.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto poster = std::make_shared<RecordingEventPoster>();
    auto keyboardInjector = std::make_shared<Mac::Streamer::KeyboardInjectionManager>(
        std::make_unique<Mac::Streamer::KeysToKeyCodeMapper>(Layout(data[0])), poster);
    auto mouseInjector = std::make_shared<Mac::Streamer::MouseInjectionManager>(poster);
    // The smoother's clock moves 16 ms per record, so time-outs depend on the input alone.
    int64_t now = 0;
    KeyboardInputManager keyboard(keyboardInjector);
    MouseInputManager mouse(mouseInjector, [&now] { return now; });
    TouchInputManager touch(mouseInjector);

    Core::MemoryStream channel(std::vector<uint8_t>(data + 1, data + size));
    FrameData record;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t left = size - 1; left >= FrameData::Size; left -= FrameData::Size) {
        channel.ReadExactly(std::span<uint8_t>(bytes, FrameData::Size));
        keyboard.HandleState(record.Keyboard);
        mouse.HandleState(record.Mouse);
        touch.HandleState(record.PrimaryPointer, record.SecondaryPointer, record.Mouse);
        (void)StreamerManager::LatencyMilliseconds(record.Latency);
        now += 16;
    }
    // The end of a session releases whatever is held.
    keyboard.ReleaseAll();
    mouse.ReleaseAll();
    touch.ReleaseAll();
    for (const auto& r : poster->Records())
        if (r.EventKind == RecordingEventPoster::Kind::Mouse) Check(std::isfinite(r.X) && std::isfinite(r.Y));
    return 0;
}
