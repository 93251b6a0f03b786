#pragma once
// Owning handles for the FFmpeg objects the readers keep, and the one way this library opens files.
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace Halyard::FFmpeg::detail {

// Turns a local path into an URL for the file protocol only, so that a name such as "http:x" or
// "-i" can never reach another protocol or be read as an option.
std::string FileUrl(const std::string& path);

// avformat_open_input on FileUrl(path) with a file-only protocol whitelist that nested opens
// (playlists, concatenation) inherit. Returns FFmpeg's result; *context is null on failure.
int OpenInputFile(AVFormatContext** context, const std::string& path);
// Video streams of an opened input, cover pictures not counted.
int VideoStreamCount(const AVFormatContext* context);

std::string ErrorText(int error);

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct BsfFree {
    void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;

}  // namespace Halyard::FFmpeg::detail
