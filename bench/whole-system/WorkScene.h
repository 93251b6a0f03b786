#pragma once
// The "work" picture of halyard-bench-pattern: what a desktop at work shows. On a still page, a
// column of text scrolls up as someone reads, a region plays a moving picture (a detailed image
// panning, with objects crossing it) and a small window is dragged across the screen. A strip of blocks in the top left
// corner carries the frame number.
//
// Every frame is a short list of copies from a few fixed images and solid fills, a pure function of
// the frame number: the painter draws it with X requests, the quality check draws the same frame on
// the CPU and compares it with what a headset decoded.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace Halyard::Bench {

struct SceneImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;  // 0x00RRGGBB, rows of Width
};

// A copy of Source's rectangle (Sx, Sy, Width, Height) to (Dx, Dy), or with Source < 0 a fill of
// (Dx, Dy, Width, Height) with Colour.
struct SceneOp {
    int Source = -1;
    int Sx = 0, Sy = 0, Width = 0, Height = 0, Dx = 0, Dy = 0;
    uint32_t Colour = 0;
};

class WorkScene {
public:
    // The frame number the stamp carries: the scene repeats after this many frames.
    static constexpr uint32_t Period = 1u << 16;
    static constexpr int StampCells = 24;  // 16 bits of frame number, 8 of check

    WorkScene(int width, int height) : _width(width), _height(height) {
        _unit = std::max(1, height / 1080);
        _cell = 24 * _unit;
        _columnX = width * 4 / 100;
        _columnY = height * 10 / 100;
        _columnW = (width * 40 / 100) & ~1;
        _columnH = (height * 80 / 100) & ~1;
        _regionW = (width * 36 / 100) & ~1;
        _regionH = (height * 34 / 100) & ~1;
        _regionX = width * 54 / 100;
        _regionY = height * 10 / 100;
        _windowW = (width * 22 / 100) & ~1;
        _windowH = (height * 26 / 100) & ~1;
        _images.push_back(Page());
        _images.push_back(Picture());
        _images.push_back(Window());
    }

    int Width() const { return _width; }
    int Height() const { return _height; }
    int StampCell() const { return _cell; }
    // The top row of stamp `which` (0 at the top, 1 at the bottom of the screen).
    int StampTop(int which) const { return which ? _height - 2 * _cell : 0; }
    const std::vector<SceneImage>& Images() const { return _images; }

    static uint32_t StampCode(uint32_t frame) {
        frame %= Period;
        return frame | (Check(frame) << 16);
    }
    static std::optional<uint32_t> FrameOf(uint32_t code) {
        uint32_t frame = code & 0xffffu;
        if ((code >> 16) != Check(frame)) return std::nullopt;
        return frame;
    }

    // The frame number in a picture of this scene fitted to width x height (8-bit luma, limited or
    // full range): the top stamp, or the bottom one where the top one is too damaged to read.
    std::optional<uint32_t> ReadStamp(const uint8_t* luma, int width, int height, int stride) const {
        const double cell = static_cast<double>(_cell) * width / _width, scaleY = static_cast<double>(height) / _height;
        for (int which = 0; which < 2; ++which) {
            uint32_t code = 0;
            const int cy = static_cast<int>((StampTop(which) + _cell) * scaleY);
            for (int b = 0; b < StampCells; ++b) {
                // Each cell's middle, light or dark.
                const int cx = static_cast<int>((b + 1) * cell);
                int sum = 0, n = 0;
                for (int y = cy - 1; y <= cy + 1; ++y)
                    for (int x = cx - 1; x <= cx + 1; ++x)
                        if (x >= 0 && y >= 0 && x < width && y < height) {
                            sum += luma[static_cast<size_t>(y) * stride + x];
                            ++n;
                        }
                if (n && sum / n > 125) code |= 1u << b;
            }
            if (auto frame = FrameOf(code)) return frame;
        }
        return std::nullopt;
    }

