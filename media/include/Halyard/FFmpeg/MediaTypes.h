#pragma once
// The records this library produces and the channel it sends files on, from the libraries that own them.
#include <Halyard/Kestrel/Slim/HmdType.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/FFmpeg/AudioTrack.h>

#include "../../../pending/PendingRecords.h"

namespace Halyard::FFmpeg {
using Halyard::Kestrel::Slim::HmdType;
using Halyard::Networking::NetDataClient;
}
