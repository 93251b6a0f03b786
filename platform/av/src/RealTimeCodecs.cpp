/*
 * Decides which video codecs are listed for real-time use. H.264 is listed whenever it is
 * available, while HEVC must also reach RequiredRate at 1920x1080. That rate comes from an
 * injected probe if one is set, otherwise from the cache file, and as a last resort from a test
 * encode whose result is written back. The answer then stays in process memory under one mutex, so
 * later calls neither read the file nor encode.
 */
#include <Halyard/Platform/AV/RealTimeCodecs.h>

#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Platform/AV/CompressionSession.h>
#include <Halyard/Platform/AV/FormatDescription.h>
#include <spdlog/spdlog.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Halyard::Platform::AV {

namespace {

// The mutex guards both other fields. An entry in known has no expiry: it holds until SetProbe
// clears the map.
struct ProbeState {
    std::mutex mutex;
    RealTimeCodecs::Probe injected;
    std::map<uint32_t, double> known;  // what this process measured or read
};

// Separate from the mutex in ProbeState because List holds that one while MeasuredRate ends up in
// CachePath. Sharing a single non-recursive mutex would deadlock there.
std::mutex& CachePathMutex() {
    static std::mutex m;
    return m;
}
std::string& CachePathSlot() {
    static std::string path;
    return path;
}

ProbeState& State() {
    static ProbeState s;
    return s;
}

// The loaded encoder library's file name carries its build number (libx265.so.199).
std::string LoadedLibrary(const std::string& stem) {
    struct Search {
        std::string stem, found;
    } search{stem, {}};
    // A non-zero return from the callback ends the walk, so the first loaded object whose file
    // name starts with the stem wins.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* p) {
            auto* s = static_cast<Search*>(p);
            if (!info->dlpi_name) return 0;
            std::string name = std::filesystem::path(info->dlpi_name).filename().string();
            if (name.rfind(s->stem, 0) == 0) {
                std::error_code ec;
                // Follows symbolic links to the real file name; if that fails, the name as loaded
                // is used.
                auto real = std::filesystem::canonical(info->dlpi_name, ec);
                s->found = ec ? name : real.filename().string();
                return 1;
            }
            return 0;
        },
        &search);
    return search.found.empty() ? stem + "?" : search.found;
}

std::string ProcessorModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown processor";
}

// Every type other than HEVC maps to H264, the same split CacheKey makes.
const char* CodecName(uint32_t type) { return type == VideoCodecTypeHEVC ? "HEVC" : "H264"; }

