/*
 * Opens media through one path that lets FFmpeg use the file protocol alone, counts playable video
 * streams and words FFmpeg's error codes. OpenInputFile sends each path through FileUrl, so a
 * colon or leading dash in a name stays part of the path.
 */
#include "FFmpegHandles.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace Halyard::FFmpeg::detail {

std::string FileUrl(const std::string& path) { return "file:" + path; }

int OpenInputFile(AVFormatContext** context, const std::string& path) {
    *context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int result = avformat_open_input(context, FileUrl(path).c_str(), nullptr, &options);
    // FFmpeg leaves the entries it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (result < 0) *context = nullptr;  // avformat_open_input frees the context on failure
    return result;
}

int VideoStreamCount(const AVFormatContext* context) {
    if (!context) return 0;
    int count = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            ++count;
    }
    return count;
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace Halyard::FFmpeg::detail