    std::vector<SceneOp> Frame(uint32_t frame) const {
        frame %= Period;
        std::vector<SceneOp> ops;
        // The still page, and the column on it scrolling up a few rows a frame; it wraps (the page's
        // image holds the page twice).
        ops.push_back({0, 0, 0, _width, _height, 0, 0, 0});
        int scroll = static_cast<int>((static_cast<int64_t>(frame) * 2 * _unit) % _height);
        ops.push_back({-1, 0, 0, _columnW + 4 * _unit, _columnH + 4 * _unit, _columnX - 2 * _unit, _columnY - 2 * _unit,
                       0x00707080u});
        ops.push_back({0, _columnX, _columnY + scroll, _columnW, _columnH, _columnX, _columnY, 0});
        // The moving picture: the image pans along a closed path under the region.
        const auto& picture = _images[1];
        int spanX = picture.Width - _regionW, spanY = picture.Height - _regionH;
        int px = Bounce(static_cast<int64_t>(frame) * 5 * _unit, spanX);
        int py = Bounce(static_cast<int64_t>(frame) * 3 * _unit, spanY);
        ops.push_back({1, px, py, _regionW, _regionH, _regionX, _regionY, 0});
        for (int k = 0; k < 3; ++k) {
            int side = _regionH / (5 + k);
            int ox = Bounce(static_cast<int64_t>(frame) * (7 + 3 * k) * _unit + k * 977, _regionW - side);
            int oy = Bounce(static_cast<int64_t>(frame) * (4 + 2 * k) * _unit + k * 491, _regionH - side);
            uint32_t colour = 0x00c02040u ^ (static_cast<uint32_t>(k) * 0x00406080u) ^
                              (static_cast<uint32_t>((frame * (2 + k)) & 0xff) << (8 * k % 24));
            ops.push_back({-1, 0, 0, side, side, _regionX + ox, _regionY + oy, colour & 0x00ffffffu});
        }
        // The window being dragged, over everything but the stamp.
        int wx = Bounce(static_cast<int64_t>(frame) * 6 * _unit, _width - _windowW);
        int wy =
            Bounce(static_cast<int64_t>(frame) * 4 * _unit + _height / 3, _height - _windowH - 2 * _cell) + 2 * _cell;
        ops.push_back({2, 0, 0, _windowW, _windowH, wx, wy, 0});
        // The stamps: black cells with white ones for the set bits, a black border around.
        uint32_t code = StampCode(frame);
        for (int top : {StampTop(0), StampTop(1)}) {
            ops.push_back({-1, 0, 0, _cell * (StampCells + 1), 2 * _cell, 0, top, 0});
            for (int b = 0; b < StampCells; ++b)
                if ((code >> b) & 1u)
                    ops.push_back({-1, 0, 0, _cell, _cell, _cell / 2 + b * _cell, top + _cell / 2, 0x00ffffffu});
        }
        return ops;
    }

    // Frame `frame` as the screen shows it, Width() x Height() pixels.
    void Render(uint32_t frame, std::vector<uint32_t>& out) const {
        out.resize(static_cast<size_t>(_width) * _height);
        for (const auto& op : Frame(frame)) {
            int x0 = std::max(0, op.Dx), y0 = std::max(0, op.Dy);
            int x1 = std::min(_width, op.Dx + op.Width), y1 = std::min(_height, op.Dy + op.Height);
            for (int y = y0; y < y1; ++y) {
                uint32_t* row = out.data() + static_cast<size_t>(y) * _width;
                if (op.Source < 0) {
                    std::fill(row + x0, row + x1, op.Colour);
                } else {
                    const auto& image = _images[static_cast<size_t>(op.Source)];
                    const uint32_t* from =
                        image.Pixels.data() + static_cast<size_t>(op.Sy + y - op.Dy) * image.Width + op.Sx + x0 - op.Dx;
                    std::copy(from, from + (x1 - x0), row + x0);
                }
            }
        }
    }

private:
    // A CRC-8 of the frame number: any one or two wrong cells are caught.
    static uint32_t Check(uint32_t frame) {
        uint32_t crc = 0;
        for (int bit = 15; bit >= 0; --bit) {
            uint32_t top = ((crc >> 7) ^ (frame >> bit)) & 1u;
            crc = ((crc << 1) & 0xffu) ^ (top ? 0x07u : 0u);
        }
        return crc ^ 0x5au;
    }

    // Back and forth over [0, span].
    static int Bounce(int64_t travelled, int span) {
        if (span <= 0) return 0;
        int64_t t = travelled % (2 * static_cast<int64_t>(span));
        return static_cast<int>(t > span ? 2 * span - t : t);
    }

    static uint32_t Hash(uint32_t a, uint32_t b) {
        uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu;
        h ^= h >> 15;
        h *= 0xc2b2ae35u;
        return h ^ (h >> 13);
    }

