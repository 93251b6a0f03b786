/*
 * Takes the place of keyboard and mouse injection by turning calls into text lines in a CallLog.
 * Key and button overrides pass their own name to a private Record, while mouse moves and wheel
 * steps are handled separately. Giving both fakes the same log shows keyboard and mouse calls in
 * one sequence.
 */
#pragma once
#include <Halyard/Streamer/Common/Helpers/IKeyboardInjector.h>
#include <Halyard/Streamer/Common/Helpers/IMouseInjector.h>
#include <Halyard/Testing/Fakes/CallLog.h>

namespace Halyard::Testing::Fakes {

// Records "PressKeys(65,66)", "ReleaseKeys()", "TapKeys(65)"; empty lists are recorded too unless
// RecordEmpty is false.
class FakeKeyboardInjector : public Streamer::Common::Helpers::IKeyboardInjector {
public:
    // The default argument is evaluated per construction, so fakes made without a log do not share
    // one.
    explicit FakeKeyboardInjector(CallLogPtr log = CallLog::Make()) : Log(std::move(log)) {}
    void PressKeys(const std::vector<Streamer::Common::Helpers::Keys>& keys) override { Record("PressKeys", keys); }
    void ReleaseKeys(const std::vector<Streamer::Common::Helpers::Keys>& keys) override { Record("ReleaseKeys", keys); }
    void TapKeys(const std::vector<Streamer::Common::Helpers::Keys>& keys) override { Record("TapKeys", keys); }

    CallLogPtr Log;
    // A plain bool without locking, so set it before another thread uses the injector.
    bool RecordEmpty = true;

private:
    void Record(const char* name, const std::vector<Streamer::Common::Helpers::Keys>& keys);
};

// Records "LeftButtonDown(10,20)", "MouseMoved(10,20,L,-)", "MouseWheelMoved(0,-1)".
class FakeMouseInjector : public Streamer::Common::Helpers::IMouseInjector {
public:
    explicit FakeMouseInjector(CallLogPtr log = CallLog::Make()) : Log(std::move(log)) {}
    void LeftButtonUp(float x, float y) override { Record("LeftButtonUp", x, y); }
    void MiddleButtonUp(float x, float y) override { Record("MiddleButtonUp", x, y); }
    void RightButtonUp(float x, float y) override { Record("RightButtonUp", x, y); }
    void MouseMoved(float x, float y, bool left, bool right) override;
    void LeftButtonDown(float x, float y) override { Record("LeftButtonDown", x, y); }
    void MiddleButtonDown(float x, float y) override { Record("MiddleButtonDown", x, y); }
    void RightButtonDown(float x, float y) override { Record("RightButtonDown", x, y); }
    void MouseWheelMoved(int8_t first, int8_t second) override;

    CallLogPtr Log;

private:
    // The name begins the recorded line, so it is what CallLog's prefix filters match:
    // "LeftButton" finds both downs and ups.
    void Record(const char* name, float x, float y);
};

}  // namespace Halyard::Testing::Fakes
