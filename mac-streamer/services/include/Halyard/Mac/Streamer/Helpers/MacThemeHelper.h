#pragma once
#include <Halyard/Streamer/Forms/IThemeHelper.h>

namespace Halyard::Mac::Streamer::Helpers {

// Fixed greys per colour role; the dark column for DisplayTheme::Dark, the light one otherwise.
class MacThemeHelper final : public ::Halyard::Streamer::Forms::IThemeHelper {
public:
    QColor ColorForItem(::Halyard::Streamer::Forms::Enums::ThemeItem item,
                        ::Halyard::Streamer::Common::Enums::DisplayTheme theme) override;
};

}  // namespace Halyard::Mac::Streamer::Helpers
