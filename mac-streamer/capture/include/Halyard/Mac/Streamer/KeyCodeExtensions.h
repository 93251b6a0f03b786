#pragma once
// Tables from the headset's key values (Windows virtual-key numbering) to modifier flags, to the
// layout-independent Mac key codes, and to the text a key types on a US English layout.
#include <cstdint>
#include <optional>
#include <string>

#include <Halyard/Kestrel/Slim/Keys.h>

namespace Halyard::Mac::Streamer {

class KeyCodeExtensions {
public:
    // The event flag the key holds while down, 0 for keys that are not modifiers.
    static uint64_t ToKeyboardFlags(Kestrel::Slim::Keys key);
    // The Mac key code of keys whose position does not depend on the layout; 0 for none.
    static uint16_t ToIndependentKey(Kestrel::Slim::Keys key);
    // The one-character text the key types on a US English layout, or none.
    static std::optional<std::string> ToString(Kestrel::Slim::Keys key, bool shift);
};

}  // namespace Halyard::Mac::Streamer
