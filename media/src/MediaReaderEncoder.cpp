// The converter's video encoder, chosen once per process.
#include <mutex>

#include <Halyard/FFmpeg/MediaReader.h>

#include "FFmpegHandles.h"
#include "Logging.h"

namespace Halyard::FFmpeg {

namespace {

// The process-wide choice. Mutex guards the other fields, and Chosen is set only after they are
// filled in.
struct EncoderState {
    std::mutex Mutex;
    bool Chosen = false;
    std::string Name;
    std::vector<std::string> Options;
    VideoCodec Codec = VideoCodec::H264;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
EncoderState& State() {
    static EncoderState state;
    return state;
}

// Hardware encoders first; this machine has none, so the software fallback below is what runs here.
const std::vector<std::string> kPreferred = {"hevc_nvenc", "h264_nvenc", "hevc_qsv",     "h264_qsv",
                                             "hevc_vaapi", "h264_vaapi", "hevc_v4l2m2m", "h264_v4l2m2m"};

const char* const kFallbackName = "libx264";
// Real-time settings for streaming; the level keeps the output within what the reader plays
// directly, so converted output is never judged to need converting again.
const std::vector<std::string> kFallbackOptions = {"-preset", "veryfast", "-tune", "zerolatency", "-level:v", "5.1"};

}  // namespace

const std::vector<std::string>& MediaReader::PreferredEncoderNames() { return kPreferred; }

bool MediaReader::IsHevcEncoderName(const std::string& name) {
    // libx265 is the one HEVC encoder without the hardware encoders' prefix.
    return name.rfind("hevc_", 0) == 0 || name == "libx265";
}

// Returns the first preferred encoder that actually opens, with options left empty, because the
// fallback options are meant for the software encoder alone. Being found by name is not enough: a
// build can include an encoder whose hardware is absent, hence the trial opening. An exception
// during the search also ends in the fallback.
std::string MediaReader::FindBestEncoder(std::vector<std::string>& options) {
    options.clear();
    try {
        for (const std::string& name : kPreferred) {
            const AVCodec* encoder = avcodec_find_encoder_by_name(name.c_str());
            if (!encoder) continue;
            AVCodecContext* context = avcodec_alloc_context3(encoder);
            if (!context) continue;
            // An encoder needs a size, pixel format and time base before it can open; these values
            // serve the trial only.
            context->width = 256;
            context->height = 256;
            context->pix_fmt = AV_PIX_FMT_YUV420P;
            context->sample_aspect_ratio = AVRational{1, 1};
            context->time_base = AVRational{1, 1};
            const int opened = avcodec_open2(context, encoder, nullptr);
            avcodec_free_context(&context);
            if (opened == 0) return name;
        }
    } catch (const std::exception& e) {
        detail::Log().warn("Encoder search failed: {}", e.what());
    }
    options = kFallbackOptions;
    return kFallbackName;
}

// The lock is held during the whole search, so simultaneous first callers wait and share one
// result. An encoder set earlier through SetEncoder is kept.
void MediaReader::Initialize() {
    EncoderState& s = State();
    std::lock_guard lock(s.Mutex);
    if (s.Chosen) return;
    std::vector<std::string> options;
    s.Name = FindBestEncoder(options);
    s.Options = std::move(options);
    s.Codec = IsHevcEncoderName(s.Name) ? VideoCodec::HEVC : VideoCodec::H264;
    s.Chosen = true;
    detail::Log().info("Media conversion uses the {} encoder", s.Name);
}

void MediaReader::SetEncoder(std::string name, std::vector<std::string> options) {
    EncoderState& s = State();
    std::lock_guard lock(s.Mutex);
    // The codec is derived before the name is moved from on the next line. Setting Chosen below
    // also keeps a later Initialize from searching.
    s.Codec = IsHevcEncoderName(name) ? VideoCodec::HEVC : VideoCodec::H264;
    s.Name = std::move(name);
    s.Options = std::move(options);
    s.Chosen = true;
}

std::string MediaReader::EncoderName() {
    // Must come before the lock: Initialize takes the same mutex, which is not recursive, so
    // calling it with the lock held would deadlock.
    Initialize();
    EncoderState& s = State();
    std::lock_guard lock(s.Mutex);
    return s.Name;
}

std::vector<std::string> MediaReader::EncoderOptions() {
    Initialize();
    EncoderState& s = State();
    std::lock_guard lock(s.Mutex);
    return s.Options;
}

VideoCodec MediaReader::TranscodeCodec() {
    Initialize();
    EncoderState& s = State();
    std::lock_guard lock(s.Mutex);
    return s.Codec;
}

}  // namespace Halyard::FFmpeg
