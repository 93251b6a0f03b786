#pragma once
// An emulated headset: finds the streamer by LAN discovery (or is given the rendezvous server and
// the registration's token), connects the four channels, exchanges the settings, answers the
// bandwidth probe, reads the video format, frames and audio, and sends input records and
// microphone samples back. Everything it receives is counted and checked.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Mobile/Shared/FrameData.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Testing/Headset/HeadsetSession.h>

namespace Halyard::Testing::HeadsetEmulator {

using Headset::ChannelPorts;
using Headset::HeadsetChannel;

struct HeadsetEmulatorOptions {
    // The headset's own ports (never the streamer's).
    ChannelPorts LocalPorts{48810, 48820, 48830, 48840};
    std::string StreamerHost = "127.0.0.1";
    ChannelPorts StreamerPorts{38810, 38820, 38830, 38840};
    int DiscoveryPort = 38850;
    // Where discovery requests go when the headset does not know the streamer's address (a subnet
    // broadcast address, say): the first reply's source then becomes StreamerHost. Empty: StreamerHost.
    std::string DiscoveryHost;
    std::string AccountId;
    // What the headset tells the streamer about itself.
    bool UseFrameMetadataV2 = true;
    int32_t HmdType = 0;
    int32_t DesktopFramerate = 60;
    bool UseOptimalResolution = false;
    int32_t ReportedBandwidth = 100000000;
    // Report what the bandwidth probe took to arrive instead of ReportedBandwidth, as a headset
    // does that measures its link.
    bool ReportMeasuredBandwidth = false;
    // The user's desktop bitrate slider (0 to 1); negative: not sent.
    float DesktopBitrateLimit = -1;
    // Check every frame and audio packet against the fake capture's byte pattern.
    bool CheckPatterns = true;
    Networking::NetClientTimings Timings = Headset::HeadsetTimings();
    // Called on the video reader thread with every packet (format or frame) after it was counted.
    std::function<void(const Headset::VideoPacket&)> VideoPacketReceived;
    // Called on the audio reader thread with every audio sample after it was counted.
    std::function<void(std::span<const uint8_t>)> AudioSampleReceived;
};

// One received video format (the 36-byte record's fields).
struct ReceivedFormat {
    int Source = 0;
    int Codec = 0;
    int FrameRate = 0;
    int Width = 0, Height = 0;
    int BoundsX = 0, BoundsY = 0, BoundsWidth = 0, BoundsHeight = 0;
    int64_t FramesBefore = 0;  // frames received before this format
};

// One frame of a played library file (source 2): its sample time and when it arrived.
struct ReceivedFileFrame {
    int64_t TimestampUs = 0;
    bool IsDiscontinuity = false;
    int64_t ReceivedNs = 0;  // monotonic clock
};

struct HeadsetStats {
    std::vector<ReceivedFormat> Formats;
    int64_t Frames = 0;
    int64_t FrameBytes = 0;
    int64_t FramesBeforeFirstFormat = 0;
    int64_t CorruptFrames = 0;
    int64_t AudioPackets = 0;
    int64_t AudioBytes = 0;
    int64_t CorruptAudio = 0;
    int64_t ProbeBytes = -1;                    // -1: no probe yet
    int64_t ReportedBandwidth = 0;              // what the headset told the streamer, bit/s
    double ProbeSeconds = 0;                    // from the probe's first bytes to its last
    std::vector<std::string> StreamerSettings;  // texts of messages 15 and 16, in order
    std::vector<int> MessageTypes;              // every message type received
    // Capture timestamp to receipt, nanoseconds, for frames whose timestamp is the monotonic clock.
    std::vector<int64_t> LatenciesNs;
    // Frames of library files, in arrival order (the oldest are dropped past MaxFileFrames).
    std::vector<ReceivedFileFrame> FileFrames;
    int64_t FileFramesDropped = 0;
    static constexpr size_t MaxFileFrames = 100000;
};

class HeadsetEmulator {
public:
    explicit HeadsetEmulator(HeadsetEmulatorOptions options);
    ~HeadsetEmulator();
    HeadsetEmulator(const HeadsetEmulator&) = delete;
    HeadsetEmulator& operator=(const HeadsetEmulator&) = delete;

    // Asks the streamer on the local network for the computer of the account; none on time-out.
    std::optional<Interfaces::Computer> Discover(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends the connection request for a discovered computer and connects the four channels to it.
    void ConnectLocal(const Interfaces::Computer& computer);
    // Through the rendezvous server with the registration's identifier and key.
    void ConnectThroughServer(const std::string& serverHost, ChannelPorts serverPorts,
                              std::vector<uint8_t> connectionId, std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                              bool dialPublic = true);
    // After connecting: sends the headset's settings, answers the probe, starts the readers.
    void RunSession();

    void SendFrameData(const Mobile::Shared::FrameData& record);
    void SendMicrophoneSample(std::span<const uint8_t> sample);
    void SendMessage(Networking::MessageType type);
    // Closes one channel, as a headset that loses it would.
    void DropChannel(HeadsetChannel channel);
    void Disconnect();

    HeadsetStats Stats() const;
    bool WaitFor(const std::function<bool(const HeadsetStats&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool Connected();
    Headset::HeadsetSession& Session() { return *_session; }
    const HeadsetEmulatorOptions& Options() const { return _options; }

    // Prints a summary of what arrived (formats, frames, bytes, latency).
    std::string Summary() const;

private:
    void SendSettings();
    void ReadVideoLoop();
    void ReadAudioLoop();
    void OnMessage(Networking::NetMessage& message);
    void Changed();

    HeadsetEmulatorOptions _options;
    std::unique_ptr<Headset::HeadsetSession> _session;
    Core::Subscription _messages;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    HeadsetStats _stats;
    std::atomic<bool> _stop{false};
    std::thread _videoThread;
    std::thread _audioThread;
};

// The latency figures of a run: p50 and p99 in microseconds.
struct LatencySummary {
    double P50Us = 0, P99Us = 0, MaxUs = 0;
    size_t Count = 0;
};
LatencySummary Summarize(std::vector<int64_t> latenciesNs);

}  // namespace Halyard::Testing::HeadsetEmulator
