/*
 * Turns Annex-B packets of H.264 or HEVC into RGB pictures with libavcodec and libswscale, and
 * writes such a picture as a PNG with libavcodec's encoder. One codec context lives as long as the
 * decoder object, so packets must go in in stream order. A decoded frame replaces the previous
 * picture and raises the decoded count. Pictures are rows of 3-byte pixels without padding, which
 * the pixel lookups and the PNG writer both rely on.
 */
#include <Halyard/Testing/Viewer/FrameDecoder.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace Halyard::Testing::Viewer {

// The free functions accept null, so a State left half filled by a throwing constructor is
// released the same way.
struct FrameDecoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Pixels lie row by row: in a picture 4 wide, (1, 2) starts at byte (2 * 4 + 1) * 3 = 27. A point
// outside gives a default colour.
RgbPicture::Rgb RgbPicture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return {};
    const uint8_t* p = Pixels.data() + (static_cast<size_t>(y) * Width + x) * 3;
    return {p[0], p[1], p[2]};
}

// The square is clipped to the picture: radius 4 averages 81 pixels well inside, but 25 at the
// corner (0, 0).
RgbPicture::Rgb RgbPicture::MeanAround(int x, int y, int radius) const {
    int64_t r = 0, g = 0, b = 0, n = 0;
    for (int yy = std::max(0, y - radius); yy <= std::min(Height - 1, y + radius); ++yy)
        for (int xx = std::max(0, x - radius); xx <= std::min(Width - 1, x + radius); ++xx) {
            auto c = At(xx, yy);
            r += c.R, g += c.G, b += c.B, ++n;
        }
    if (n == 0) return {};
    return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

FrameDecoder::FrameDecoder(int codec) : _state(std::make_unique<State>()) {
    // Codec 2 selects HEVC, any other number H.264.
    const AVCodec* decoder = avcodec_find_decoder(codec == 2 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) throw std::runtime_error("no decoder for codec " + std::to_string(codec));
    _state->context = avcodec_alloc_context3(decoder);
    _state->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(_state->context, decoder, nullptr) < 0) throw std::runtime_error("cannot open the decoder");
    _state->packet = av_packet_alloc();
    _state->frame = av_frame_alloc();
}

// Defined here because destroying the unique_ptr needs the complete State.
FrameDecoder::~FrameDecoder() = default;

// True when at least one picture came out. A packet that is accepted but completes no picture
// gives false without counting as an error.
bool FrameDecoder::Decode(std::span<const uint8_t> annexB) {
    if (annexB.empty()) return false;
    // The decoder may read past the end of its input; av_new_packet allocates the padding for
    // that, which the caller's span need not have.
    if (av_new_packet(_state->packet, static_cast<int>(annexB.size())) < 0) return false;
    std::copy(annexB.begin(), annexB.end(), _state->packet->data);
    int sent = avcodec_send_packet(_state->context, _state->packet);
    av_packet_unref(_state->packet);
    if (sent < 0) {
        ++_errors;
        return false;
    }
    bool got = false;
    // A packet may release several frames; the last one stays as the picture.
    while (avcodec_receive_frame(_state->context, _state->frame) == 0) {
        AVFrame* f = _state->frame;
        _state->scaler =
            sws_getCachedContext(_state->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                 f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        _last.Width = f->width;
        _last.Height = f->height;
        _last.Pixels.resize(static_cast<size_t>(f->width) * f->height * 3);
        uint8_t* dst[1] = {_last.Pixels.data()};
        int dstStride[1] = {f->width * 3};
        sws_scale(_state->scaler, f->data, f->linesize, 0, f->height, dst, dstStride);
        ++_decoded;
        got = true;
        av_frame_unref(f);
    }
    return got;
}

void FrameDecoder::WritePng(const RgbPicture& picture, const std::filesystem::path& path) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!encoder || picture.Width <= 0 || picture.Height <= 0) throw std::runtime_error("nothing to write");
    AVCodecContext* context = avcodec_alloc_context3(encoder);
    context->width = picture.Width;
    context->height = picture.Height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = {1, 1};
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = avcodec_open2(context, encoder, nullptr) >= 0;
    if (ok) {
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = picture.Width;
        frame->height = picture.Height;
        // The encoder's rows may be padded for alignment, so linesize can exceed width * 3 and the
        // picture is copied row by row.
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    if (ok) {
        for (int y = 0; y < picture.Height; ++y)
            std::copy_n(picture.Pixels.data() + static_cast<size_t>(y) * picture.Width * 3, picture.Width * 3,
                        frame->data[0] + static_cast<size_t>(y) * frame->linesize[0]);
        ok = avcodec_send_frame(context, frame) >= 0 && avcodec_receive_packet(context, packet) >= 0;
    }
    if (ok) {
        // Written beside the target and renamed when complete, so a reader never finds half a PNG
        // under the final name.
        auto tmp = path;
        tmp += ".part";
        if (FILE* out = std::fopen(tmp.c_str(), "wb")) {
            ok = std::fwrite(packet->data, 1, packet->size, out) == static_cast<size_t>(packet->size);
            // fclose writes out what is still buffered, so its result counts too.
            ok = std::fclose(out) == 0 && ok;
            if (ok) std::filesystem::rename(tmp, path);
        } else {
            ok = false;
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace Halyard::Testing::Viewer
