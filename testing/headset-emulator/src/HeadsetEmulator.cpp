// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/VideoPacketType.h>
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>

#include <algorithm>
#include <limits>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Halyard::Testing::HeadsetEmulator {

using Networking::MessageType;
using Networking::NetMessage;

namespace {

// Nanoseconds of the steady clock, which does not jump when the wall clock is set. ReadVideoLoop
// subtracts capture timestamps from it, so a latency means something only when the sender stamps
// frames from the same clock on the same machine.
int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies a T out of a packet header with memcpy, so the offset need not be aligned. A field that
// would run past the end of a short header reads as zero instead of touching memory beyond it.
template <class T>
T ReadLE(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The fake capture's patterns (testing/fakes): frame byte i = frameIndex*7 + i, audio byte i =
// chunkIndex*3 + i, both modulo 256.
bool FrameMatches(int64_t frameIndex, std::span<const uint8_t> data) {
    // A frame has to open with the bytes 0, 0, 0, 1 and hold at least five bytes. Byte 4 is not
    // compared; the pattern is checked from byte 5 on.
    if (data.size() < 5 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1) return false;
    // For frame 3 the byte at index 5 must be 3*7 + 5 = 26. The mask wraps larger sums: frame 40
    // expects (280 + 5) & 0xFF = 29 there.
    for (size_t i = 5; i < data.size(); ++i)
        if (data[i] != static_cast<uint8_t>((frameIndex * 7 + static_cast<int64_t>(i)) & 0xFF)) return false;
    return true;
}

// The chunk index does not travel with the sample, so the first byte is taken as the base and the
// rest must count up from it modulo 256. With a first byte of 250, index 10 must hold 260 & 0xFF =
// 4. This finds damage inside a chunk, not a lost or repeated chunk.
bool AudioMatches(std::span<const uint8_t> data) {
    if (data.empty()) return true;
    int64_t base = data[0];
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] != static_cast<uint8_t>((base + static_cast<int64_t>(i)) & 0xFF)) return false;
    return true;
}

// One message on the messaging channel, written whole under the channel's write lock; dropped
// while the channel is down, as the streamer's own sends are.
void Send(Networking::NetMessagePtr message, Networking::NetClient& client) {
    // The lock is taken before the stream is fetched and held until the frame is written, so
    // messages from several threads cannot interleave their bytes.
    auto lock = client.AcquireWriteLock();
    auto stream = client.Stream();
    if (!stream) return;
    try {
        message->WriteFrameTo(*stream);
    } catch (const std::exception&) {
    }
}

}  // namespace

// The session is built from _options, not from the parameter, which has been moved from by then;
// _options must therefore stay declared ahead of _session in the class.
HeadsetEmulator::HeadsetEmulator(HeadsetEmulatorOptions options)
    : _options(std::move(options)),
      _session(std::make_unique<Headset::HeadsetSession>(_options.LocalPorts, _options.Timings)) {
    _session->SetUseFrameMetadataV2(_options.UseFrameMetadataV2);
    // The handler captures this and runs for each incoming message, so the subscription must not
    // outlive the emulator.
    _messages = _session->Messaging().Message.Subscribe(
        [this](Networking::NetMessagingClient&, NetMessage& message) { OnMessage(message); });
}

HeadsetEmulator::~HeadsetEmulator() { Disconnect(); }

// Blocks until the asynchronous connect has finished; Get is where its outcome reaches the caller.
// RunSession needs the channels this sets up.
void HeadsetEmulator::ConnectThroughServer(const std::string& serverHost, ChannelPorts serverPorts,
                                           std::vector<uint8_t> connectionId,
                                           std::shared_ptr<Interfaces::AesCryptoProvider> aes, bool dialPublic) {
    _session->ConnectThroughServerAsync(serverHost, serverPorts, std::move(connectionId), std::move(aes), dialPublic)
        .Get();
}

