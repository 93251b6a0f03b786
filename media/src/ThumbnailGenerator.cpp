#include <Halyard/FFmpeg/ThumbnailGenerator.h>

#include <unistd.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Process.h>
#include <Halyard/FFmpeg/TranscodingScope.h>

#include "ConversionDecision.h"
#include "Logging.h"

namespace Halyard::FFmpeg {

using detail::Log;

namespace {

constexpr const char* kDefaultPosition = "00:00:00.000000";
// HDR10 video looks washed out when its frame is written as it is.
constexpr const char* kToneMapTransfer = "smpte2084";
// Light is made linear before the tone mapping and encoded as BT.709 afterwards. The trailing
// comma joins this chain to the scale filter that Create appends.
constexpr const char* kToneMapFilter =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,";

// An empty ProbePath stands for ffprobe beside the executable. TimeLimit is passed to each of the
// two runs separately, so 60000 ms allows about two minutes in total.
struct Settings {
    std::mutex Mutex;
    std::string ProbePath;
    std::chrono::milliseconds TimeLimit{60000};
};

Settings& Config() {
    static Settings settings;
    return settings;
}

std::string MakeImagePath() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halyard-thumb-XXXXXX.jpg").string();
    // The 4 is the length of the .jpg suffix. The call fills in the name in place and creates the
    // file, which is why the converter is later told to overwrite.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) throw Core::IOException("Cannot create a temporary image file");
    ::close(fd);
    return pattern;
}

}  // namespace

std::string ThumbnailGenerator::ProbePath() {
    Settings& s = Config();
    std::lock_guard lock(s.Mutex);
    if (!s.ProbePath.empty()) return s.ProbePath;
    return (std::filesystem::path(Core::AssemblyHelper::ExecutableDirectory()) / "ffprobe").string();
}

void ThumbnailGenerator::SetProbePath(std::string path) {
    Settings& s = Config();
    std::lock_guard lock(s.Mutex);
    s.ProbePath = std::move(path);
}

// Shared with the transcoding scope, so a path set there applies to thumbnails too.
std::string ThumbnailGenerator::ConverterPath() { return MediaReader::TranscodingScope::TranscoderPath(); }

std::chrono::milliseconds ThumbnailGenerator::TimeLimit() {
    Settings& s = Config();
    std::lock_guard lock(s.Mutex);
    return s.TimeLimit;
}

void ThumbnailGenerator::SetTimeLimit(std::chrono::milliseconds limit) {
    Settings& s = Config();
    std::lock_guard lock(s.Mutex);
    s.TimeLimit = limit;
}

// Expects the transfer name on the first line and the duration on the last, and picks the point a
// tenth of the way in. For smpte2084 followed by 120.000000 the flag becomes true and the position
// 12000000 microseconds. With an unusable duration the flag still holds, but the position is the
// default.
std::string ThumbnailGenerator::PositionFromProbe(const std::string& output, bool& probeFlag) {
    probeFlag = false;
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= output.size(); ++i) {
        // The end of the text counts as a line break, so an unterminated last line is kept; empty
        // pieces, as between CR and LF, are dropped.
        if (i == output.size() || output[i] == '\n' || output[i] == '\r') {
            if (i > start) parts.push_back(output.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.empty()) return kDefaultPosition;
    probeFlag = parts.front() == kToneMapTransfer;
    // Always the C locale's number form, whatever the process's locale says.
    const std::string& last = parts.back();
    double seconds = 0;
    const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), seconds);
    // The whole line must be a number. Parsing accepts inf and nan, hence the finite check, and
    // the upper limit keeps the product below well within 64 bits.
    if (error != std::errc() || end != last.data() + last.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 1e9) {
        return kDefaultPosition;
    }
    return detail::FormatConverterTime(static_cast<int64_t>(seconds * 0.1 * 1e6));
}

std::vector<uint8_t> ThumbnailGenerator::Create(const std::string& path, int32_t width, int32_t& length) {
    length = 0;
    if (path.empty() || width <= 0 || width > MaxWidth) return {};
    const auto limit = TimeLimit();

    std::string position = kDefaultPosition;
    bool probeFlag = false;
    try {
        Core::ProcessStartInfo probe;
        probe.FileName = ProbePath();
        probe.Arguments = {"-v",
                           "error",
                           "-protocol_whitelist",
                           "file",
                           "-select_streams",
                           "v:0",
                           "-show_entries",
                           "stream=color_transfer:format=duration",
                           "-of",
                           "default=noprint_wrappers=1:nokey=1",
                           "file:" + path};
        probe.StandardError = Core::ProcessOutputMode::Discard;
        const auto result = Core::Process::Run(std::move(probe), limit);
        if (!result.Output.empty()) position = PositionFromProbe(result.Output, probeFlag);
    } catch (const std::exception& e) {
        Log().debug("Probing for a thumbnail failed: {}", e.what());
    }

    std::string imagePath;
    std::vector<uint8_t> bytes;
    try {
        imagePath = MakeImagePath();
        Core::ProcessStartInfo convert;
        convert.FileName = ConverterPath();
        convert.Arguments = {"-hide_banner",
                             "-nostdin",
                             "-loglevel",
                             "error",
                             "-y",
                             "-protocol_whitelist",
                             "file",
                             "-ss",
                             position,
                             "-i",
                             "file:" + path,
                             "-frames:v",
                             "1",
                             "-an",
                             "-sn",
                             "-dn",
                             "-vf",
                             std::string(probeFlag ? kToneMapFilter : "") + "scale=" + std::to_string(width) + ":-2",
                             "-f",
                             "image2",
                             "-update",
                             "1",
                             "-c:v",
                             "mjpeg",
                             "-q:v",
                             "3",
                             "file:" + imagePath};
        convert.StandardOutput = Core::ProcessOutputMode::Discard;
        const auto result = Core::Process::Run(std::move(convert), limit);
        if (result.ExitCode == 0) {
            std::ifstream in(imagePath, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            Log().debug("The converter could not make a thumbnail (exit {})", result.ExitCode);
        }
    } catch (const std::exception& e) {
        Log().debug("Making a thumbnail failed: {}", e.what());
        bytes.clear();
    }
    if (!imagePath.empty()) std::filesystem::remove(imagePath);  // a failure here reaches the caller
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) bytes.clear();
    length = static_cast<int32_t>(bytes.size());
    return bytes;
}

}  // namespace Halyard::FFmpeg
