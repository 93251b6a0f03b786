/*
 * Maps each theme item to a fixed opaque grey, taken from a light or a dark table by the item's
 * numeric value.
 */
#include <Halyard/Mac/Streamer/Helpers/MacThemeHelper.h>

namespace Halyard::Mac::Streamer::Helpers {

using ::Halyard::Streamer::Common::Enums::DisplayTheme;
using ::Halyard::Streamer::Forms::Enums::ThemeItem;

namespace {
QColor Grey(int partsOf256) {
    // The divisor is 256, so 128 gives exactly 0.5 and 255 stays just below full white.
    double value = partsOf256 / 256.0;
    return QColor::fromRgbF(static_cast<float>(value), static_cast<float>(value), static_cast<float>(value), 1.0f);
}
}  // namespace

QColor MacThemeHelper::ColorForItem(ThemeItem item, DisplayTheme theme) {
    static const QColor light[] = {Grey(240), Grey(80), Grey(128), Grey(255), Grey(44)};
    static const QColor dark[] = {Grey(53), Grey(192), Grey(144), Grey(109), Grey(230)};
    static const QColor other = Grey(240);
    auto index = static_cast<int32_t>(item);
    // The tables hold entries 0 to 4 in the numeric order of the enumeration. Any other item gets
    // the same grey in both themes.
    if (index < 0 || index > 4) return other;
    return theme == DisplayTheme::Dark ? dark[index] : light[index];
}

}  // namespace Halyard::Mac::Streamer::Helpers
