/*
 * Checks the conversion of BGRA pictures to planar 4:2:0 against swscale, along with refused
 * arguments and sources that are still being written. Paint makes a picture, Reference converts it
 * with swscale and Psnr scores the two results plane by plane; the parameterised test also wants
 * identical bytes from one thread and from three. The last two tests pass Convert a callback that
 * blocks until a writer thread has copied the rows asked for, then compare with the conversion of
 * the finished picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Platform/AV/ColourConverter.h>

extern "C" {
#include <libswscale/swscale.h>
}

using namespace Halyard::Platform::AV;

namespace {

// One full-size luma plane and two chroma planes of half the width and height, rounded up. 333x201
// with a pad of 7 gives strides of 340 and 174 and 101 chroma rows. The zero fill gives the
// padding a known value, so whole planes can be compared.
struct I420 {
    int width, height;
    std::vector<uint8_t> planes[3];
    int strides[3];
    I420(int w, int h, int pad) : width(w), height(h) {
        strides[0] = w + pad;
        strides[1] = strides[2] = (w + 1) / 2 + pad;
        planes[0].assign(static_cast<size_t>(strides[0]) * h, 0);
        for (int i = 1; i < 3; ++i) planes[i].assign(static_cast<size_t>(strides[i]) * ((h + 1) / 2), 0);
    }
    // Points into the vectors without owning anything, so the picture must outlive the view.
    PlanarPicture View() {
        PlanarPicture p;
        for (int i = 0; i < 3; ++i) {
            p.Planes[i] = planes[i].data();
            p.Strides[i] = strides[i];
        }
        p.Width = width;
        p.Height = height;
        return p;
    }
};

enum class Pattern { Gradient, Bars, Noise, Text };

std::vector<uint8_t> Paint(Pattern pattern, int w, int h, int stride) {
    std::vector<uint8_t> bgra(static_cast<size_t>(stride) * h, 0xcd);  // the padding holds junk
    // A fixed seed gives the same noise on each run.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bgra.data() + static_cast<size_t>(y) * stride + x * 4;
            switch (pattern) {
                case Pattern::Gradient:
                    // The max keeps a picture one pixel wide or high from dividing by zero. The
                    // third channel wraps: x + y = 511 gives 255 and 512 gives 0, which puts sharp
                    // diagonal edges into the smooth ramp.
                    p[0] = uint8_t(x * 255 / std::max(1, w - 1)), p[1] = uint8_t(y * 255 / std::max(1, h - 1)),
                    p[2] = uint8_t((x + y) / 2);
                    break;
                case Pattern::Bars: {  // saturated primaries and secondaries, where the matrix matters most
                    // The bytes are in blue, green, red order, so the second entry is yellow.
                    static const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                                       {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
                    // Always 0 to 7: at width 640 each bar is 80 pixels wide, and x = 639 gives
                    // 5112 / 640 = 7.
                    const uint8_t* c = bars[(x * 8) / w];
                    p[0] = c[0], p[1] = c[1], p[2] = c[2];
                    break;
                }
                case Pattern::Noise:
                    // Unsigned overflow wraps by definition. The lowest byte is left out because
                    // the low bits of such a generator repeat soonest.
                    seed = seed * 1664525 + 1013904223;
                    p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 8);
                    break;
                case Pattern::Text: {  // black strokes one pixel wide on white, like small print
                    // Upright strokes stand in every seventh column for 8 rows out of 11, and row
                    // 4 has a bar 5 pixels long. So (7, 3) and (3, 4) are ink, while (5, 4) is
                    // white.
                    bool ink = (x % 7 == 0 && y % 11 < 8) || (y % 11 == 4 && x % 7 < 5);
                    p[0] = p[1] = p[2] = ink ? 0 : 255;
                    break;
                }
            }
            p[3] = 0xff;
        }
    return bgra;
}

// swscale with BT.709 limited range: the reference the encoder used before.
I420 Reference(const std::vector<uint8_t>& bgra, int w, int h, int stride, int dw, int dh) {
    I420 out(dw, dh, 0);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, dw, dh, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND,
                                     nullptr, nullptr, nullptr);
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
    // The 1 marks the RGB side as full range and the 0 the YUV side as limited. Brightness stays
    // 0, and 1 << 16 is 1.0 in fixed point for contrast and saturation. Without this call swscale
    // would use its default matrix, BT.601, and the colours would not match.
    sws_setColorspaceDetails(sws, coeffs, 1, coeffs, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {bgra.data()};
    int srcStride[4] = {stride};
    uint8_t* dst[4] = {out.planes[0].data(), out.planes[1].data(), out.planes[2].data()};
    sws_scale(sws, src, srcStride, 0, h, dst, out.strides);
    sws_freeContext(sws);
    return out;
}

// Walks only the visible samples, each picture by its own stride, so the unpadded reference can be
// compared with a padded result. Both must have the same width and height.
double Psnr(const I420& a, const I420& b, int plane) {
    int w = plane ? (a.width + 1) / 2 : a.width, h = plane ? (a.height + 1) / 2 : a.height;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double d = a.planes[plane][static_cast<size_t>(y) * a.strides[plane] + x] -
                       b.planes[plane][static_cast<size_t>(y) * b.strides[plane] + x];
            sum += d * d;
        }
    double mse = sum / (static_cast<double>(w) * h);
    // A mean squared error of 1 gives about 48 dB, and the 45 dB bound allows about 2. Identical
    // planes would divide by zero, so 99 stands for them.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// stridePad is in bytes after each BGRA row: 333 pixels with a pad of 3 give a stride of 1335, so
// rows do not start on pixel-size multiples. The two bounds are the lowest accepted PSNR.
struct Case {
    const char* name;
    Pattern pattern;
    int width, height, stridePad, outWidth, outHeight;
    double minLumaDb, minChromaDb;
};

}  // namespace

class ColourConversion : public ::testing::TestWithParam<Case> {};

TEST_P(ColourConversion, MatchesTheSwscaleReferenceWithinThePsnrBound) {
    const auto& c = GetParam();
    int stride = c.width * 4 + c.stridePad;
    auto bgra = Paint(c.pattern, c.width, c.height, stride);
    auto reference = Reference(bgra, c.width, c.height, stride, c.outWidth, c.outHeight);
    for (int threads : {1, 3}) {
        ColourConverter converter(threads);
        I420 ours(c.outWidth, c.outHeight, 7);  // odd plane strides too
        ASSERT_TRUE(converter.Convert(bgra.data(), stride, c.width, c.height, ours.View()));
        EXPECT_GE(Psnr(ours, reference, 0), c.minLumaDb) << c.name << ", " << threads << " threads, Y";
        EXPECT_GE(Psnr(ours, reference, 1), c.minChromaDb) << c.name << ", " << threads << " threads, Cb";
        EXPECT_GE(Psnr(ours, reference, 2), c.minChromaDb) << c.name << ", " << threads << " threads, Cr";
        if (threads == 1) continue;
        ColourConverter single(1);
        I420 one(c.outWidth, c.outHeight, 7);
        single.Convert(bgra.data(), stride, c.width, c.height, one.View());
        // Equality covers the padding as well as the picture. A faint seam between the bands of
        // two threads could pass the PSNR bound but not this.
        for (int p = 0; p < 3; ++p) EXPECT_EQ(ours.planes[p], one.planes[p]) << c.name << ": bands must not show";
    }
}

// Same size: the matrix alone, so the bound is tight. Scaled: both sides filter, each its own way.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ColourConversion,
    ::testing::Values(Case{"Gradient1080p", Pattern::Gradient, 1920, 1080, 0, 1920, 1080, 45, 40},
                      Case{"BarsSaturated", Pattern::Bars, 640, 360, 0, 640, 360, 45, 40},
                      Case{"NoiseOddStride", Pattern::Noise, 320, 240, 12, 320, 240, 45, 30},
                      Case{"TextWidthNotMultipleOf16", Pattern::Text, 1000, 562, 4, 1000, 562, 45, 30},
                      Case{"OddWidthAndHeight", Pattern::Gradient, 333, 201, 3, 333, 201, 40, 35},
                      Case{"Fit2160pTo1080p", Pattern::Gradient, 3840, 2160, 0, 1920, 1080, 38, 35},
                      Case{"Fit2160pTo1080pBars", Pattern::Bars, 3840, 2160, 0, 1920, 1080, 30, 28}),
    [](const auto& info) { return std::string(info.param.name); });

// 256 is exactly one row of 64 pixels. Each refused call breaks one condition alone, and the last
// call, with nothing broken, shows that the other arguments were not the cause.
TEST(ColourConverter, RefusesSizesAndStridesItCannotUse) {
    ColourConverter converter(2);
    I420 out(64, 64, 0);
    std::vector<uint8_t> bgra(64 * 64 * 4);
    EXPECT_FALSE(converter.Convert(nullptr, 256, 64, 64, out.View()));
    EXPECT_FALSE(converter.Convert(bgra.data(), 255, 64, 64, out.View())) << "stride shorter than a row";
    EXPECT_FALSE(converter.Convert(bgra.data(), 256, 0, 64, out.View()));
    auto small = out.View();
    // A chroma row of this picture needs 32 bytes. Only the copy of the view is changed, so the
    // last call still gets the right strides.
    small.Strides[1] = 10;
    EXPECT_FALSE(converter.Convert(bgra.data(), 256, 64, 64, small));
    EXPECT_TRUE(converter.Convert(bgra.data(), 256, 64, 64, out.View()));
}

// A source still being written: the converter reads only rows it was told are written (the output
// equals that of the whole source, while unwritten rows are zero), and a writer that fails stops it.
TEST(ColourConverter, FollowsASourceBeingWrittenAndStopsWhenTheWritingFails) {
    const int w = 1920, h = 1080, stride = w * 4;
    auto whole = Paint(Pattern::Noise, w, h, stride);
    ColourConverter converter(3);
    I420 expected(w, h, 0);
    ASSERT_TRUE(converter.Convert(whole.data(), stride, w, h, expected.View()));

    // Rows not yet copied are zero, so a row read too early would change the result and fail the
    // comparison with expected.
    std::vector<uint8_t> source(whole.size(), 0);
    std::mutex mutex;
    std::condition_variable changed;
    int written = 0;
    int highestAsked = 0;
    std::thread writer([&] {
        // Nine steps of 120 rows, with a pause before each so that the converter has to wait for
        // the writer.
        for (int row = 0; row < h; row += 120) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            int rows = std::min(120, h - row);
            std::memcpy(source.data() + static_cast<size_t>(row) * stride,
                        whole.data() + static_cast<size_t>(row) * stride, static_cast<size_t>(rows) * stride);
            // The count is raised under the lock only after the rows are copied, so whoever sees
            // the new count also sees the pixels.
            std::lock_guard lock(mutex);
            written = row + rows;
            changed.notify_all();
        }
    });
    I420 ours(w, h, 0);
    // rows counts from the top and is not an index: a request for 120 returns after the first
    // step. A request above h would never be met.
    auto ready = [&](int rows) {
        std::unique_lock lock(mutex);
        highestAsked = std::max(highestAsked, rows);
        changed.wait(lock, [&] { return written >= rows; });
        return true;
    };
    ASSERT_TRUE(converter.Convert(source.data(), stride, w, h, ours.View(), ready));
    writer.join();
    // The last row must have been asked for as well, or it could have been read before it was
    // written.
    EXPECT_EQ(highestAsked, h);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(ours.planes[p], expected.planes[p]) << "plane " << p;

    int asked = 0;
    // The comma counts the call and then gives the answer: with h = 1080 a request for 540 rows is
    // granted and one for 541 refused.
    auto failing = [&](int rows) { return ++asked, rows <= h / 2; };
    EXPECT_FALSE(converter.Convert(whole.data(), stride, w, h, ours.View(), failing));
    // A converter that asked once for the whole height would be refused too, but with a count of
    // 1.
    EXPECT_GT(asked, 1) << "the bands follow the writer";
}

// Fitting a larger screen follows the writer too: each band of the fitted picture is scaled once
// the source rows under it are written, and the result is that of the whole source.
TEST(ColourConverter, FitsASourceBeingWrittenBandByBand) {
    const int w = 3840, h = 2160, stride = w * 4;
    auto whole = Paint(Pattern::Noise, w, h, stride);
    // One size is exactly half, the other has a ratio of 1.5, where output rows do not line up
    // with whole source rows.
    for (auto [outW, outH] : {std::pair{1920, 1080}, std::pair{2560, 1440}}) {
        ColourConverter converter(3);
        I420 expected(outW, outH, 0);
        ASSERT_TRUE(converter.Convert(whole.data(), stride, w, h, expected.View()));

        std::vector<uint8_t> source(whole.size(), 0);
        std::mutex mutex;
        int written = 0;
        std::vector<int> asks;
        std::condition_variable changed;
        std::thread writer([&] {
            for (int row = 0; row < h; row += 240) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                int rows = std::min(240, h - row);
                std::memcpy(source.data() + static_cast<size_t>(row) * stride,
                            whole.data() + static_cast<size_t>(row) * stride, static_cast<size_t>(rows) * stride);
                std::lock_guard lock(mutex);
                written = row + rows;
                changed.notify_all();
            }
        });
        I420 ours(outW, outH, 0);
        // The result is kept and checked only after the join: a failed ASSERT returns at once, and
        // destroying a thread that is still joinable ends the process.
        bool converted = converter.Convert(source.data(), stride, w, h, ours.View(), [&](int rows) {
            std::unique_lock lock(mutex);
            asks.push_back(rows);
            changed.wait(lock, [&] { return written >= rows; });
            return rows <= h;
        });
        writer.join();
        ASSERT_TRUE(converted) << outW;
        for (int p = 0; p < 3; ++p) EXPECT_EQ(ours.planes[p], expected.planes[p]) << outW << ", plane " << p;
        ASSERT_FALSE(asks.empty());
        // Three signs of work band by band: more than four requests, the smallest for under 1080
        // rows, so some band could start before half the source was there, and the largest for
        // exactly all 2160.
        EXPECT_GT(asks.size(), 4u) << outW << ": the scaling waited for the whole source";
        EXPECT_LT(*std::min_element(asks.begin(), asks.end()), h / 2) << outW;
        EXPECT_EQ(*std::max_element(asks.begin(), asks.end()), h) << outW;
    }
}