    // Lines of words in a small font on white, with a heading now and then; twice over, so a
    // scroll wraps without a seam.
    SceneImage Page() const {
        SceneImage page{_width, 2 * _height, {}};
        page.Pixels.assign(static_cast<size_t>(page.Width) * page.Height, 0x00fafafau);
        const int gw = 8 * _unit, gh = 20 * _unit, margin = 40 * _unit;
        for (int line = 0; line * gh < _height; ++line) {
            bool heading = Hash(static_cast<uint32_t>(line), 1) % 11 == 0;
            bool blank = Hash(static_cast<uint32_t>(line), 2) % 7 == 0;
            if (blank) continue;
            int end = _width - margin - static_cast<int>(Hash(static_cast<uint32_t>(line), 3) % (_width / 4));
            uint32_t ink = heading ? 0x00203880u : 0x00282828u;
            for (int col = 0; margin + (col + 1) * gw < end; ++col) {
                uint32_t h = Hash(static_cast<uint32_t>(line), static_cast<uint32_t>(col) + 10);
                if (h % 6 == 0) continue;  // a space between words
                // About a quarter of each glyph cell inked, as in text.
                uint32_t glyph = Hash(h % 64, 99) & Hash(h % 64, 98);
                for (int gy = 0; gy < 12; ++gy)
                    for (int gx = 0; gx < 6; ++gx) {
                        if (!((glyph >> ((gy * 6 + gx) % 32)) & 1u) && !(gy == 11 && heading)) continue;
                        for (int uy = 0; uy < _unit; ++uy)
                            for (int ux = 0; ux < _unit; ++ux) {
                                int x = margin + col * gw + gx * _unit + ux;
                                int y = line * gh + 4 * _unit + gy * _unit + uy;
                                if (y >= _height) continue;
                                page.Pixels[static_cast<size_t>(y) * page.Width + x] = ink;
                                page.Pixels[static_cast<size_t>(y + _height) * page.Width + x] = ink;
                            }
                    }
            }
        }
        return page;
    }

    // Smooth colour fields with fine grain, like a photograph: twice the region each way.
    SceneImage Picture() const {
        SceneImage picture{2 * _regionW, 2 * _regionH, {}};
        picture.Pixels.resize(static_cast<size_t>(picture.Width) * picture.Height);
        for (int y = 0; y < picture.Height; ++y)
            for (int x = 0; x < picture.Width; ++x) {
                double u = static_cast<double>(x) / _unit, v = static_cast<double>(y) / _unit;
                auto wave = [&](double a, double b, double c) {
                    double s = (a * u + b * v) * 0.01 + c;
                    double t = s - static_cast<int64_t>(s);  // a triangle wave, no libm needed
                    return t < 0.5 ? t * 2 : 2 - t * 2;
                };
                int grain = static_cast<int>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 24) - 12;
                auto channel = [&](double level) {
                    return static_cast<uint32_t>(std::clamp(static_cast<int>(level * 200) + 28 + grain, 0, 255));
                };
                uint32_t r = channel(wave(1.3, 0.4, 0.1) * 0.6 + wave(0.2, 2.1, 0.3) * 0.4);
                uint32_t g = channel(wave(0.5, 1.7, 0.7) * 0.7 + wave(2.9, 0.3, 0.2) * 0.3);
                uint32_t b = channel(wave(1.1, 1.1, 0.5) * 0.5 + wave(0.7, 3.3, 0.9) * 0.5);
                picture.Pixels[static_cast<size_t>(y) * picture.Width + x] = r << 16 | g << 8 | b;
            }
        return picture;
    }

    // A title bar with buttons, a border and lines of text on grey.
    SceneImage Window() const {
        SceneImage window{_windowW, _windowH, {}};
        window.Pixels.assign(static_cast<size_t>(window.Width) * window.Height, 0x00e8e8e8u);
        const int bar = 28 * _unit, border = 2 * _unit;
        for (int y = 0; y < window.Height; ++y)
            for (int x = 0; x < window.Width; ++x) {
                uint32_t& p = window.Pixels[static_cast<size_t>(y) * window.Width + x];
                if (x < border || y < border || x >= window.Width - border || y >= window.Height - border)
                    p = 0x00505060u;
                else if (y < bar) p = 0x003060b0u + static_cast<uint32_t>(y * 40 / bar);
                else if ((y - bar) % (18 * _unit) > 5 * _unit && x > 16 * _unit && x < window.Width - 16 * _unit &&
                         (Hash(static_cast<uint32_t>((y - bar) / (18 * _unit)),
                               static_cast<uint32_t>(x / (7 * _unit))) %
                          5) != 0 &&
                         (Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) & 3) != 0)
                    p = 0x00303030u;
            }
        for (int k = 0; k < 3; ++k)
            for (int y = 8 * _unit; y < 20 * _unit; ++y)
                for (int x = window.Width - (20 + 18 * k) * _unit; x < window.Width - (8 + 18 * k) * _unit; ++x)
                    window.Pixels[static_cast<size_t>(y) * window.Width + x] = k == 0 ? 0x00d04040u : 0x00c0c0c0u;
        return window;
    }

    int _width, _height, _unit, _cell;
    int _columnX, _columnY, _columnW, _columnH;
    int _regionX, _regionY, _regionW, _regionH, _windowW, _windowH;
    std::vector<SceneImage> _images;
};

}  // namespace Halyard::Bench
