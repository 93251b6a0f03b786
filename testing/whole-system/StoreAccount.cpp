// halyard-store-account: stores the account identifier as the program's settings page would, through
// the program's own settings object, secret store and computer identity.
//
//   halyard-store-account ACCOUNT
#include <cstdio>
#include <exception>
#include <string>

#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include "PlatformServices.h"

using Halyard::Mac::Streamer::PlatformServices;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Settings::StreamerSettings;

// Returns 0 once the account is saved, 1 when that fails and 2 for wrong usage; the whole-system
// test checks for 0 before it starts the streamer.
int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]).empty()) {
        std::fprintf(stderr, "usage: halyard-store-account ACCOUNT\n");
        return 2;
    }
    try {
        // Keep these assignments ahead of StreamerSettings::Default(), so that whatever the
        // settings object takes from AppServices is already in place.
        AppServices::System = PlatformServices::CreateSystemHelper();
        AppServices::SecurityHelper = PlatformServices::CreateSecurityHelper();
        AppServices::ProtectedDataHelper = PlatformServices::CreateProtectedDataHelper();
        auto& settings = StreamerSettings::Default();
        // Stops before anything is changed, so an unreadable secret store never leads to a save.
        if (settings.SecretStoreUnavailable()) {
            std::fprintf(stderr, "the secret store cannot be read\n");
            return 1;
        }
        // The assignment alone is not relied on to persist: the success message comes only after
        // Save has returned without an exception.
        settings.OculusID = std::string(argv[1]);
        settings.Save();
        std::printf("account stored\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot store the account: %s\n", e.what());
        return 1;
    }
}
