#pragma once
// Describes the encoded video of a sample: codec, size, the parameter sets of the stream and the
// size of the big-endian length field in front of every NAL unit of a sample.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Halyard::Platform::AV {

inline constexpr uint32_t VideoCodecTypeH264 = 0x61766331;  // 'avc1'
inline constexpr uint32_t VideoCodecTypeHEVC = 0x68766331;  // 'hvc1'
inline constexpr int32_t FormatDescriptionNoErr = 0;
inline constexpr int32_t FormatDescriptionErrorInvalidParameter = -12710;

class FormatDescription {
public:
    FormatDescription(uint32_t codecType, int width, int height, std::vector<std::vector<uint8_t>> parameterSets,
                      int nalUnitHeaderLength = 4)
        : _codecType(codecType),
          _width(width),
          _height(height),
          _parameterSets(std::move(parameterSets)),
          _nalUnitHeaderLength(nalUnitHeaderLength) {}

    uint32_t CodecType() const { return _codecType; }
    int Width() const { return _width; }
    int Height() const { return _height; }
    const std::vector<std::vector<uint8_t>>& ParameterSets() const { return _parameterSets; }
    int NalUnitHeaderLength() const { return _nalUnitHeaderLength; }

    // Test hook: every parameter-set query answers with this status.
    void ForceStatus(std::optional<int32_t> status) { _forcedStatus = status; }

    // Parameter set `index`: its bytes, the number of sets and the length-field size. Status
    // FormatDescriptionErrorInvalidParameter for another codec or an index past the end.
    int32_t GetH264ParameterSetAtIndex(size_t index, const uint8_t** data, size_t* size, size_t* count,
                                       int* nalUnitHeaderLength) const {
        return Get(VideoCodecTypeH264, index, data, size, count, nalUnitHeaderLength);
    }
    int32_t GetHEVCParameterSetAtIndex(size_t index, const uint8_t** data, size_t* size, size_t* count,
                                       int* nalUnitHeaderLength) const {
        return Get(VideoCodecTypeHEVC, index, data, size, count, nalUnitHeaderLength);
    }

private:
    int32_t Get(uint32_t codec, size_t index, const uint8_t** data, size_t* size, size_t* count,
                int* nalUnitHeaderLength) const;

    uint32_t _codecType;
    int _width;
    int _height;
    std::vector<std::vector<uint8_t>> _parameterSets;
    int _nalUnitHeaderLength;
    std::optional<int32_t> _forcedStatus;
};

using FormatDescriptionPtr = std::shared_ptr<const FormatDescription>;

}  // namespace Halyard::Platform::AV
