// The media reader's audio: decoding the chosen track and resampling it to 48 kHz stereo 16-bit.
#include <algorithm>
#include <limits>

#include <Halyard/Core/Exceptions.h>

#include "FFmpegHandles.h"
#include "Logging.h"
#include "MediaReaderAudio.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace Halyard::FFmpeg {

using Core::CancellationToken;
using detail::kMicroseconds;
using detail::Log;

// Does nothing once a decoder exists, no audio stream is chosen or no input is open, so it can be
// called repeatedly. Past that check each failure sets the stream index to -1, which makes later
// calls return at once and leaves the reader with video alone.
void MediaReader::PrepareAudio() {
    if (_audioDecoder || _audioStreamIndex < 0 || !_formatContext) return;
    const AVCodecParameters* par = _formatContext->streams[_audioStreamIndex]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) {
        Log().warn("No decoder for audio stream {}; playing video only", _audioStreamIndex);
        _audioStreamIndex = -1;
        return;
    }
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context || avcodec_parameters_to_context(context, par) < 0) {
        avcodec_free_context(&context);
        _audioStreamIndex = -1;
        return;
    }
    context->pkt_timebase = kMicroseconds;  // packets are rescaled before they reach the decoder
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        Log().warn("The decoder for audio stream {} cannot be opened; playing video only", _audioStreamIndex);
        avcodec_free_context(&context);
        _audioStreamIndex = -1;
        return;
    }
    // The member owns the context from here on, so the failure paths below free it through
    // ReleaseAudio rather than by hand.
    _audioDecoder = context;
    if (!ConfigureResampler(context->sample_fmt, context->sample_rate, context->ch_layout)) {
        Log().warn("No resampler for audio stream {}; playing video only", _audioStreamIndex);
        ReleaseAudio();
        _audioStreamIndex = -1;
        return;
    }
    _audioFrame = av_frame_alloc();
    if (!_audioFrame) {
        ReleaseAudio();
        _audioStreamIndex = -1;
    }
}

// Replaces the resampler with one for the given input and records that input, which ReceiveAudio
// compares with each frame. The output side is fixed, so only input changes lead here again.
bool MediaReader::ConfigureResampler(int sampleFormat, int sampleRate, const AVChannelLayout& layout) {
    swr_free(&_resampler);
    AVChannelLayout in{};
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels > 0) {
        if (av_channel_layout_copy(&in, &layout) < 0) return false;
    } else {
        // A layout without an order carries only a channel count, so the default layout for that
        // count stands in: 2 channels are taken as stereo. A count of 0 stays 0 and is turned down
        // by the check below.
        av_channel_layout_default(&in, layout.nb_channels);
    }
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    bool ok = in.nb_channels > 0 && sampleRate > 0 && sampleFormat >= 0 &&
              swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, 48000, &in, static_cast<AVSampleFormat>(sampleFormat),
                                  sampleRate, 0, nullptr) >= 0 &&
              swr && swr_init(swr) == 0;
    if (ok) {
        _resampler = swr;
        if (!_resamplerConfig) _resamplerConfig = std::make_unique<ResamplerConfig>();
        _resamplerConfig->Format = sampleFormat;
        _resamplerConfig->Rate = sampleRate;
        av_channel_layout_uninit(&_resamplerConfig->Layout);
        // The completed layout is stored, not the one passed in. Frames that leave the order
        // unspecified therefore need not compare equal to it, which ReceiveAudio allows for.
        ok = av_channel_layout_copy(&_resamplerConfig->Layout, &in) >= 0;
    } else {
        swr_free(&swr);
    }
    av_channel_layout_uninit(&in);
    return ok;
}

// The free functions accept null and reset the pointers, so this also works on a half-prepared
// reader, as PrepareAudio needs. The stream index is left to the caller.
void MediaReader::ReleaseAudio() {
    swr_free(&_resampler);
    avcodec_free_context(&_audioDecoder);
    av_frame_free(&_audioFrame);
    _resamplerConfig.reset();
    _decoderHasFrames = false;
    _decoderDraining = false;
}

void MediaReader::ResetDecoders() {
    if (_audioDecoder) avcodec_flush_buffers(_audioDecoder);
    if (_audioFrame) av_frame_unref(_audioFrame);
    _decoderHasFrames = false;
    _decoderDraining = false;
    if (_bitstreamFilter) av_bsf_flush(_bitstreamFilter);
    _skipThroughPosition = -1;
}