// Records the type of each message in arrival order, and keeps the payload text only for the two
// streamer settings messages. The payload is copied into a string, so the statistics do not depend
// on the message after the handler returns. The notify wakes WaitFor callers to test their
// predicates again.
void HeadsetEmulator::OnMessage(NetMessage& message) {
    std::lock_guard lock(_mutex);
    _stats.MessageTypes.push_back(static_cast<int>(message.Type()));
    if (message.Type() == MessageType::StreamerSettingsReload ||
        message.Type() == MessageType::StreamerSettingsPropertyChange) {
        auto payload = message.Payload();
        _stats.StreamerSettings.emplace_back(reinterpret_cast<const char*>(payload.data()), payload.size());
    }
    _changed.notify_all();
}

void HeadsetEmulator::SendMessage(MessageType type) { Send(NetMessage::CreateOutgoing(type), _session->Messaging()); }

void HeadsetEmulator::SendSettings() {
    auto send = [this](MessageType type, const std::string& json) {
        auto message = NetMessage::CreateOutgoing(type);
        // The flush pushes text still held by the writer into the message before Send frames it.
        message->TextWriter() << json << std::flush;
        Send(std::move(message), _session->Messaging());
    };
    std::string limit;
    // A negative limit leaves the property out of the JSON altogether. Other values are capped at
    // 1, so 1.5 is sent as 1.000000 and 0.5 as 0.500000.
    if (_options.DesktopBitrateLimit >= 0)
        limit = ",\"DesktopBitrateLimit\":" + std::to_string(std::min(_options.DesktopBitrateLimit, 1.0f));
    send(MessageType::UserSettingsReload,
         std::string("{\"UseOptimalResolution\":") + (_options.UseOptimalResolution ? "true" : "false") + limit + "}");
    send(MessageType::MobileSettingsReload,
         "{\"HmdType\":" + std::to_string(_options.HmdType) +
             ",\"DesktopFramerate\":" + std::to_string(_options.DesktopFramerate) +
             ",\"UseFrameMetadataV2\":" + (_options.UseFrameMetadataV2 ? "true" : "false") + "}");
}

// Runs the opening exchange in order on the caller's thread: settings out, probe in, measured
// bandwidth out, then the two reader threads. The probe must be read before anything else uses the
// data channel. Call it once per connection: assigning to a std::thread that is still joinable
// ends the process, so Disconnect has to come before another run.
void HeadsetEmulator::RunSession() {
    SendSettings();
    // The probe is the first thing on the data channel; a streamer that never sends it fails the
    // run instead of hanging it.
    auto& data = _session->Channel(HeadsetChannel::Data);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 2 ms instead of starting a blocking read, so that both the 20 second deadline
    // and a lost channel can end the wait.
    while (data.DataAvailable() <= 0) {
        if (std::chrono::steady_clock::now() > deadline || !data.Connected())
            throw Core::TimeoutException("the streamer sent no bandwidth probe");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Timing starts once the first bytes are available, which keeps the streamer's preparation
    // time out of the measurement.
    auto probeStart = std::chrono::steady_clock::now();
    auto probe = _session->ReadBitrateProbe();
    double probeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - probeStart).count();
    // The configured value stands unless measuring is switched on and the probe gave both bytes
    // and a positive time, which also rules out a division by zero.
    int64_t bandwidth = _options.ReportedBandwidth;
    // From the first bytes' arrival to the last: what the link carried meanwhile.
    if (_options.ReportMeasuredBandwidth && probe.size() > 0 && probeSeconds > 0)
        bandwidth = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(probe.size()) * 8 / probeSeconds), 1,
                                        std::numeric_limits<int32_t>::max());
    {
        std::lock_guard lock(_mutex);
        _stats.ProbeBytes = static_cast<int64_t>(probe.size());
        _stats.ReportedBandwidth = bandwidth;
        _stats.ProbeSeconds = probeSeconds;
    }
    Changed();
    auto message = NetMessage::CreateOutgoing(MessageType::MobileSettingsPropertyChange);
    message->TextWriter() << "{\"MeasuredBandwidth\":" << bandwidth << "}" << std::flush;
    Send(std::move(message), _session->Messaging());

    // Cleared before the threads start, since both loops test it first and would otherwise leave
    // at once after an earlier Disconnect.
    _stop = false;
    _videoThread = std::thread([this] { ReadVideoLoop(); });
    _audioThread = std::thread([this] { ReadAudioLoop(); });
}

