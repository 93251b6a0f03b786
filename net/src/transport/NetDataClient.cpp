#include "BigEndian.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/DataPacketType.h>
#include <Halyard/Networking/NetDataClient.h>

#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <thread>

namespace Halyard::Networking {

using namespace Halyard::Core;

NetDataClient::NetDataClient(IPEndPoint localEndPoint, NetClientTimings timings)
    : NetClient(localEndPoint, false, timings) {}

// Both calls belong here because _sendBuffer is destroyed before the base destructor runs, and
// work still running then could touch it.
NetDataClient::~NetDataClient() {
    Dispose();
    WaitForBackgroundWork();
}

// Call with the write lock held. The buffer grows but does not shrink here, and growing may move
// it, so a larger request invalidates pointers from earlier calls.
uint8_t* NetDataClient::SendBuffer(size_t size) {
    if (_sendBuffer.size() < size) _sendBuffer.resize(size);
    return _sendBuffer.data();
}

void NetDataClient::WritePacket(const std::shared_ptr<Core::Stream>& stream, std::span<const uint8_t> packet) {
    try {
        stream->Write(packet);
    } catch (...) {
        DisconnectIfCurrent(stream);
        throw;
    }
}

void NetDataClient::SendFullVideo(Core::Stream& source, int64_t length, CancellationToken cancellation) {
    if (length < 0) throw ArgumentOutOfRangeException("length");
    if (!Connected()) return;
    auto lock = AcquireWriteLock();
    if (!Connected()) return;
    auto stream = Stream();
    if (!stream) return;
    uint8_t* header = SendBuffer(std::max<size_t>(9, TransferPieceSize));
    header[0] = static_cast<uint8_t>(DataPacketType::FullVideo);
    detail::PutInt64BE(header + 1, length);
    WritePacket(stream, {header, 9});
    // The headset reads exactly the announced bytes as the file: anything else would leave the
    // channel out of step, so a source that ends early takes the channel down.
    int64_t left = length;
    while (left > 0) {
        if (cancellation.IsCancellationRequested()) return;  // the headset cancelled the download
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, TransferPieceSize));
        size_t n;
        try {
            n = source.Read({_sendBuffer.data(), want});
            if (n == 0) throw EndOfStreamException("The file ended before its announced length.");
        } catch (const OperationCanceledException&) {
            return;
        } catch (...) {
            DisconnectIfCurrent(stream);
            throw;
        }
        WritePacket(stream, {_sendBuffer.data(), n});
        left -= static_cast<int64_t>(n);
    }
}

void NetDataClient::SendVideoStream(Core::Stream& source, int64_t size, CancellationToken cancellation,
                                    const std::atomic<bool>& sourceDone) {
    if (!Connected()) return;
    auto lock = AcquireWriteLock();
    if (!Connected()) return;
    auto stream = Stream();
    if (!stream) return;
    uint8_t* buffer = SendBuffer(5 + TransferPieceSize);
    buffer[0] = static_cast<uint8_t>(DataPacketType::VideoStreamStart);
    detail::PutInt64BE(buffer + 1, size);
    WritePacket(stream, {buffer, 9});
    while (!cancellation.IsCancellationRequested()) {
        // Looked at before the read: the converter may write its last bytes and finish while an
        // empty read is under way, and only an empty read after it finished means the end.
        const bool doneBeforeRead = sourceDone.load();
        size_t n;
        try {
            n = source.Read({buffer + 5, TransferPieceSize});
        } catch (...) {
            DisconnectIfCurrent(stream);
            throw;
        }
        if (n == 0) {
            if (doneBeforeRead) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        buffer[0] = static_cast<uint8_t>(DataPacketType::VideoStreamChunk);
        detail::PutInt32BE(buffer + 1, static_cast<int32_t>(n));
        WritePacket(stream, {buffer, 5 + n});
    }
}

void NetDataClient::SendVideoHeader(Core::Stream& source, int32_t count) {
    if (count < 0) throw ArgumentOutOfRangeException("count");
    if (!Connected()) return;
    auto lock = AcquireWriteLock();
    if (!Connected()) return;
    auto stream = Stream();
    if (!stream) return;
    uint8_t* buffer = SendBuffer(5 + static_cast<size_t>(count));
    buffer[0] = static_cast<uint8_t>(DataPacketType::VideoHeader);
    detail::PutInt32BE(buffer + 1, count);
    try {
        // The whole body is read before anything is written, so a source that ends early leaves no
        // partial packet on the wire.
        source.ReadExactly({buffer + 5, static_cast<size_t>(count)});
    } catch (...) {
        DisconnectIfCurrent(stream);
        throw;
    }
    WritePacket(stream, {buffer, 5 + static_cast<size_t>(count)});
}

void NetDataClient::SendVideoOpenFailure() {
    if (!Connected()) return;
    auto lock = AcquireWriteLock();
    if (!Connected()) return;
    auto stream = Stream();
    if (!stream) return;
    uint8_t* buffer = SendBuffer(1);
    buffer[0] = static_cast<uint8_t>(DataPacketType::VideoOpenFailure);
    WritePacket(stream, {buffer, 1});
}

// This exchange has no type byte: four bytes of count, then that many random bytes. A count of 0
// sends just the prefix.
void NetDataClient::SendBitrateData(int32_t count) {
    if (count < 0) throw ArgumentOutOfRangeException("count");
    if (!Connected()) return;
    auto stream = Stream();
    if (!stream) return;
    // Sent before any other traffic of the channel; the lock only guards the shared send buffer.
    auto lock = AcquireWriteLock();
    uint8_t* buffer = SendBuffer(std::max<size_t>(4, static_cast<size_t>(count)));
    detail::PutInt32BE(buffer, count);
    WritePacket(stream, {buffer, 4});
    if (count < 1) return;
    if (RAND_bytes(buffer, count) != 1) throw InvalidOperationException("The random generator failed.");
    WritePacket(stream, {buffer, static_cast<size_t>(count)});
}

// Fills the whole record or throws. It takes no write lock, so a read can wait here while another
// thread sends.
void NetDataClient::ReadFrameData(std::span<uint8_t> record) {
    auto stream = Stream();
    if (!stream) throw EndOfStreamException("The data channel is not connected.");
    stream->ReadExactly(record);
}

void NetDataClient::Dispose() {
    NetClient::Dispose();
    // A send in progress still uses the buffer, so freeing it has to wait for the lock.
    auto lock = AcquireWriteLock();
    std::vector<uint8_t>().swap(_sendBuffer);
}

}  // namespace Halyard::Networking
