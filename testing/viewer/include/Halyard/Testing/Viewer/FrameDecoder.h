#pragma once
// Decodes the Annex-B frames a headset receives (H.264 or HEVC) into RGB pictures, as the headset's
// player would, and writes a picture as PNG.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Halyard::Testing::Viewer {

struct RgbPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;  // RGB24, rows of Width * 3 bytes
    struct Rgb {
        int R = 0, G = 0, B = 0;
    };
    Rgb At(int x, int y) const;
    // Mean colour of a square of side 2 * radius + 1 around (x, y), clipped to the picture.
    Rgb MeanAround(int x, int y, int radius) const;
};

class FrameDecoder {
public:
    // codec: 1 = H.264, 2 = HEVC (the video format record's numbers).
    explicit FrameDecoder(int codec);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Feeds one frame; true when a picture came out (then Last() holds it).
    bool Decode(std::span<const uint8_t> annexB);
    const RgbPicture& Last() const { return _last; }
    int64_t DecodedFrames() const { return _decoded; }
    int64_t Errors() const { return _errors; }

    static void WritePng(const RgbPicture& picture, const std::filesystem::path& path);

private:
    struct State;
    std::unique_ptr<State> _state;
    RgbPicture _last;
    int64_t _decoded = 0;
    int64_t _errors = 0;
};

}  // namespace Halyard::Testing::Viewer
