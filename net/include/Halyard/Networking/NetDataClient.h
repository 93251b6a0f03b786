#pragma once
#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Networking/NetClient.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace Halyard::Networking {

// The data channel: video-file transfers and the bandwidth probe to the headset, the headset's
// per-frame input records back.
class NetDataClient : public NetClient {
public:
    static constexpr size_t TransferPieceSize = 81920;

    explicit NetDataClient(IPEndPoint localEndPoint, NetClientTimings timings = {});
    ~NetDataClient() override;

    // [0][length: Int64] then exactly length bytes of the source, read 81920 at a time, unless
    // cancellation is requested. A cancellation (the token, or the source reporting one) ends the
    // transfer quietly; a source that ends early or fails disconnects and the error is rethrown.
    void SendFullVideo(Core::Stream& source, int64_t length, Core::CancellationToken cancellation = {});
    // [1][size: Int64], then [2][n: Int32][n bytes] for every read that gives n > 0; a read of 0
    // waits 1 ms and reads again unless sourceDone was already set when it began, which ends the
    // transfer.
    void SendVideoStream(Core::Stream& source, int64_t size, Core::CancellationToken cancellation,
                         const std::atomic<bool>& sourceDone);
    // [3][n: Int32][the first n bytes of the source].
    void SendVideoHeader(Core::Stream& source, int32_t count);
    // [4].
    void SendVideoOpenFailure();
    // [n: Int32], then n cryptographically strong random bytes; sent once before any other traffic,
    // so without the write lock.
    void SendBitrateData(int32_t count);

    // Reads exactly record.size() bytes of one per-frame input record.
    void ReadFrameData(std::span<uint8_t> record);
    template <class Record>
    requires std::is_trivially_copyable_v<Record>
    void ReadFrameData(Record& record) {
        ReadFrameData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&record), sizeof(Record)));
    }

    void Dispose() override;

private:
    // Writes one packet under the held write lock; failures disconnect and are rethrown.
    void WritePacket(const std::shared_ptr<Core::Stream>& stream, std::span<const uint8_t> packet);
    uint8_t* SendBuffer(size_t size);

    std::vector<uint8_t> _sendBuffer;
};

}  // namespace Halyard::Networking
