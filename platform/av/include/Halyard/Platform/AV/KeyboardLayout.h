#pragma once
// A keyboard layout that translates a physical key (a Mac virtual key code) and a modifier state
// into the text it types. Backed by xkbcommon: the X server's current keymap, or one compiled from
// layout names (for example "us", "fr").
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Halyard::Platform::AV {

inline constexpr uint32_t KeyModifierStateNone = 0;
inline constexpr uint32_t KeyModifierStateShift = 2;  // the Shift bit of event modifiers >> 8
inline constexpr int32_t KeyTranslateNoErr = 0;
inline constexpr int32_t KeyTranslateParamErr = -50;

class IKeyboardLayout {
public:
    virtual ~IKeyboardLayout() = default;
    // The UTF-8 text the key types (at most maxLength characters); an error status when the key
    // does not exist on this layout.
    virtual int32_t Translate(uint16_t keyCode, uint32_t modifierState, size_t maxLength, std::string* text) const = 0;
    virtual std::string Name() const = 0;

    // The layout the X server uses now; the "us" layout when no server is reachable. Null when
    // no keymap can be compiled at all.
    static std::shared_ptr<IKeyboardLayout> CopyCurrent();
    static void SetCurrentOverride(std::shared_ptr<IKeyboardLayout> layout);
    // A layout compiled from names; null when it cannot be compiled.
    static std::shared_ptr<IKeyboardLayout> FromNames(const std::string& layout, const std::string& variant = "");
};

// A table of (key code, modifier state) -> text.
class FakeKeyboardLayout final : public IKeyboardLayout {
public:
    std::map<std::pair<uint16_t, uint32_t>, std::string> Table;
    int32_t Translate(uint16_t keyCode, uint32_t modifierState, size_t maxLength, std::string* text) const override;
    std::string Name() const override { return "fake"; }
};

}  // namespace Halyard::Platform::AV
