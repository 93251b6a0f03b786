/*
 * Answers permission questions by trying the resource itself: a connection to the X server stands
 * for the screen, a connection to the PulseAudio server for sound. Every check opens its own
 * connection and closes it before returning, so nothing is cached between calls. The request
 * method runs the same check inside a task and hands the outcome to the callback.
 */
#include <Halyard/Platform/App/PrivacyAccess.h>

#include <chrono>
#include <thread>

#include <Halyard/Core/Task.h>

#include <pulse/pulseaudio.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace Halyard::Platform::App {
namespace {

bool WithDisplay(bool needXTest) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // A failed xcb_connect still returns an object, so the error has to be asked for, and the
    // disconnect below runs on failure too.
    bool ok = connection && !xcb_connection_has_error(connection);
    if (ok && needXTest) {
        // The reply belongs to the connection's own cache: it must be read before the disconnect
        // and not freed here.
        auto* reply = xcb_get_extension_data(connection, &xcb_test_id);
        ok = reply && reply->present;
    }
    if (connection) xcb_disconnect(connection);
    return ok;
}

bool IsAudioServerReachable() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "halyard-permission-probe");
    bool ready = false;
    // Without the no-autospawn flag the probe could start a server itself and then report it as
    // reachable.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // A blocking iteration could wait past the three-second deadline, so events are polled
            // and the thread sleeps 5 ms between rounds.
            if (pa_mainloop_iterate(loop, 0, nullptr) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

}  // namespace

bool PrivacyAccess::IsScreenCaptureAllowed() { return WithDisplay(false); }

bool PrivacyAccess::IsProcessTrusted(bool) { return WithDisplay(true); }

AuthorizationStatus PrivacyAccess::AuthorizationStatusForMediaType(MediaType type) {
    // Every type other than Audio is decided by the display check.
    bool reachable = type == MediaType::Audio ? IsAudioServerReachable() : WithDisplay(false);
    return reachable ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
}

void PrivacyAccess::RequestAccessForMediaType(MediaType type, std::function<void(bool)> completion) {
    Core::Forget(Core::Task<>::Run([type, completion = std::move(completion)] {
        bool granted = AuthorizationStatusForMediaType(type) == AuthorizationStatus::Authorized;
        if (completion) completion(granted);
    }));
}

}  // namespace Halyard::Platform::App
