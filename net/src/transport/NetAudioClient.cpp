#include "BigEndian.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/NetAudioClient.h>

#include <spdlog/spdlog.h>

#include <cstring>

namespace Halyard::Networking {

using namespace Halyard::Core;

NetAudioClient::NetAudioClient(IPEndPoint localEndPoint, NetClientTimings timings)
    : NetClient(localEndPoint, false, timings) {}

NetAudioClient::~NetAudioClient() {
    // Done here as well as in the base destructor, so that background work ends while this class's
    // members still exist.
    Dispose();
    WaitForBackgroundWork();
}

void NetAudioClient::WriteSample(const void* data, int32_t count) {
    if (count < 0 || !Connected()) return;
    auto lock = AcquireWriteLock();
    auto stream = Stream();
    if (!stream) return;
    try {
        size_t total = 4 + static_cast<size_t>(count);
        if (_sendBuffer.size() < total) _sendBuffer.resize(total);
        detail::PutInt32BE(_sendBuffer.data(), count);
        MemoryCopy(data, _sendBuffer.data() + 4, count);
        stream->Write({_sendBuffer.data(), total});
    } catch (const std::exception& e) {
        spdlog::info("Writing an audio sample failed, the channel disconnects: {}", e.what());
        lock.unlock();
        DisconnectIfCurrent(stream);
    }
}

// The view points into the receive buffer and is valid until the next read, which may overwrite or
// reallocate it.
int32_t NetAudioClient::ReadSample(std::span<const uint8_t>& sample) {
    auto stream = Stream();
    if (!stream) throw EndOfStreamException("The audio channel is not connected.");
    try {
        return ReadSampleFrom(*stream, _receiveBuffer, sample);
    } catch (const InvalidDataException&) {
        // The rest of the channel cannot be framed any more.
        DisconnectIfCurrent(stream);
        throw;
    }
}

int32_t NetAudioClient::ReadSampleFrom(Core::Stream& stream, std::vector<uint8_t>& buffer,
                                       std::span<const uint8_t>& sample) {
    uint8_t header[4];
    stream.ReadExactly(header);
    int32_t count = detail::GetInt32BE(header);
    if (count < 0) {
        // An audio format record follows; nothing here interprets it.
        uint8_t format[AudioFormatSize];
        stream.ReadExactly(format);
        sample = {};
        return 0;
    }
    // Tested before the resize, so a corrupt length cannot trigger a huge allocation.
    if (count > MaxSampleLength)
        throw InvalidDataException("Microphone sample of " + std::to_string(count) + " bytes is too long.");
    if (buffer.size() < static_cast<size_t>(count)) buffer.resize(static_cast<size_t>(count));
    stream.ReadExactly({buffer.data(), static_cast<size_t>(count)});
    sample = {buffer.data(), static_cast<size_t>(count)};
    return count;
}

void NetAudioClient::Dispose() {
    // The stream is released before the lock is awaited, so this does not wait for a writer while
    // leaving its stream open. The swap then frees the capacity, which clear() would keep.
    NetClient::Dispose();
    auto lock = AcquireWriteLock();
    std::vector<uint8_t>().swap(_sendBuffer);
}

}  // namespace Halyard::Networking
