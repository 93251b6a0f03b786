/*
 * Opens a media file with FFmpeg, works out whether the headset can take it as stored, and hands
 * out its samples one at a time. Construction opens and probes the file, then describes it; that
 * leaves either converter arguments or a packet for direct reading, and TryReadSample follows
 * whichever is there. Direct reading demuxes, filters video, decodes audio and holds samples back
 * against a steady clock, all in microseconds. For a file still being written, a token tells when
 * the writer is done, and until then an end of file is provisional. Seeks and restarts raise a
 * discontinuity flag, which the next video sample takes to restart the clock.
 */
#include <Halyard/FFmpeg/MediaReader.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <thread>

#include <Halyard/Core/Exceptions.h>

#include <Halyard/FFmpeg/TranscodingScope.h>
#include "ConversionDecision.h"
#include "FFmpegHandles.h"
#include "Logging.h"
#include "MaxVideoResolution.h"
#include "MediaReaderAudio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace Halyard::FFmpeg {

using Core::CancellationToken;
using detail::kMicroseconds;
using detail::Log;

namespace {

// Serves twice: as the number of attempts in WaitForGrowth and as the factor for the stall limit
// in AwaitCompleteParameters.
constexpr int kGrowthTries = 3;
// Tested before the wait is doubled, so it stops further doubling but is no strict ceiling: a wait
// of 15 s still becomes 30 s, and then stays there.
constexpr std::chrono::milliseconds kMaxGrowthWait{20000};
// The longest sleep between two looks at the file size, so growth is noticed long before a full
// growth wait has passed.
constexpr std::chrono::milliseconds kGrowthPoll{20};

void WaitingForWriter() {
    if (const auto& hook = MediaReader::Timings().OnWaitForWriter) hook();
}

// Clamps where plain subtraction would overflow, which is undefined for signed values. Taking -1
// from the largest value gives the largest value again, so an extreme timestamp stays extreme in
// PaceUntil instead of changing sign.
int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

}  // namespace

// One mutable set shared by all readers of the process. A reader copies GrowthWait at construction
// as the start of its own back-off; the other values are looked up at the moment they are used, so
// a change also reaches readers that already exist.
MediaReaderTimings& MediaReader::Timings() {
    static MediaReaderTimings timings;
    return timings;
}

MediaReader::MediaReader(std::string path, HmdType hmdType)
    : MediaReader(std::move(path), hmdType, 0, false, false, 0, CancellationToken::None()) {}

MediaReader::MediaReader(std::string path, HmdType hmdType, int32_t bitrateLimit, bool forStreaming)
    : MediaReader(std::move(path), hmdType, bitrateLimit, forStreaming, false, 0, CancellationToken::None()) {}

MediaReader::MediaReader(std::string path, HmdType hmdType, int32_t bitrateLimit, bool forStreaming, bool isSeeked,
                         int64_t seekOffset, CancellationToken growingFileToken)
    : _filePath(std::move(path)), _hmdType(hmdType), _forStreaming(forStreaming), _growthWait(Timings().GrowthWait) {
    if (_filePath.empty()) throw Core::ArgumentException("path must not be empty");
    Initialize();
    try {
        // A token that can be cancelled is what marks the file as growing; its cancellation means
        // that the writer has finished, not that reading should stop. With any other token the
        // seek arguments are ignored and a file that cannot be opened throws.
        if (growingFileToken.CanBeCanceled()) {
            _isGrowingFile = true;
            _isSeeked = isSeeked;
            _seekOffset = seekOffset;
            _growingFileToken = growingFileToken;
            // The writer may not have written a readable header yet; one more attempt after it has
            // finished catches a file that was completed in the meantime.
            for (bool opened = false; !opened;) {
                for (;;) {
                    // The token is read before the attempt, not after it. Were it read after a
                    // failed open, a writer finishing in between would make the reader give up on
                    // a file that is complete by now.
                    const bool writerDone = _growingFileToken.IsCancellationRequested();
                    if (detail::OpenInputFile(&_formatContext, _filePath) >= 0) break;
                    if (writerDone) return;
                    WaitingForWriter();
                    std::this_thread::sleep_for(Timings().OpenRetry);
                }
                for (;;) {
                    const bool writerDone = _growingFileToken.IsCancellationRequested();
                    if (FindStreamInfo(_formatContext) >= 0) {
                        // The converter writes exactly one video stream. A header caught half written
                        // makes the demuxer resynchronise and read the track list again, which then
                        // lists every track twice: read the file again from its start.
                        opened = writerDone || detail::VideoStreamCount(_formatContext) <= 1;
                        // A finished writer ends the loop whatever the number of video streams,
                        // since reading the same file again would give the same list.
                        if (!opened) {
                            avformat_close_input(&_formatContext);
                            WaitingForWriter();
                            std::this_thread::sleep_for(Timings().OpenRetry);
                        }
                        break;
                    }
                    if (writerDone) return;  // an empty reader: no streams, no packet
                    WaitingForWriter();
                    std::this_thread::sleep_for(Timings().OpenRetry);
                }
            }
            AwaitCompleteParameters();
        } else {
            const int opened = detail::OpenInputFile(&_formatContext, _filePath);
            if (opened < 0) {
                throw Core::ArgumentException("The media file cannot be opened: " + detail::ErrorText(opened));
            }
            const int info = FindStreamInfo(_formatContext);
            if (info < 0) {
                throw Core::ArgumentException("The media file's streams cannot be read: " + detail::ErrorText(info));
            }
        }
        Describe(bitrateLimit);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the FFmpeg
        // objects made so far have to be released here.
        Dispose();
        throw;
    }
}

