#pragma once

namespace Halyard::Core::Reactive {

// The value of a stream whose items carry no data (a configuration changed, a button was clicked).
struct Unit {
    friend constexpr bool operator==(Unit, Unit) { return true; }
};

}  // namespace Halyard::Core::Reactive
