#pragma once
// The call stack at one point of the program. Capturing walks the stack and keeps only return
// addresses (no allocation, no names: a few microseconds), so failures can carry one at no real
// cost; function names, files and lines are looked up only when the trace is printed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Halyard::Core {

class StackTrace {
public:
    static constexpr size_t MaxFrames = 48;

    StackTrace() = default;
    // The stack of the caller; skip leaves out that many of the caller's own innermost frames.
    static StackTrace Capture(size_t skip = 0) noexcept;

    size_t FrameCount() const { return _count; }
    bool Empty() const { return _count == 0; }
    uintptr_t Frame(size_t index) const { return index < _count ? _frames[index] : 0; }

    // One line per frame, innermost first: "   at <function> in <file>:<line>", or with the
    // module and offset where the program has no debugging information for it. Frames that a
    // function inlined into another are listed too.
    std::string ToString() const;

private:
    struct Frames;
    std::array<uintptr_t, MaxFrames> _frames{};
    size_t _count = 0;
};

}  // namespace Halyard::Core
