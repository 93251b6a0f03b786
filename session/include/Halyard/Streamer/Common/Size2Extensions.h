#pragma once
#include <Halyard/Kestrel/Slim/Size2.h>

namespace Halyard::Streamer::Common {

// Capture sizes: scales a size down into a bound keeping its aspect, both sides truncated. (The
// shared records' Fit rounds instead; media files use that one.)
struct Size2Extensions {
    static Kestrel::Slim::Size2 Fit(Kestrel::Slim::Size2 size, Kestrel::Slim::Size2 bounds);
};

}  // namespace Halyard::Streamer::Common
