#pragma once
#include <QColor>

#include <Halyard/Streamer/Common/Enums/DisplayTheme.h>
#include <Halyard/Streamer/Forms/Enums/ThemeItem.h>

namespace Halyard::Streamer::Forms {

// The platform's colours for each role in light and dark appearance. Called on the main thread.
class IThemeHelper {
public:
    virtual ~IThemeHelper() = default;
    virtual QColor ColorForItem(Enums::ThemeItem item, Common::Enums::DisplayTheme theme) = 0;
};

}  // namespace Halyard::Streamer::Forms
