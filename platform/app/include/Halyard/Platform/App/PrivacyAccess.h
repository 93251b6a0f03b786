#pragma once
// What Linux actually gates in place of the privacy permissions: screen recording is the X server
// being reachable, input injection (accessibility trust) is XTest on that server, audio capture is
// the PulseAudio server being reachable. None of them can be granted by prompting, so a request
// only reports the current state.
#include <cstdint>
#include <functional>

namespace Halyard::Platform::App {

enum class MediaType { Audio, Video };

// The capture-device authorisation states.
enum class AuthorizationStatus : int32_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class PrivacyAccess {
public:
    static bool IsScreenCaptureAllowed();
    // The prompt flag is accepted for the caller's sake; nothing here can ask the user.
    static bool IsProcessTrusted(bool prompt);
    static AuthorizationStatus AuthorizationStatusForMediaType(MediaType type);
    // The completion runs later on a pool thread with the granted flag.
    static void RequestAccessForMediaType(MediaType type, std::function<void(bool)> completion);
};

}  // namespace Halyard::Platform::App
