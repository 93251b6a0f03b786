#pragma once
// The records this library produces and the channel it sends files on, from the libraries that own them.
#include <Halyard/FFmpeg/AudioTrack.h>
#include <Halyard/Kestrel/Slim/HmdType.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/StreamingSource.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Networking/VideoFormat.h>

namespace Halyard::FFmpeg {
using Halyard::Kestrel::Slim::HmdType;
using Halyard::Networking::NetDataClient;
using Halyard::Networking::StreamingSource;
using Halyard::Networking::VideoCodec;
using Halyard::Networking::VideoFormat;
}  // namespace Halyard::FFmpeg
