#pragma once
// BGRA to 4:2:0 (I420) in BT.709 limited range, as the encoder takes it: bands of rows converted in
// parallel by a small set of threads of the converter's own, with a vectorised kernel (AVX2 where
// the processor has it). A picture of another size is first scaled bilinearly (libyuv).
//
// Debian's libyuv converts RGB to YUV only with the BT.601 matrices, and the stream is BT.709, so
// the matrix step is ours; libyuv does the scaling.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Halyard::Platform::AV {

struct PlanarPicture {
    uint8_t* Planes[3] = {nullptr, nullptr, nullptr};  // Y, U (Cb), V (Cr)
    int Strides[3] = {0, 0, 0};
    int Width = 0;  // of the Y plane; chroma planes are (Width + 1) / 2 by (Height + 1) / 2
    int Height = 0;
};

class ColourConverter {
public:
    // threads: how many threads share a picture (the calling one included); 0 picks from the machine.
    explicit ColourConverter(int threads = 0);
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    // False when a size or stride cannot be used. One picture at a time per converter. rowsReady,
    // when given, is asked before the source's first rows are read (a picture still being
    // written): the bands are then smaller and taken from the top, and false from it fails the
    // conversion.
    bool Convert(const uint8_t* bgra, int stride, int width, int height, const PlanarPicture& out,
                 const std::function<bool(int rows)>& rowsReady = {});

    int Threads() const { return static_cast<int>(_workers.size()) + 1; }
    static int DefaultThreads();

    // The kernel on one band: rows [0, rows) of bgra into the planes (rows even except at the end).
    static void ConvertRows(const uint8_t* bgra, int stride, int width, int rows, const PlanarPicture& out,
                            int firstRow);

private:
    // Rows of a band when the source is still being written.
    static constexpr int RowsPerFollowingBand = 64;

    bool FitAndConvert(const uint8_t* bgra, int stride, int width, int height, const PlanarPicture& out,
                       const std::function<bool(int rows)>* ready);
    void RunBands(int bands, const std::function<void(int)>& band);
    void Work(size_t self);

    std::vector<std::thread> _workers;
    std::mutex _mutex;
    std::condition_variable _start, _done;
    const std::function<void(int)>* _job = nullptr;
    uint64_t _generation = 0;
    int _bands = 0;
    int _nextBand = 0;
    int _pending = 0;
    bool _stopping = false;
    std::vector<uint8_t> _scaled;  // the scaled picture, reused
};

}  // namespace Halyard::Platform::AV
