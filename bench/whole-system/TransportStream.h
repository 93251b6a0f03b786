#pragma once
// The little of MPEG transport streams the ffmpeg reference needs: the video PES packets, one per
// frame, with their PTS, size and the time their last byte arrived.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Halyard::Bench {

constexpr int64_t PtsWrap = int64_t{1} << 33;

// Nanoseconds from a 90 kHz PTS to a wall-clock time, across the 33-bit wrap; none when the PTS
// lies ahead of the clock or absurdly far behind (then it is not a wall-clock stamp).
inline std::optional<int64_t> PtsAgeNs(int64_t pts, int64_t nowNs) {
    int64_t now90 = (nowNs / 100'000 * 9 + (nowNs % 100'000) * 9 / 100'000) % PtsWrap;
    int64_t ticks = ((now90 - pts) % PtsWrap + PtsWrap) % PtsWrap;
    if (ticks > 90'000LL * 60) return std::nullopt;
    return ticks * 100'000 / 9;
}

// Splits the transport stream into the video elementary stream's PES packets, one per frame.
class TransportReader {
public:
    struct Frame {
        int64_t Pts = -1;
        int64_t Bytes = 0;
        int64_t LastByteNs = 0;
    };
    // Called with every finished frame.
    std::function<void(const Frame&)> FrameDone;

    void Feed(const uint8_t* data, size_t size, int64_t nowNs) {
        _pending.insert(_pending.end(), data, data + size);
        size_t at = 0;
        while (_pending.size() - at >= 188) {
            if (_pending[at] != 0x47) {  // lost sync: look for the next packet start
                ++at;
                ++_resyncs;
                continue;
            }
            Packet(&_pending[at], nowNs);
            at += 188;
        }
        _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
    int64_t Resyncs() const { return _resyncs; }

private:
    void Packet(const uint8_t* p, int64_t nowNs) {
        bool start = (p[1] & 0x40) != 0;
        int pid = ((p[1] & 0x1f) << 8) | p[2];
        int adaptation = (p[3] >> 4) & 3;
        size_t offset = 4;
        if (adaptation == 2 || adaptation == 3) offset += 1 + static_cast<size_t>(p[4]);
        if (adaptation == 0 || adaptation == 2 || offset >= 188) return;  // no payload
        const uint8_t* payload = p + offset;
        size_t length = 188 - offset;
        if (start && length >= 9 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 &&
            (payload[3] & 0xf0) == 0xe0 && (_videoPid < 0 || pid == _videoPid)) {
            _videoPid = pid;
            if (_current.Pts >= 0 && FrameDone) FrameDone(_current);
            _current = Frame{};
            if ((payload[7] & 0x80) && length >= 14) {
                const uint8_t* t = payload + 9;
                _current.Pts = (static_cast<int64_t>(t[0] & 0x0e) << 29) | (static_cast<int64_t>(t[1]) << 22) |
                               (static_cast<int64_t>(t[2] & 0xfe) << 14) | (static_cast<int64_t>(t[3]) << 7) |
                               (static_cast<int64_t>(t[4]) >> 1);
            }
        }
        if (pid != _videoPid) return;
        _current.Bytes += static_cast<int64_t>(length);
        _current.LastByteNs = nowNs;
    }

    std::vector<uint8_t> _pending;
    int _videoPid = -1;
    Frame _current;
    int64_t _resyncs = 0;
};

}  // namespace Halyard::Bench
