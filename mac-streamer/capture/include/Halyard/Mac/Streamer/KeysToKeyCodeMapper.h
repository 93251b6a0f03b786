#pragma once
// Finds the physical key that types a text on the current keyboard layout. The table is built
// once, when the mapper is made; a later change of layout is not followed.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Halyard/Kestrel/Slim/Keys.h>
#include <Halyard/Platform/AV/KeyboardLayout.h>

namespace Halyard::Mac::Streamer {

class KeysToKeyCodeMapper {
public:
    // The current layout of the system; throws InvalidOperationException when none is available.
    KeysToKeyCodeMapper();
    explicit KeysToKeyCodeMapper(std::shared_ptr<Platform::AV::IKeyboardLayout> layout);

    // The key codes that type the key's US English text here; empty when there is none.
    std::vector<uint16_t> GetKeyCodeForKey(Kestrel::Slim::Keys key, bool shift) const;
    static std::string GetKeyCodeCharacters(const Platform::AV::IKeyboardLayout& layout, uint16_t keyCode,
                                            uint32_t modifierState);

private:
    void MapToCurrentInput(const std::shared_ptr<Platform::AV::IKeyboardLayout>& layout);
    std::unordered_map<std::string, std::vector<uint16_t>> _table;
};

}  // namespace Halyard::Mac::Streamer
