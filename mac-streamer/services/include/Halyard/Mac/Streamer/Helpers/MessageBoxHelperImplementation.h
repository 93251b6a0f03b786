#pragma once
#include <Halyard/Streamer/Common/Helpers/IMessageBoxHelper.h>

namespace Halyard::Mac::Streamer::Helpers {

// A modal alert whose pressed button maps back to a MessageBoxResult. Main thread only.
class MessageBoxHelperImplementation final : public ::Halyard::Streamer::Common::Helpers::IMessageBoxHelper {
public:
    ::Halyard::Streamer::Common::Enums::MessageBoxResult Show(
        const std::string& message, ::Halyard::Streamer::Common::Enums::MessageBoxButton buttons,
        ::Halyard::Streamer::Common::Enums::MessageBoxImage image,
        ::Halyard::Streamer::Common::Enums::MessageBoxResult defaultResult, const std::string& caption) override;
};

}  // namespace Halyard::Mac::Streamer::Helpers