// Runs on its own thread until a read throws or _stop is set. A read in progress does not notice
// _stop, so Disconnect also closes the session. The packet object is reused for each read; a
// callback that wants its contents later must copy them.
void HeadsetEmulator::ReadVideoLoop() {
    Headset::VideoPacket packet;
    while (!_stop) {
        try {
            _session->ReadVideo(packet);
        } catch (const std::exception&) {
            break;  // the channel ended
        }
        // The time is taken before waiting for the mutex, so contention with Stats or WaitFor does
        // not add to the measured latency.
        auto now = MonotonicNs();
        std::unique_lock lock(_mutex);
        if (packet.Type == Networking::VideoPacketType::Format) {
            ReceivedFormat f;
            f.Source = ReadLE<uint8_t>(packet.Header, 0);
            f.Codec = ReadLE<int32_t>(packet.Header, 4);
            f.FrameRate = ReadLE<int32_t>(packet.Header, 8);
            f.Width = ReadLE<int32_t>(packet.Header, 12);
            f.Height = ReadLE<int32_t>(packet.Header, 16);
            f.BoundsX = ReadLE<int32_t>(packet.Header, 20);
            f.BoundsY = ReadLE<int32_t>(packet.Header, 24);
            f.BoundsWidth = ReadLE<int32_t>(packet.Header, 28);
            f.BoundsHeight = ReadLE<int32_t>(packet.Header, 32);
            // Ties the format to its place in the stream: a value of 120 means that 120 frames had
            // been counted when it arrived.
            f.FramesBefore = _stats.Frames;
            _stats.Formats.push_back(f);
        } else {
            if (_stats.Formats.empty()) _stats.FramesBeforeFirstFormat++;
            _stats.Frames++;
            _stats.FrameBytes += static_cast<int64_t>(packet.Data.size());
            auto timestamp = ReadLE<int64_t>(packet.Header, 0);
            auto frameIndex = ReadLE<int32_t>(packet.Header, 8);
            // Both frame headers share their first 36 bytes: source at 12, discontinuity at 24.
            auto source = ReadLE<uint8_t>(packet.Header, 12);
            if (source == static_cast<uint8_t>(Networking::StreamingSource::VideoFile)) {
                // A file's sample time in microseconds: neither the test pattern nor the capture clock.
                if (_stats.FileFrames.size() >= HeadsetStats::MaxFileFrames) {
                    _stats.FileFrames.erase(_stats.FileFrames.begin(),
                                            _stats.FileFrames.begin() + HeadsetStats::MaxFileFrames / 2);
                    _stats.FileFramesDropped += HeadsetStats::MaxFileFrames / 2;
                }
                _stats.FileFrames.push_back({timestamp, ReadLE<uint8_t>(packet.Header, 24) != 0, now});
            } else {
                if (_options.CheckPatterns && !FrameMatches(frameIndex, packet.Data)) _stats.CorruptFrames++;
                // Only timestamps from the last 60 seconds of this clock become latencies; zero,
                // future or far older values are left out so that they cannot distort the
                // percentiles.
                if (timestamp > 0 && timestamp <= now && now - timestamp < 60'000'000'000LL)
                    _stats.LatenciesNs.push_back(now - timestamp);
            }
        }
        _changed.notify_all();
        // Released before the callback, so the callback can call Stats or WaitFor without blocking
        // on a mutex its own thread holds.
        lock.unlock();
        if (_options.VideoPacketReceived) _options.VideoPacketReceived(packet);
    }
}

// Follows the same pattern as the video loop: read without the lock, count under it, and call the
// callback after the lock's scope has ended.
void HeadsetEmulator::ReadAudioLoop() {
    while (!_stop) {
        std::span<const uint8_t> sample;
        try {
            sample = _session->ReadAudio();
        } catch (const std::exception&) {
            break;
        }
        {
            std::lock_guard lock(_mutex);
            _stats.AudioPackets++;
            _stats.AudioBytes += static_cast<int64_t>(sample.size());
            if (_options.CheckPatterns && !AudioMatches(sample)) _stats.CorruptAudio++;
            _changed.notify_all();
        }
        if (_options.AudioSampleReceived) _options.AudioSampleReceived(sample);
    }
}

// Sends the record's memory as it lies, so its layout and byte order are the wire format; a
// changed field or padding changes what the receiver reads.
void HeadsetEmulator::SendFrameData(const Mobile::Shared::FrameData& record) {
    _session->SendFrameData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&record), sizeof record));
}

