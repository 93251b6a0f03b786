#pragma once
#include <Halyard/Kestrel/Slim/Keys.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Halyard::Kestrel::Slim {

// Up to eight keys the headset keyboard reports, each with its state flags.
struct RawKeyboardState {
    static constexpr std::uint8_t DownFlag = 0x01;
    static constexpr std::uint8_t PressedFlag = 0x02;  // a down edge since the last ResetPressed
    static constexpr int EntryCount = 8;

    struct Entry {
        Keys Key = Keys::None;  // None marks an empty entry
        std::uint8_t State = 0;
    };

    Entry Entries[EntryCount] = {};

    // State byte of the first entry holding key; 0 when none does.
    std::uint8_t GetState(Keys key) const {
        for (const auto& e : Entries)
            if (e.Key == key) return e.State;
        return 0;
    }
    std::uint8_t operator[](Keys key) const { return GetState(key); }
    bool IsKeyPressed(Keys key) const { return (GetState(key) & PressedFlag) != 0; }

    // Replaces the contents of list with the keys that are down, in entry order.
    void GetDownKeys(std::vector<Keys>& list) const {
        list.clear();
        for (const auto& e : Entries)
            if (e.State & DownFlag) list.push_back(e.Key);
    }

    // Clears the pressed edges; an entry left with no flags is freed.
    void ResetPressed() {
        for (auto& e : Entries) {
            e.State = static_cast<std::uint8_t>(e.State & ~PressedFlag);
            if (e.State == 0) e.Key = Keys::None;
        }
    }

    std::string ToString() const;
};

static_assert(sizeof(RawKeyboardState) == 16);
static_assert(std::is_trivially_copyable_v<RawKeyboardState>);
static_assert(std::is_standard_layout_v<RawKeyboardState>);
static_assert(offsetof(RawKeyboardState, Entries) == 0);

}  // namespace Halyard::Kestrel::Slim
