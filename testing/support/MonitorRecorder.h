#pragma once
// What an audio device plays, as a listener would hear it: a sink's monitor recorded at 16 kHz mono
// on a thread of its own, and the loudest half second of it. By default at the server's fragment
// size, as a plain `parec` would; an idle null sink's monitor then delivers in blocks of up to 2 s,
// so a recording that must show when sound starts asks for small fragments.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Halyard::Testing {

class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& source, uint32_t fragmentBytes = 0) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
        pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), fragmentBytes};
        int error = 0;
        _stream = pa_simple_new(nullptr, "halyard-test", PA_STREAM_RECORD, source.c_str(), "monitor", &spec, nullptr,
                                fragmentBytes ? &attr : nullptr, &error);
        if (!_stream) _error = pa_strerror(error);
        else _thread = std::thread([this] { Run(); });
    }
    ~MonitorRecorder() { Stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;
    const std::string& Error() const { return _error; }
    // How many samples have been heard so far.
    size_t Count() const {
        std::lock_guard lock(_mutex);
        return _samples.size();
    }
    // Ends the recording (after at most one fragment) and returns what was heard.
    std::vector<int16_t> Stop() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
        if (_stream) pa_simple_free(_stream);
        _stream = nullptr;
        return _samples;
    }

private:
    void Run() {
        std::vector<int16_t> block(1600);
        while (!_stop && pa_simple_read(_stream, block.data(), block.size() * 2, nullptr) >= 0) {
            std::lock_guard lock(_mutex);
            _samples.insert(_samples.end(), block.begin(), block.end());
        }
    }
    pa_simple* _stream = nullptr;
    std::string _error;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    std::vector<int16_t> _samples;
    std::thread _thread;
};

// The loudest half second (at 16 kHz): its RMS and the zero crossings per second in it.
struct Loudest {
    double Rms = 0;
    double CrossingsPerSecond = 0;
};
inline Loudest FindLoudest(const std::vector<int16_t>& samples) {
    constexpr size_t window = 8000;
    Loudest best;
    for (size_t start = 0; start + window <= samples.size(); start += window / 4) {
        double sum = 0;
        int crossings = 0;
        for (size_t i = start; i < start + window; ++i) {
            sum += double(samples[i]) * samples[i];
            if (i > start && (samples[i - 1] < 0) != (samples[i] < 0)) crossings++;
        }
        double rms = std::sqrt(sum / window);
        if (rms > best.Rms) best = {rms, crossings * 2.0};
    }
    return best;
}

}  // namespace Halyard::Testing