MediaReader::~MediaReader() {
    try {
        Dispose();
    } catch (...) {
        // A destructor must not throw; a caller that cares calls Dispose() itself.
    }
}

int MediaReader::FindStreamInfo(AVFormatContext* context) { return avformat_find_stream_info(context, nullptr); }

namespace {

// Opened before the writer put the first packets on disk, a stream knows its codec but not yet what
// only decoding tells (pixel format, sometimes the size or the audio layout).
bool ParametersComplete(const AVFormatContext* context) {
    // Only video and audio streams are looked at; subtitles or data never hold up the wait, and an
    // input without streams counts as complete.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* par = context->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // A cover picture is listed as a video stream but is not the video to be played, so
            // its gaps do not matter.
            if (context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
            if (par->codec_id == AV_CODEC_ID_NONE || par->format < 0 || par->width <= 0 || par->height <= 0) {
                return false;
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (par->codec_id == AV_CODEC_ID_NONE || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void MediaReader::AwaitCompleteParameters() {
    // Probe again, with a growing pause, while the writer keeps adding to the file; a writer that
    // has finished gets one last probe, one that stalls for as long as reading would wait for it
    // ends the wait with what is known.
    auto pause = std::max(Timings().ProbeRetry, std::chrono::milliseconds(1));
    // The wait ends only after this long without a change in size. With a growth wait of 2 s that
    // is 6 s, counted afresh from each change.
    const auto stallLimit = Timings().GrowthWait * kGrowthTries;
    int64_t lastSize = CurrentFileSize();
    auto lastGrowth = std::chrono::steady_clock::now();
    bool finalProbe = false;
    while (!ParametersComplete(_formatContext)) {
        if (finalProbe) {
            Log().warn("The converter's output ended before its streams were fully described");
            return;
        }
        WaitingForWriter();
        // True means the writer finished during the pause. The loop then probes once more even if
        // the size is unchanged, and gives up at its next turn if something is still missing.
        finalProbe = _growingFileToken.WaitFor(pause);
        // Doubles up to the growth wait: from 100 ms with a growth wait of 1 s the pauses run 100,
        // 200, 400, 800 and then 1000 ms. A first pause already longer than the growth wait is
        // kept as it is.
        pause = std::min(pause * 2, std::max(Timings().GrowthWait, pause));
        const int64_t size = CurrentFileSize();
        const auto now = std::chrono::steady_clock::now();
        // Any difference counts as activity, also a file that shrank or whose size could not be
        // read for a moment (-1).
        if (size != lastSize) {
            lastSize = size;
            lastGrowth = now;
        } else if (!finalProbe) {
            if (now - lastGrowth >= stallLimit) {
                Log().warn("The converter's output stopped growing before its streams were fully described");
                return;
            }
            continue;  // nothing new to probe
        }
        // The probe runs on a second context, and the old one is closed only when the new one has
        // been opened and probed. The member therefore keeps pointing to a usable input
        // throughout.
        AVFormatContext* fresh = nullptr;
        if (detail::OpenInputFile(&fresh, _filePath) >= 0 && FindStreamInfo(fresh) >= 0) {
            avformat_close_input(&_formatContext);
            _formatContext = fresh;
        } else {
            avformat_close_input(&fresh);  // the writer may be rewriting its header; keep the old view
        }
    }
}

// Fills the reader's fields and, side by side, the plain facts that Decide works on. The streams
// have to be gathered first, because the frame rate selects the size limit and the decision in
// turn selects between converting and direct reading.
void MediaReader::Describe(int32_t bitrateLimit) {
    AVFormatContext* fc = _formatContext;
    // An unknown duration is reported as 0. A known one puts the end threshold one second earlier:
    // 60,000,000 gives 59,000,000.
    const bool durationKnown = fc->duration != AV_NOPTS_VALUE && fc->duration >= 0;
    _durationUs = durationKnown ? fc->duration : 0;
    // An unknown duration never counts as near the end.
    _endThreshold = durationKnown ? fc->duration - 1000000 : std::numeric_limits<int64_t>::max();

    detail::SourceFacts facts;
    facts.BitRate = fc->bit_rate;
    facts.StreamCount = fc->nb_streams;
    facts.ConverterOutput = _isGrowingFile;

    _videoStreamIndex = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The search reports failure through various negative error codes; they become -1, which
    // matches no packet's stream index.
    if (_videoStreamIndex < 0) _videoStreamIndex = -1;
    if (_videoStreamIndex >= 0) {
        const AVStream* st = fc->streams[_videoStreamIndex];
        const AVCodecParameters* par = st->codecpar;
        _videoTimeBaseNum = st->time_base.num;
        _videoTimeBaseDen = st->time_base.den;
        detail::VideoStreamFacts v;
        v.StreamIndex = _videoStreamIndex;
        v.CodecId = par->codec_id;
        v.Level = par->level;
        v.PixelFormat = par->format;
        _pixelFormat = par->format;
        v.Width = par->width;
        v.Height = par->height;
        v.FrameRateNum = st->avg_frame_rate.num;
        v.FrameRateDen = st->avg_frame_rate.den;
        if (v.FrameRateDen == 0 || v.FrameRateNum == 0) {
            // No average rate: the container's base rate is the best guess.
            v.FrameRateNum = st->r_frame_rate.num;
            v.FrameRateDen = st->r_frame_rate.den;
        }
        v.ColorPrimaries = par->color_primaries;
        facts.Video = v;
    }

    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVStream* st = fc->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        detail::AudioStreamFacts a;
        a.StreamIndex = static_cast<int>(i);
        a.CodecId = st->codecpar->codec_id;
        a.Channels = st->codecpar->ch_layout.nb_channels;
        a.SampleRate = st->codecpar->sample_rate;
        if (const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0)) {
            a.Language = language->value;
        }
        _audioTracks.emplace_back(std::string(), a.Language, a.Channels, a.SampleRate, a.StreamIndex);
        // The place in this list is the track's rank among the audio streams, from which
        // OutputAudioIndex works out its number in the converter's output.
        _outputAudioIndex.push_back(a.StreamIndex);
        facts.Audio.push_back(std::move(a));
    }

    _audioStreamIndex = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (_audioStreamIndex < 0) _audioStreamIndex = -1;
    if (_audioStreamIndex >= 0) {
        facts.HasBestAudio = true;
        _audioTimeBaseNum = fc->streams[_audioStreamIndex]->time_base.num;
        _audioTimeBaseDen = fc->streams[_audioStreamIndex]->time_base.den;
    }

    int32_t maxWidth = 0, maxHeight = 0;
    // The headset's largest size depends on the frame rate, so the rate is needed before the
    // limits can be asked for. Without video it is 0.
    const int32_t frameRate =
        facts.Video ? detail::FrameRateOf(facts.Video->FrameRateNum, facts.Video->FrameRateDen) : 0;
    detail::MaxVideoResolution(_hmdType, frameRate, maxWidth, maxHeight);
    const detail::ConversionDecision d =
        detail::Decide(facts, maxWidth, maxHeight, bitrateLimit, _forStreaming, static_cast<int32_t>(TranscodeCodec()));
    _bitrate = d.Bitrate;
    _isHdr = d.IsHDR;
    _frameRate = d.FrameRate;
    _width = d.Width;
    _height = d.Height;
    _codec = static_cast<VideoCodec>(d.Codec);
    _videoConverted = d.VideoConverted();

    // Exactly one of the two is set up: arguments for the converter, or the packet that ReadDirect
    // fills. ReadDirect gives nothing without the packet.
    if (d.NeedsConversion()) {
        detail::EncoderChoice encoder{EncoderName(), EncoderOptions(), static_cast<int>(TranscodeCodec())};
        _transcodingArguments = detail::BuildTranscodingArguments(_filePath, facts, d, _forStreaming, encoder);
    } else {
        _packet = av_packet_alloc();
        if (!_packet) throw std::bad_alloc();
    }

    _format = VideoFormat(StreamingSource::VideoFile, _codec, _frameRate, _width, _height, _durationUs);

    if (!_forStreaming) {
        std::error_code error;
        const auto size = std::filesystem::file_size(_filePath, error);
        // A size that cannot be read is stored as 0 here, while CurrentFileSize returns -1 for it.
        _fileSize = error ? 0 : static_cast<int64_t>(size);
    }
}

// Translates a stream index of the source into one of the converter's output. With video at 0 and
// audio at 1 and 3, source index 3 is the second audio track: rank 1, plus 1 for the video, gives
// 2. Without video it would be 1, and an index that is no audio track gives -1.
int32_t MediaReader::OutputAudioIndex(int32_t sourceIndex) const {
    // The converter writes the video first, then every audio track in the source's order.
    const auto it = std::find(_outputAudioIndex.begin(), _outputAudioIndex.end(), sourceIndex);
    if (it == _outputAudioIndex.end()) return -1;
    return static_cast<int32_t>(it - _outputAudioIndex.begin()) + (_videoStreamIndex >= 0 ? 1 : 0);
}

bool MediaReader::TryReadSample(bool loop, const CancellationToken& token, MediaSample& sample) {
    // Cleared before any check, so a call that returns false leaves nothing of the previous sample
    // behind.
    sample = MediaSample{};
    if (_disposed || token.IsCancellationRequested()) return false;
    if (_transcodingArguments) return ReadTranscoded(loop, token, sample);
    return ReadDirect(loop, token, sample);
}

void MediaReader::PrepareFilter() {
    if (_filterTried || _videoStreamIndex < 0) return;
    if (_codec != VideoCodec::H264 && _codec != VideoCodec::HEVC) return;
    _filterTried = true;
    const AVBitStreamFilter* filter =
        av_bsf_get_by_name(_codec == VideoCodec::H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
    if (!filter) return;
    AVBSFContext* bsf = nullptr;
    if (av_bsf_alloc(filter, &bsf) < 0) return;
    const AVStream* st = _formatContext->streams[_videoStreamIndex];
    if (avcodec_parameters_copy(bsf->par_in, st->codecpar) < 0 ||
        (bsf->time_base_in = st->time_base, av_bsf_init(bsf) < 0)) {
        Log().warn("The Annex B filter could not be set up; video goes out as stored");
        av_bsf_free(&bsf);
        return;
    }
    _bitstreamFilter = bsf;
}

// Waits until a sample may leave: its distance from the base timestamp, less the permitted lead,
// measured from the pacing start. With base 3,000,000, timestamp 5,000,000 and a lead of 100,000
// it leaves 1,900,000 microseconds after the start. False means cancelled; a sample without a
// timestamp is not held.
bool MediaReader::PaceUntil(int64_t timestamp, const CancellationToken& token) {
    if (timestamp == AV_NOPTS_VALUE) return true;
    const int64_t due = SaturatingSub(SaturatingSub(timestamp, _baseTimestamp), Timings().MaxLead.count());
    for (;;) {
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - _pacingStart)
                .count();
        if (elapsed >= due) return true;
        if (token.IsCancellationRequested()) return false;
        const int64_t remaining = due - elapsed;
        // Sleep most of the wait (cancellable while it is long), then spin the last fraction of a
        // millisecond, so samples leave on time without a core spinning the whole time.
        if (remaining > 2500) {
            // Stops short on purpose, because a sleep may overrun: with 50,000 microseconds left
            // it waits 48 ms and leaves about 2 ms to the finer steps. Longer waits go in slices
            // of at most 100 ms.
            token.WaitFor(std::chrono::milliseconds(std::min<int64_t>((remaining - 1500) / 1000, 100)));
        } else if (remaining > 400) {
            // This sleep cannot be cancelled, but lasts no longer than 2250 microseconds.
            std::this_thread::sleep_for(std::chrono::microseconds(remaining - 250));
        } else {
            std::this_thread::yield();
        }
    }
}

// Ties a media time to the present moment. The two values belong together: changing one alone
// would shift every later due time.
void MediaReader::RestartPacing(int64_t base) {
    _baseTimestamp = base;
    _pacingStart = std::chrono::steady_clock::now();
}

// Waits for the writer after a read has failed. True means that the member packet already holds
// the next packet, which the caller must process and not read over. False with writerDone set
// means that the writer has finished; plain false means that the caller cancelled or that all
// attempts passed without a new packet.
bool MediaReader::WaitForGrowth(const CancellationToken& token, bool& writerDone) {
    auto linked = _growingFileToken.CanBeCanceled() && token.CanBeCanceled()
                      ? Core::CancellationTokenSource::CreateLinked({token, _growingFileToken})
                      : nullptr;
    // Whichever tokens can fire are watched together, so both a cancelled read and a finished
    // writer end the wait at once.
    const CancellationToken either = linked ? linked->Token() : token.CanBeCanceled() ? token : _growingFileToken;
    for (int attempt = 0; attempt < kGrowthTries; ++attempt) {
        // Up to the growth wait, but no longer than it takes the writer to add to the file.
        const int64_t sizeBefore = CurrentFileSize();
        const auto deadline = std::chrono::steady_clock::now() + _growthWait;
        WaitingForWriter();
        bool fired = false;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (either.WaitFor(std::min(left, kGrowthPoll))) {
                fired = true;
                break;
            }
            if (CurrentFileSize() != sizeBefore) break;
        }
        if (fired) {
            // A cancelled read takes precedence: if both tokens have fired, the caller must not go
            // on reading.
            writerDone = _growingFileToken.IsCancellationRequested() && !token.IsCancellationRequested();
            return false;
        }
        if (_growthWait < kMaxGrowthWait) _growthWait *= 2;
        // The demuxer remembers that it reached the end, so reading on without a seek could fail
        // although the file has grown. The decoders are reset as well, because the data after the
        // seek does not continue what they hold.
        if (SeekFrame(_lastTimestamp)) {
            ResetDecoders();
            if (av_read_frame(_formatContext, _packet) >= 0) {
                // The writer is moving again: the next stall starts its back-off afresh.
                _growthWait = Timings().GrowthWait;
                _discontinuityPending = true;
                return true;
            }
        }
    }
    return false;
}

// Returns -1 on an error, so that an unreadable size differs from that of an empty file.
int64_t MediaReader::CurrentFileSize() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(_filePath, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// Runs until there is one sample to hand out, nothing more to read, or a cancellation. Each turn
// takes decoded audio first, then one packet; a branch that goes round again leaves the packet
// empty for the next read.
bool MediaReader::ReadDirect(bool loop, const CancellationToken& token, MediaSample& sample) {
    if (!_packet) return false;
    // Releases the data behind the previous video sample, whose pointer led into this packet. The
    // caller must be done with a sample before asking for the next.
    av_packet_unref(_packet);
    PrepareFilter();
    PrepareAudio();
    while (!token.IsCancellationRequested()) {
        // One packet can decode to several audio frames; they are handed out before another packet
        // is read.
        if (_decoderHasFrames && _audioDecoder) {
            if (ReceiveAudio()) return EmitAudio(token, sample);
        }
        int r = av_read_frame(_formatContext, _packet);
        // In a finished file a read error ends reading. In a growing one it may only mean a packet
        // that is not wholly written, so it is treated like the end of the file.
        if (r < 0 && r != AVERROR_EOF && !_isGrowingFile) return false;
        if (r < 0) {
            // For a growing file the end is real once the writer has finished or the last sample
            // lies within the final second of a known duration.
            const bool finalEnd =
                !_isGrowingFile || _growingFileToken.IsCancellationRequested() || _lastTimestamp >= _endThreshold;
            if (finalEnd && _isGrowingFile && _growingFileToken.IsCancellationRequested() &&
                _lastPacketPosition > _resyncPosition) {
                // The demuxer may have taken the end of what was written then for the end of the
                // file, and keeps saying so; a seek makes it look again. Packets already handed out
                // are skipped; another look is taken only when the last one got further.
                _resyncPosition = _lastPacketPosition;
                // Backward: the key frame at or before the last sample, so nothing is jumped over.
                if (av_seek_frame(_formatContext, -1, _lastTimestamp, AVSEEK_FLAG_BACKWARD) >= 0) {
                    // The backward seek returns to packets already delivered. Their byte positions
                    // tell them apart: with 9000 as the last one, those at 4000 and 9000 are
                    // dropped and the one at 9100 is delivered.
                    _skipThroughPosition = _lastPacketPosition;
                    continue;
                }
            }
            if (finalEnd) {
                if (_audioDecoder && !_decoderDraining) {
                    // Hand out what the decoder still holds before ending or looping.
                    _decoderDraining = true;
                    // A null packet tells the decoder that no more input follows, so it releases
                    // the frames it was holding back. The draining flag keeps this from being sent
                    // again at the next end of file.
                    if (avcodec_send_packet(_audioDecoder, nullptr) == 0) {
                        _decoderHasFrames = true;
                        continue;
                    }
                }
                if (!loop) return false;
                // A file that gave nothing since the last restart would loop forever.
                if (_samplesSinceRestart == 0) return false;
                if (av_seek_frame(_formatContext, _videoStreamIndex, 0, 0) < 0) return false;
                ResetDecoders();
                _discontinuityPending = true;
                _samplesSinceRestart = 0;
                continue;
            }
            bool writerDone = false;
            if (!WaitForGrowth(token, writerDone)) {
                if (!writerDone) return false;
                // The writer finished while we waited: read what it wrote last, then end for good.
                if (SeekFrame(_lastTimestamp)) ResetDecoders();
                _discontinuityPending = true;
                continue;
            }
        }
        // Reached after a normal read and also after WaitForGrowth returned true, which has filled
        // the same packet.
        AVPacket* pkt = _packet;
        if (_skipThroughPosition >= 0) {
            if (pkt->pos >= 0 && pkt->pos <= _skipThroughPosition) {
                av_packet_unref(pkt);
                continue;
            }
            _skipThroughPosition = -1;
        }
        if (pkt->pos >= 0) _lastPacketPosition = pkt->pos;
        if (pkt->stream_index == _videoStreamIndex) {
            // The filter takes over the packet's content and its result comes back in the same
            // packet. If it gives nothing, the loop reads on; if it refuses the packet, the data
            // goes out as stored.
            if (_bitstreamFilter && av_bsf_send_packet(_bitstreamFilter, pkt) == 0) {
                av_packet_unref(pkt);
                if (av_bsf_receive_packet(_bitstreamFilter, pkt) != 0) continue;
            }
            // From here on the times are microseconds: 180,000 ticks of 1/90,000 s become
            // 2,000,000.
            av_packet_rescale_ts(pkt, AVRational{_videoTimeBaseNum, _videoTimeBaseDen}, kMicroseconds);
            // Packets arrive in decoding order, in which presentation times can jump back and
            // forth, so pacing follows the decode time where there is one.
            const int64_t decodeTime = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            // With audio, the audio paces playback: a video packet held for its own time would
            // also hold the audio that the file stores behind it, which then reaches the headset
            // late by as much as the file's interleaving is off.
            const bool pacedByAudio = _audioStreamIndex >= 0 && _audioDecoder;
            // After a discontinuity the base still belongs to the old position, so the first
            // sample goes out unpaced and sets the new base below.
            if (!pacedByAudio && !_discontinuityPending && !PaceUntil(decodeTime, token)) {
                av_packet_unref(pkt);
                return false;
            }
            const int64_t presentation = pkt->pts != AV_NOPTS_VALUE     ? pkt->pts
                                         : decodeTime != AV_NOPTS_VALUE ? decodeTime
                                                                        : _lastTimestamp;
            sample.Timestamp = _lastTimestamp = presentation;
            if (_discontinuityPending) {
                // Every discontinuity re-bases pacing, seeked converter output included.
                RestartPacing(decodeTime != AV_NOPTS_VALUE ? decodeTime : presentation);
                _discontinuityPending = false;
                // Passes the break on to the audio side, since this video sample uses up the
                // general flag.
                _audioDiscontinuityPending = true;
                sample.IsDiscontinuity = true;
            } else if (_videoDiscontinuityPending) {
                _videoDiscontinuityPending = false;
                sample.IsDiscontinuity = true;
            }
            sample.IsAudio = false;
            sample.Data = pkt->data;
            sample.Size = pkt->size;
            ++_samplesSinceRestart;
            return true;
        }
        if (pkt->stream_index == _audioStreamIndex && _audioDecoder) {
            av_packet_rescale_ts(pkt, AVRational{_audioTimeBaseNum, _audioTimeBaseDen}, kMicroseconds);
            const int sent = avcodec_send_packet(_audioDecoder, pkt);
            av_packet_unref(pkt);
            if (sent != 0) continue;  // a packet the decoder rejects is skipped
            _decoderHasFrames = true;
            // The decoder may need more input before it gives a frame; the loop then reads the
            // next packet.
            if (ReceiveAudio()) return EmitAudio(token, sample);
            continue;
        }
        // Packets of other streams, such as audio tracks that are not selected, are dropped.
        av_packet_unref(pkt);
    }
    return false;
}

// Stream -1 makes FFmpeg take the position in microseconds, whatever the streams' own time bases.
// Only the demuxer moves; resetting the decoders is left to the caller.
bool MediaReader::SeekFrame(int64_t position) {
    if (!_formatContext) return false;
    try {
        return av_seek_frame(_formatContext, -1, position, 0) >= 0;
    } catch (...) {
        return false;
    }
}

bool MediaReader::Seek(int64_t position) {
    if (_isSeeked) {
        // Converter output that was started part-way begins at the offset, so source times are
        // shifted: with an offset of 30 s, a seek to 42 s goes to 12 s in this file. A seek to 20
        // s returns false, as that part is not in it.
        position -= _seekOffset;
        if (position < 0) return false;
    }
    if (Scope()) return SeekTranscoded(position);
    _baseTimestamp = position;
    // A negative position moves nothing in the file; the next video sample is just marked as a
    // discontinuity and restarts the clock.
    if (position < 0) {
        _discontinuityPending = true;
        return true;
    }
    const bool ok = SeekFrame(position);
    ResetDecoders();
    _discontinuityPending = true;
    return ok;
}

void MediaReader::SetAudioStreamIndex(int32_t index) {
    // While a conversion runs, the index is kept in the source's numbering and the reader of the
    // output gets the translated one. That reader ignores -1, so an unknown track leaves its
    // selection alone.
    if (auto scope = Scope()) {
        _audioStreamIndex = index;
        if (MediaReader* reader = scope->Reader()) reader->SetAudioStreamIndex(OutputAudioIndex(index));
        return;
    }
    if (index < 0 || index == _audioStreamIndex || !_formatContext) return;
    if (static_cast<unsigned>(index) >= _formatContext->nb_streams) return;
    const AVStream* st = _formatContext->streams[index];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return;
    _audioStreamIndex = index;
    // ReadDirect converts audio times with this time base, so it has to change together with the
    // index.
    _audioTimeBaseNum = st->time_base.num;
    _audioTimeBaseDen = st->time_base.den;
    ReleaseAudio();
}

// Can be called repeatedly: the exchange leaves no scope behind, and FFmpeg's free functions set
// the pointers they are given to null. The flag goes up first, so later reads return false before
// touching anything released here.
void MediaReader::Dispose() {
    _disposed = true;
    if (auto scope = std::atomic_exchange(&_scope, std::shared_ptr<TranscodingScope>())) {
        try {
            // An error from the converter run is logged and not passed on, as it would otherwise
            // keep the FFmpeg objects below from being released.
            scope->Dispose();
        } catch (const std::exception& e) {
            Log().warn("Disposing a converter run failed: {}", e.what());
        }
    }
    av_packet_free(&_packet);
    av_frame_free(&_audioFrame);
    av_freep(&_resampleBuffer);
    _resampleCapacity = 0;
    av_bsf_free(&_bitstreamFilter);
    swr_free(&_resampler);
    avcodec_free_context(&_audioDecoder);
    _resamplerConfig.reset();
    avformat_close_input(&_formatContext);
}

}  // namespace Halyard::FFmpeg
