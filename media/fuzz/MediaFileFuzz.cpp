// Media files are outside input: whatever the bytes, opening and reading one ends in samples or a
// clean error, never a crash, a hang or an unbounded allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/FFmpeg/MediaReader.h>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        // Hostile timestamps would otherwise hold the reader for as long as they claim.
        Halyard::FFmpeg::MediaReader::Timings().MaxLead = std::chrono::hours(24 * 365 * 1000);
        return true;
    }();
    (void)quiet;
    const int fd = memfd_create("media-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        Halyard::FFmpeg::MediaReader reader(path, 0);
        // Converting would start an outside program; the direct reader is what parses here.
        if (!reader.TranscodingArguments()) {
            Halyard::FFmpeg::MediaSample sample;
            for (int i = 0; i < 2000 && reader.TryReadSample(false, {}, sample); ++i) {
            }
            reader.Seek(0);
            reader.TryReadSample(true, {}, sample);
        }
    } catch (const Halyard::Core::ArgumentException&) {
    }
    close(fd);
    return 0;
}
