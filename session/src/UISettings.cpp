/*
 * Supplies the product version by asking AssemblyHelper on each call; nothing is cached here.
 */
#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Streamer/Common/Settings/UISettings.h>

namespace Halyard::Streamer::Common::Settings {

std::string UISettings::ProductVersion() const { return Core::AssemblyHelper::ProductVersion(); }

}  // namespace Halyard::Streamer::Common::Settings