// One line per codec: name, tab, key, tab, frames per second. A line that does not parse is ignored.
std::optional<double> ReadCached(uint32_t type, const std::string& key) {
    std::ifstream in(RealTimeCodecs::CachePath());
    std::string line;
    for (int n = 0; n < 64 && std::getline(in, line); ++n) {
        std::istringstream fields(line);
        std::string name, lineKey, rate;
        if (!std::getline(fields, name, '\t') || !std::getline(fields, lineKey, '\t') || !std::getline(fields, rate))
            continue;
        // A line with another key was measured with a different library, processor or thread
        // count, so it counts as missing and leads to a new measurement.
        if (name != CodecName(type) || lineKey != key) continue;
        try {
            double fps = std::stod(rate);
            // stod also accepts "nan" and "inf", hence the finite check. Zero is a valid stored
            // rate.
            if (std::isfinite(fps) && fps >= 0 && fps < 1e6) return fps;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

void WriteCached(uint32_t type, const std::string& key, double fps) {
    auto path = RealTimeCodecs::CachePath();
    std::vector<std::string> kept;
    {
        // Lines of the same codec are dropped whatever their key, so the new line replaces them;
        // other codecs' lines are copied unchanged.
        std::ifstream in(path);
        std::string line;
        for (int n = 0; n < 64 && std::getline(in, line); ++n)
            if (line.rfind(std::string(CodecName(type)) + "\t", 0) != 0) kept.push_back(line);
    }
    // Whole or not at all: written beside and renamed over the old file.
    auto temporary = path + ".new." + std::to_string(::getpid());
    {
        // The process id in the name keeps two processes from writing into the same temporary
        // file.
        std::ofstream out(temporary, std::ios::trunc);
        for (auto& l : kept) out << l << '\n';
        out << CodecName(type) << '\t' << key << '\t' << fps << '\n';
        if (!out) {
            spdlog::warn("the encoder measurement could not be kept in {}", path);
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return;
        }
    }
    std::error_code ec;
    // The stream was closed at the end of the block above, so its buffer is written out before the
    // rename. If the rename fails, the old file stays as it was.
    std::filesystem::rename(temporary, path, ec);
    if (ec) std::filesystem::remove(temporary, ec);
}

double MeasuredRate(uint32_t type) {
    std::string key;
    try {
        key = RealTimeCodecs::CacheKey(type);
        if (auto cached = ReadCached(type, key)) return *cached;
    } catch (const std::exception& e) {
        spdlog::warn("the encoder measurement cannot be read: {}", e.what());
    }
    double fps = CompressionSession::MeasureRealTimeRate(type, 1920, 1080, 48, RealTimeCodecs::RequiredRate);
    // The test encoder's frames and threads are gone: give their memory back rather than keep it
    // resident for the whole run.
    malloc_trim(0);
    spdlog::info("{} encodes 1920x1080 at {:.0f} fps here", CodecName(type), fps);
    try {
        // The key is empty only when CacheKey threw; the rate is then returned without being
        // stored.
        if (!key.empty()) WriteCached(type, key, fps);
    } catch (const std::exception& e) {
        spdlog::warn("the encoder measurement cannot be kept: {}", e.what());
    }
    return fps;
}

}  // namespace

std::string RealTimeCodecs::CachePath() {
    std::string chosen;
    {
        std::lock_guard lock(CachePathMutex());
        chosen = CachePathSlot();
    }
    return chosen.empty() ? Halyard::Core::AssemblyHelper::UserAppDataPath() + "/encoder-rates.txt" : chosen;
}

void RealTimeCodecs::SetCachePath(std::string path) {
    std::lock_guard lock(CachePathMutex());
    CachePathSlot() = std::move(path);
}

std::string RealTimeCodecs::CacheKey(uint32_t codecType) {
    std::ostringstream key;
    key << LoadedLibrary(codecType == VideoCodecTypeHEVC ? "libx265" : "libx264") << " lavc " << avcodec_version()
        << ' ' << ProcessorModel() << " x" << std::thread::hardware_concurrency();
    auto text = key.str();
    // Tab and line breaks separate fields and lines in the cache file, so a key containing one
    // would never match when read back.
    for (auto& ch : text)
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    return text;
}

void RealTimeCodecs::SetProbe(Probe probe) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.injected = std::move(probe);
    // Rates from the previous probe or measurement must not answer for the new one. This call
    // waits while List is measuring.
    s.known.clear();
}

std::vector<uint32_t> RealTimeCodecs::List() {
    auto available = CompressionSession::AvailableCodecTypes();
    std::vector<uint32_t> listed;
    // A separate first pass puts H.264 ahead of HEVC whatever order the available types come in.
    for (uint32_t type : available)
        if (type == VideoCodecTypeH264) listed.push_back(type);
    for (uint32_t type : available) {
        if (type != VideoCodecTypeHEVC) continue;
        auto& s = State();
        // Held while measuring: a second caller waits for the first one's answer.
        std::lock_guard lock(s.mutex);
        auto it = s.known.find(type);
        // An injected probe bypasses the cache file entirely. It runs with the mutex held, so it
        // must not call List or SetProbe. If it throws, nothing is stored and the next call tries
        // again.
        if (it == s.known.end()) it = s.known.emplace(type, s.injected ? s.injected(type) : MeasuredRate(type)).first;
        if (it->second >= RequiredRate) listed.push_back(type);
    }
    return listed;
}

}  // namespace Halyard::Platform::AV