void HeadsetEmulator::SendMicrophoneSample(std::span<const uint8_t> sample) { _session->SendMicrophoneSample(sample); }

void HeadsetEmulator::DropChannel(HeadsetChannel channel) { _session->Channel(channel).Disconnect(); }

// The order matters: the flag stops the loops from starting another read, closing the session ends
// reads that are waiting, and only then can the joins return. Repeated calls are harmless to the
// joins because of the joinable tests. Calling it from a packet callback would make a thread join
// itself.
void HeadsetEmulator::Disconnect() {
    _stop = true;
    _session->Disconnect();
    if (_videoThread.joinable()) _videoThread.join();
    if (_audioThread.joinable()) _audioThread.join();
}

bool HeadsetEmulator::Connected() { return _session->AllConnected(); }

void HeadsetEmulator::Changed() {
    std::lock_guard lock(_mutex);
    _changed.notify_all();
}

// Returns a copy made under the lock, so the caller sees figures from one moment while the loops
// go on counting.
HeadsetStats HeadsetEmulator::Stats() const {
    std::lock_guard lock(_mutex);
    return _stats;
}

// Returns the predicate's last result, so false means it still did not hold at the time-out. The
// predicate runs with _mutex held on the live statistics: keep it short, and use its argument
// instead of calling Stats, which takes the same mutex.
bool HeadsetEmulator::WaitFor(const std::function<bool(const HeadsetStats&)>& predicate,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return predicate(_stats); });
}

// Takes its argument by value because it sorts it. An empty list returns early, since the size
// minus one would wrap around and there would be no last element to read.
LatencySummary Summarize(std::vector<int64_t> latencies) {
    LatencySummary s;
    s.Count = latencies.size();
    if (latencies.empty()) return s;
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        // The rank is truncated, not interpolated. With 10 values, 0.50 * 9 = 4.5 picks index 4
        // and 0.99 * 9 = 8.91 picks index 8, so P99 can lie below the maximum in small samples.
        auto index = static_cast<size_t>(q * static_cast<double>(latencies.size() - 1));
        return static_cast<double>(latencies[index]) / 1000.0;
    };
    s.P50Us = at(0.50);
    s.P99Us = at(0.99);
    s.MaxUs = static_cast<double>(latencies.back()) / 1000.0;
    return s;
}

std::string HeadsetEmulator::Summary() const {
    // Works on one snapshot, so the counts and the latency lines agree with each other even while
    // packets arrive.
    auto stats = Stats();
    std::ostringstream out;
    out << "headset received:\n";
    for (const auto& f : stats.Formats)
        out << "  format: source " << f.Source << ", codec " << f.Codec << ", " << f.Width << "x" << f.Height << " @ "
            << f.FrameRate << " fps, bounds " << f.BoundsX << "," << f.BoundsY << " " << f.BoundsWidth << "x"
            << f.BoundsHeight << "\n";
    out << "  frames: " << stats.Frames << " (" << stats.FrameBytes << " bytes, " << stats.CorruptFrames << " corrupt, "
        << stats.FramesBeforeFirstFormat << " before the first format)\n";
    out << "  audio packets: " << stats.AudioPackets << " (" << stats.AudioBytes << " bytes)\n";
    out << "  probe bytes: " << stats.ProbeBytes << "\n";
    out << "  streamer settings messages: " << stats.StreamerSettings.size() << "\n";
    auto latency = Summarize(stats.LatenciesNs);
    out << "  capture-to-receive latency: p50 " << latency.P50Us << " us, p99 " << latency.P99Us << " us over "
        << latency.Count << " frames\n";
    return out.str();
}

}  // namespace Halyard::Testing::HeadsetEmulator
