#pragma once
#include <string>

#include <Halyard/Streamer/Common/Enums/MessageBoxButton.h>
#include <Halyard/Streamer/Common/Enums/MessageBoxImage.h>
#include <Halyard/Streamer/Common/Enums/MessageBoxResult.h>

namespace Halyard::Streamer::Common::Helpers {

class IMessageBoxHelper {
public:
    virtual ~IMessageBoxHelper() = default;
    // Modal alert; blocks until closed and returns the button pressed (None when closed otherwise).
    virtual Enums::MessageBoxResult Show(const std::string& message, Enums::MessageBoxButton buttons,
                                         Enums::MessageBoxImage image, Enums::MessageBoxResult defaultResult,
                                         const std::string& caption) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
