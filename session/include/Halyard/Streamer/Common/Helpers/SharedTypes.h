#pragma once
// The records, enumerations and the observable type that the service contracts use, gathered in one
// place so the contracts read the same whichever library holds each type.
#include <cstdint>
#include <memory>

#include <Halyard/Streamer/Common/Enums/DisplayTheme.h>
#include <Halyard/Streamer/Common/Enums/Icon.h>

#include <Halyard/Interfaces/OS.h>
#include <Halyard/Kestrel/Slim/Keys.h>
#include <Halyard/Kestrel/Slim/MonitorInfo.h>
#include <Halyard/Kestrel/Slim/Size2.h>

#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/StreamingSource.h>
#include <Halyard/Networking/VideoCodec.h>

namespace Halyard::Networking {
struct FrameMetadataV2;
class INetworkInfoHelper;
}  // namespace Halyard::Networking

namespace Halyard::Core::Reactive {
template <class T>
class Observable;
struct Unit;
}  // namespace Halyard::Core::Reactive

namespace Halyard::Streamer::Common::Helpers {

using Enums::DisplayTheme;
using Enums::Icon;
using Interfaces::OS;
using Kestrel::Slim::Keys;
using Kestrel::Slim::MonitorInfo;
using Kestrel::Slim::Size2;
using Networking::AudioCodec;
using Networking::FrameMetadataV2;
using Networking::INetworkInfoHelper;
using Networking::StreamingSource;
using Networking::VideoCodec;

// Records compared by identity (a new display list is made of new records).
using MonitorInfoPtr = std::shared_ptr<MonitorInfo>;

// Streams of the platform services: plain subjects without replay, exposed as observables.
using Core::Reactive::Observable;
using Core::Reactive::Unit;

}  // namespace Halyard::Streamer::Common::Helpers
