#pragma once
#include <Halyard/Core/BindableBase.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

// Raises property changes through BindableBase::PropertyChanged ("ActiveDisplayTheme").
class IAppearanceHelper : public Core::BindableBase {
public:
    // Raised when the system switches between light and dark appearance.
    virtual Observable<Unit> AppearanceChanged() = 0;
    // The current appearance; its property change ("ActiveDisplayTheme") drives the colour bindings.
    virtual DisplayTheme ActiveDisplayTheme() const = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
