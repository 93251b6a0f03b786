#include <Halyard/Platform/AV/KeyboardLayout.h>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <mutex>

#include <spdlog/spdlog.h>

#include "KeyCodeTable.h"
#include "XConnection.h"

namespace Halyard::Platform::AV {

namespace {

std::mutex& OverrideMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<IKeyboardLayout>& OverrideSlot() {
    static std::shared_ptr<IKeyboardLayout> slot;
    return slot;
}

// Counts UTF-8 code points and cuts after maxLength of them.
std::string Truncate(const std::string& s, size_t maxLength) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a code point and are not counted. For "aéb" (61 c3
        // a9 62) and a limit of 2, the third start byte is at i = 3, so the result is "aé" with no
        // character split.
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
            if (count == maxLength) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

class XkbKeyboardLayout final : public IKeyboardLayout {
public:
    XkbKeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::string name)
        : _context(context), _keymap(keymap), _name(std::move(name)) {}
    ~XkbKeyboardLayout() override {
        xkb_keymap_unref(_keymap);
        xkb_context_unref(_context);
    }

    int32_t Translate(uint16_t keyCode, uint32_t modifierState, size_t maxLength, std::string* text) const override {
        text->clear();
        int evdev = detail::MacKeyCodeToEvdev(keyCode);
        if (evdev < 0) return KeyTranslateParamErr;
        xkb_keycode_t code = static_cast<xkb_keycode_t>(evdev + 8);
        if (code < xkb_keymap_min_keycode(_keymap) || code > xkb_keymap_max_keycode(_keymap))
            return KeyTranslateParamErr;
        xkb_state* state = xkb_state_new(_keymap);
        if (!state) return KeyTranslateParamErr;
        if (modifierState & KeyModifierStateShift) {
            xkb_mod_index_t shift = xkb_keymap_mod_get_index(_keymap, XKB_MOD_NAME_SHIFT);
            if (shift != XKB_MOD_INVALID) xkb_state_update_mask(state, 1u << shift, 0, 0, 0, 0, 0);
        }
        char buffer[64] = {};
        int n = xkb_state_key_get_utf8(state, code, buffer, sizeof buffer);
        xkb_state_unref(state);
        if (n > 0) {
            std::string s(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
            // Control characters are not typed text.
            if (s.size() == 1 && (static_cast<unsigned char>(s[0]) < 0x20 || s[0] == 0x7f)) s.clear();
            *text = Truncate(s, maxLength);
        }
        return KeyTranslateNoErr;
    }
    std::string Name() const override { return _name; }

private:
    xkb_context* _context;
    xkb_keymap* _keymap;
    std::string _name;
};

// Returns null on any failure, including an exception from opening the connection, so that
// CopyCurrent can fall back. The keymap is compiled on the client side and outlives the local
// connection.
std::shared_ptr<IKeyboardLayout> FromServer() {
    try {
        detail::XConnection x;
        if (!xkb_x11_setup_xkb_extension(x.Get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return nullptr;
        int32_t device = xkb_x11_get_core_keyboard_device_id(x.Get());
        if (device < 0) return nullptr;
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context) return nullptr;
        xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, x.Get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) {
            xkb_context_unref(context);
            return nullptr;
        }
        // Layout 0 is the first group of the keymap; it can be unnamed, and building a std::string
        // from null is undefined.
        const char* layoutName = xkb_keymap_layout_get_name(keymap, 0);
        return std::make_shared<XkbKeyboardLayout>(context, keymap, layoutName ? layoutName : "x11");
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<IKeyboardLayout> IKeyboardLayout::FromNames(const std::string& layout, const std::string& variant) {
    // Without this flag the null options below would be filled from XKB_DEFAULT_OPTIONS, and the
    // same names could give different keymaps on different machines.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::make_shared<XkbKeyboardLayout>(context, keymap, layout);
}

std::shared_ptr<IKeyboardLayout> IKeyboardLayout::CopyCurrent() {
    {
        // The lock covers just the slot, so a slow X server does not hold up SetCurrentOverride.
        std::lock_guard lock(OverrideMutex());
        if (OverrideSlot()) return OverrideSlot();
    }
    if (auto layout = FromServer()) return layout;
    spdlog::warn("keyboard layout: X server keymap unavailable, using the us layout");
    return FromNames("us");
}

void IKeyboardLayout::SetCurrentOverride(std::shared_ptr<IKeyboardLayout> layout) {
    std::lock_guard lock(OverrideMutex());
    OverrideSlot() = std::move(layout);
}

int32_t FakeKeyboardLayout::Translate(uint16_t keyCode, uint32_t modifierState, size_t maxLength,
                                      std::string* text) const {
    text->clear();
    // The key code and the whole modifier state must match an entry exactly. A miss counts as a
    // key that types nothing, not as an error.
    auto it = Table.find({keyCode, modifierState});
    if (it == Table.end()) return KeyTranslateNoErr;
    *text = Truncate(it->second, maxLength);
    return KeyTranslateNoErr;
}

}  // namespace Halyard::Platform::AV
