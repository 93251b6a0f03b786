// The quality check draws the work pattern's frames again and finds them by their stamps: both rest
// on every frame staying inside its images and the screen, and on a stamp that survives fitting.
#include <gtest/gtest.h>

#include "WorkScene.h"

#include <cmath>

using namespace Halyard::Bench;

namespace {

struct Size {
    int Width, Height;
};

// The scene's luma (full range), fitted to a smaller size by averaging whole source pixels.
std::vector<uint8_t> FittedLuma(const WorkScene& scene, uint32_t frame, Size to) {
    std::vector<uint32_t> pixels;
    scene.Render(frame, pixels);
    std::vector<uint8_t> luma(static_cast<size_t>(to.Width) * to.Height);
    for (int y = 0; y < to.Height; ++y)
        for (int x = 0; x < to.Width; ++x) {
            int x0 = x * scene.Width() / to.Width, x1 = std::max(x0 + 1, (x + 1) * scene.Width() / to.Width);
            int y0 = y * scene.Height() / to.Height, y1 = std::max(y0 + 1, (y + 1) * scene.Height() / to.Height);
            double sum = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    uint32_t p = pixels[static_cast<size_t>(sy) * scene.Width() + sx];
                    sum += 0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff);
                }
            luma[static_cast<size_t>(y) * to.Width + x] =
                static_cast<uint8_t>(std::lround(sum / ((x1 - x0) * (y1 - y0))));
        }
    return luma;
}

}  // namespace

TEST(WorkSceneTests, EveryFrameStaysInsideItsImagesAndTheScreen) {
    for (Size size : {Size{1920, 1080}, Size{2560, 1440}, Size{3840, 2160}, Size{1366, 768}}) {
        WorkScene scene(size.Width, size.Height);
        // Frames across the paths' turning points, and the last before the stamp wraps.
        for (uint32_t frame : {0u, 1u, 97u, 500u, 1234u, 4999u, 20011u, WorkScene::Period - 1}) {
            for (const auto& op : scene.Frame(frame)) {
                SCOPED_TRACE(testing::Message() << size.Width << "x" << size.Height << " frame " << frame);
                EXPECT_GE(op.Dx, 0);
                EXPECT_GE(op.Dy, 0);
                EXPECT_LE(op.Dx + op.Width, size.Width);
                EXPECT_LE(op.Dy + op.Height, size.Height);
                if (op.Source < 0) continue;
                const auto& image = scene.Images()[static_cast<size_t>(op.Source)];
                EXPECT_GE(op.Sx, 0);
                EXPECT_GE(op.Sy, 0);
                EXPECT_LE(op.Sx + op.Width, image.Width);
                EXPECT_LE(op.Sy + op.Height, image.Height);
            }
        }
    }
}

TEST(WorkSceneTests, AStampIsReadBackAtTheScreensSizeAndFitted) {
    struct Case {
        Size Desktop, Stream;
    };
    for (auto c : {Case{{1920, 1080}, {1920, 1080}}, Case{{3840, 2160}, {1920, 1080}}, Case{{3840, 2160}, {2560, 1440}},
                   Case{{2560, 1440}, {2560, 1440}}}) {
        WorkScene scene(c.Desktop.Width, c.Desktop.Height);
        for (uint32_t frame : {0u, 1u, 0x5a5au, WorkScene::Period - 1}) {
            SCOPED_TRACE(testing::Message() << c.Desktop.Width << " into " << c.Stream.Width << ", frame " << frame);
            auto luma = FittedLuma(scene, frame, c.Stream);
            EXPECT_EQ(scene.ReadStamp(luma.data(), c.Stream.Width, c.Stream.Height, c.Stream.Width), frame);
            // With the top stamp wiped out (as a starved encoder leaves it grey), the bottom one.
            std::fill(luma.begin(), luma.begin() + static_cast<std::ptrdiff_t>(c.Stream.Width * c.Stream.Height / 10),
                      uint8_t{128});
            EXPECT_EQ(scene.ReadStamp(luma.data(), c.Stream.Width, c.Stream.Height, c.Stream.Width), frame);
        }
    }
}

TEST(WorkSceneTests, ADamagedStampIsNotTakenForAFrame) {
    // One or two wrong cells: the check catches them.
    for (uint32_t frame : {0u, 7u, 4096u, 65000u}) {
        uint32_t code = WorkScene::StampCode(frame);
        EXPECT_EQ(WorkScene::FrameOf(code), frame);
        for (int b = 0; b < WorkScene::StampCells; ++b)
            for (int c = b; c < WorkScene::StampCells; ++c) {
                uint32_t damaged = code ^ (1u << b) ^ (c == b ? 0u : 1u << c);
                EXPECT_EQ(WorkScene::FrameOf(damaged), std::nullopt) << "cells " << b << ", " << c;
            }
    }
    // A grey picture (all cells alike) reads as no frame.
    WorkScene scene(1920, 1080);
    std::vector<uint8_t> grey(1920 * 1080, 128);
    EXPECT_EQ(scene.ReadStamp(grey.data(), 1920, 1080, 1920), std::nullopt);
}

TEST(WorkSceneTests, ConsecutiveFramesDifferInTheColumnThePictureAndTheWindow) {
    WorkScene scene(1920, 1080);
    std::vector<uint32_t> a, b;
    scene.Render(100, a);
    scene.Render(101, b);
    // Changed pixels per third of the screen: the text column (left), the moving picture (upper
    // right) and the window crossing both.
    size_t left = 0, upperRight = 0;
    for (int y = 60; y < 1000; ++y)
        for (int x = 0; x < 1920; ++x) {
            size_t i = static_cast<size_t>(y) * 1920 + x;
            if (a[i] == b[i]) continue;
            if (x < 800) ++left;
            else if (y < 460 && x > 1050) ++upperRight;
        }
    EXPECT_GT(left, 100'000u);
    EXPECT_GT(upperRight, 100'000u);
}
