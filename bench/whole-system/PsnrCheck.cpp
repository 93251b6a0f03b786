// halyard-bench-psnr: picture quality of a headset's decoded frames of the "work" pattern. Reads
// decoded frames (raw YUV 4:2:0, one after another) on standard input, finds each one's frame
// number in its stamp, draws that frame of the pattern again at the desktop's size, fits it to the
// frame's size by area averaging (the same reference for every encoder, whatever scaler it used)
// and compares the luma.
//
//   halyard-bench-psnr --desktop WxH --size WxH [--matrix 709|601] [--stride N] [--per-frame 1]
//
// --matrix: the colour matrix the encoder's input was converted with (limited range); --stride:
// the input holds every Nth decoded frame; --per-frame 1 also prints each frame's index, stamp and
// PSNR (a stamp that stays put while the index goes on is a stale corner of the picture). Prints
// one "psnr frames=N unreadable=M mean_db=X min_db=Y" line. A frame whose stamp is too damaged to
// read (the worst ones) is compared with the frames around where the last stamp read and the
// stride put it, and the best match counts; before any stamp was read it is left out (and counted
// as unreadable).
#include "WorkScene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Halyard::Bench::WorkScene;

namespace {

bool ParseSize(const std::string& text, int& width, int& height) {
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width >= 16 && height >= 16 && width <= 8192 &&
           height <= 8192;
}

// The source pixels each output pixel covers, with the share of each.
struct Tap {
    int From;
    double Weight;
};
std::vector<std::vector<Tap>> AreaTaps(int from, int to) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
    double scale = static_cast<double>(from) / to;
    for (int o = 0; o < to; ++o) {
        double a = o * scale, b = (o + 1) * scale;
        for (int i = static_cast<int>(a); i < from && i < b; ++i) {
            double cover = std::min<double>(i + 1, b) - std::max<double>(i, a);
            if (cover > 1e-9) taps[static_cast<size_t>(o)].push_back({i, cover / scale});
        }
    }
    return taps;
}

}  // namespace

int main(int argc, char** argv) {
    int desktopW = 0, desktopH = 0, width = 0, height = 0;
    int matrix = 709, stride = 1;
    bool perFrame = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--per-frame" && (v == "0" || v == "1")) {
            perFrame = v == "1";
            continue;
        }
        if (a == "--desktop" && ParseSize(v, desktopW, desktopH)) continue;
        if (a == "--size" && ParseSize(v, width, height)) continue;
        if (a == "--stride" && std::atoi(v.c_str()) > 0) {
            stride = std::atoi(v.c_str());
            continue;
        }
        if (a == "--matrix" && (v == "709" || v == "601")) {
            matrix = std::stoi(v);
            continue;
        }
        desktopW = 0;
        break;
    }
    if (argc % 2 == 0 || desktopW == 0 || width == 0) {
        std::fprintf(
            stderr,
            "usage: halyard-bench-psnr --desktop WxH --size WxH [--matrix 709|601] [--stride N] [--per-frame 1] "
            "< frames.yuv\n");
        return 2;
    }
    const double kr = matrix == 709 ? 0.2126 : 0.299, kb = matrix == 709 ? 0.0722 : 0.114, kg = 1 - kr - kb;

    WorkScene scene(desktopW, desktopH);
    auto tapsX = AreaTaps(desktopW, width), tapsY = AreaTaps(desktopH, height);
    const size_t lumaSize = static_cast<size_t>(width) * height;
    const size_t frameSize = lumaSize + 2 * (static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
    std::vector<uint8_t> decoded(frameSize);
    std::vector<uint32_t> desktop;
    std::vector<double> desktopLuma(static_cast<size_t>(desktopW) * desktopH),
        across(static_cast<size_t>(width) * desktopH);
    // The summed squared luma error of the decoded frame against frame `number` of the pattern.
    auto SquaredError = [&](uint32_t number) {
        scene.Render(number, desktop);
        for (size_t i = 0; i < desktop.size(); ++i) {
            uint32_t p = desktop[i];
            desktopLuma[i] = kr * ((p >> 16) & 0xff) + kg * ((p >> 8) & 0xff) + kb * (p & 0xff);
        }
        for (int y = 0; y < desktopH; ++y)
            for (int x = 0; x < width; ++x) {
                double v = 0;
                for (const auto& t : tapsX[static_cast<size_t>(x)])
                    v += t.Weight * desktopLuma[static_cast<size_t>(y) * desktopW + t.From];
                across[static_cast<size_t>(y) * width + x] = v;
            }
        double squared = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double v = 0;
                for (const auto& t : tapsY[static_cast<size_t>(y)])
                    v += t.Weight * across[static_cast<size_t>(t.From) * width + x];
                double reference = std::clamp(16.0 + v * 219.0 / 255.0, 0.0, 255.0);
                double d = reference - decoded[static_cast<size_t>(y) * width + x];
                squared += d * d;
            }
        return squared;
    };
    long long compared = 0, unreadable = 0, index = 0, lastIndex = 0;
    std::optional<uint32_t> lastRead;
    double sumDb = 0, minDb = 1e9;
    while (std::fread(decoded.data(), 1, frameSize, stdin) == frameSize) {
        auto frame = scene.ReadStamp(decoded.data(), width, height, width);
        std::vector<uint32_t> candidates;
        if (frame) {
            candidates.push_back(*frame);
        } else if (lastRead) {
            uint32_t guess = *lastRead + static_cast<uint32_t>(stride * (index - lastIndex));
            for (uint32_t k = 0; k < 5; ++k)
                candidates.push_back((guess + k + WorkScene::Period - 2) % WorkScene::Period);
        }
        ++index;
        if (!frame) ++unreadable;
        if (candidates.empty()) continue;
        if (frame) {
            lastRead = *frame;
            lastIndex = index - 1;
        }
        double squared = 1e300;
        for (uint32_t candidate : candidates) squared = std::min(squared, SquaredError(candidate));
        double mse = std::max(squared / static_cast<double>(lumaSize), 1e-3);
        double db = 10 * std::log10(255.0 * 255.0 / mse);
        if (perFrame)
            std::printf("frame index=%lld stamp=%s db=%.2f\n", index - 1, frame ? std::to_string(*frame).c_str() : "-",
                        db);
        sumDb += db;
        minDb = std::min(minDb, db);
        ++compared;
    }
    if (compared == 0) {
        std::printf("psnr frames=0 unreadable=%lld mean_db=0 min_db=0\n", unreadable);
        return 1;
    }
    std::printf("psnr frames=%lld unreadable=%lld mean_db=%.2f min_db=%.2f\n", compared, unreadable, sumDb / compared,
                minDb);
    return 0;
}