// Pulls decoded frames until one yields output, skipping those that give none. On success the
// samples are in _resampleBuffer, their count in _convertedSamples, and the frame stays referenced
// because EmitAudio still reads its timestamps and then releases it. PrepareAudio must have
// succeeded first.
bool MediaReader::ReceiveAudio() {
    for (;;) {
        // Needing more input, reaching the end and a decoding error are all treated alike here.
        if (avcodec_receive_frame(_audioDecoder, _audioFrame) != 0) {
            _decoderHasFrames = false;
            return false;
        }
        AVFrame* frame = _audioFrame;
        // A decoder may change rate or layout mid-stream; a resampler set up for the old one would
        // read past the new frame's planes.
        const ResamplerConfig& config = *_resamplerConfig;
        if (frame->format != config.Format || frame->sample_rate != config.Rate ||
            av_channel_layout_compare(&frame->ch_layout, &config.Layout) != 0) {
            const bool unspecified = frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC;
            const bool sameCount = frame->ch_layout.nb_channels == config.Layout.nb_channels;
            // A two-channel stream without an order was set up as stereo, so each of its frames
            // differs from the stored layout although nothing changed. Keeping the resampler then
            // saves a rebuild per frame, which would also lose the samples it holds.
            if (!(unspecified && sameCount && frame->format == config.Format && frame->sample_rate == config.Rate) &&
                !ConfigureResampler(frame->format, frame->sample_rate, frame->ch_layout)) {
                av_frame_unref(frame);
                continue;
            }
        }
        if (frame->nb_samples <= 0) {
            av_frame_unref(frame);
            continue;
        }
        // This is an upper bound that includes samples held back earlier: 1024 samples at 44100 Hz
        // make about 1115 at 48000 Hz.
        const int needed = swr_get_out_samples(_resampler, frame->nb_samples);
        if (needed <= 0 || needed > (1 << 24)) {
            av_frame_unref(frame);
            continue;
        }
        if (_resampleCapacity < needed) {
            av_freep(&_resampleBuffer);
            // Zeroed before allocating, so a failed allocation cannot leave a capacity without a
            // buffer behind it.
            _resampleCapacity = 0;
            if (av_samples_alloc(&_resampleBuffer, nullptr, 2, needed, AV_SAMPLE_FMT_S16, 0) < 0) {
                av_frame_unref(frame);
                continue;
            }
            _resampleCapacity = needed;
        }
        // Interleaved 16-bit output has a single plane, so the address of the one buffer pointer
        // serves as the plane array.
        const int converted = swr_convert(_resampler, &_resampleBuffer, needed,
                                          const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted <= 0) {
            av_frame_unref(frame);
            continue;
        }
        _convertedSamples = converted;
        return true;
    }
}

bool MediaReader::EmitAudio(const CancellationToken& token, MediaSample& sample) {
    AVFrame* frame = _audioFrame;
    // Times are in microseconds, as set by pkt_timebase. A frame without a time of its own falls
    // back to its packet's decoding time, then to the last time emitted.
    int64_t timestamp = frame->best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) timestamp = frame->pkt_dts;
    if (timestamp == AV_NOPTS_VALUE) timestamp = _lastTimestamp;
    // A pending discontinuity re-bases the clock on this very sample, so it leaves at once.
    if (!_discontinuityPending && !PaceUntil(timestamp, token)) {
        av_frame_unref(frame);
        return false;
    }
    sample.Timestamp = _lastTimestamp = timestamp;
    sample.IsAudio = true;
    // The sample points into the reader's own buffer, which the next ReceiveAudio overwrites or
    // reallocates.
    sample.Data = _resampleBuffer;
    sample.Size = av_samples_get_buffer_size(nullptr, 2, _convertedSamples, AV_SAMPLE_FMT_S16, 0);
    // The first branch restarts the clock and leaves a flag for video; the second only marks the
    // sample, as the clock needs no restart.
    if (_discontinuityPending) {
        RestartPacing(timestamp);
        _discontinuityPending = false;
        _videoDiscontinuityPending = true;
        sample.IsDiscontinuity = true;
    } else if (_audioDiscontinuityPending) {
        _audioDiscontinuityPending = false;
        sample.IsDiscontinuity = true;
    }
    av_frame_unref(frame);
    ++_samplesSinceRestart;
    return true;
}

}  // namespace Halyard::FFmpeg
