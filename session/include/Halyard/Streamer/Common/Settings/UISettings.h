/*
 * Offers the product version as a string, on a settings object that only its base template can
 * construct.
 */
#pragma once
#include <string>

#include <Halyard/Core/SettingsBase.h>

namespace Halyard::Streamer::Common::Settings {

class UISettings : public Core::SettingsBase<UISettings> {
public:
    std::string ProductVersion() const;

private:
    friend class Core::SettingsBase<UISettings>;
    UISettings() = default;
};

}  // namespace Halyard::Streamer::Common::Settings
