#include <Halyard/Platform/AV/FrameStageStats.h>

#include <algorithm>
#include <cstdio>

namespace Halyard::Platform::AV {

const char* FrameStageStats::StageName(Stage stage) {
    static const char* names[] = {"capture",       "hand-off wait",     "conversion", "encode", "Annex-B and publish",
                                  "channel write", "capture to publish"};
    return stage >= 0 && stage < StageCount ? names[stage] : "?";
}

const char* FrameStageStats::DropReasonName(DropReason reason) {
    static const char* names[] = {"replaced while waiting for the encoder", "capture queue busy", "encoder failed",
                                  "Annex-B conversion failed"};
    return reason >= 0 && reason < DropReasonCount ? names[reason] : "?";
}

void FrameStageStats::RecordEncoded(const FrameStageTimes& t) {
    auto span = [&](Stage stage, int64_t from, int64_t to) {
        if (from > 0 && to >= from) Record(stage, to - from);
    };
    span(Capture, t.CaptureStart, t.CaptureComplete ? t.CaptureComplete : t.CaptureEnd);
    span(HandoffWait, t.CaptureEnd, t.EncodeStart);
    span(Conversion, t.EncodeStart, t.Converted);
    span(Encode, t.Converted, t.Encoded);
}

void FrameStageStats::Record(Stage stage, int64_t nanoseconds) {
    if (stage < 0 || stage >= StageCount || nanoseconds < 0) return;
    std::lock_guard lock(_mutex);
    auto& v = _ms[stage];
    double ms = static_cast<double>(nanoseconds) / 1e6;
    if (v.size() < Kept) {
        v.push_back(ms);
    } else {
        v[_next[stage]] = ms;
        _next[stage] = (_next[stage] + 1) % Kept;
    }
}

void FrameStageStats::CountDrop(DropReason reason, uint64_t frames) {
    if (reason < 0 || reason >= DropReasonCount) return;
    std::lock_guard lock(_mutex);
    _drops[reason] += frames;
}

void FrameStageStats::SetDropTotal(DropReason reason, uint64_t frames) {
    if (reason < 0 || reason >= DropReasonCount) return;
    std::lock_guard lock(_mutex);
    _drops[reason] = frames;
}

FrameStageStats::Figures FrameStageStats::Of(Stage stage) const {
    if (stage < 0 || stage >= StageCount) return {};
    std::vector<double> v;
    {
        std::lock_guard lock(_mutex);
        v = _ms[stage];
    }
    Figures f;
    f.Frames = v.size();
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    auto at = [&](double p) {
        return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
    };
    f.P50Ms = at(0.5);
    f.P99Ms = at(0.99);
    return f;
}

uint64_t FrameStageStats::Dropped(DropReason reason) const {
    if (reason < 0 || reason >= DropReasonCount) return 0;
    std::lock_guard lock(_mutex);
    return _drops[reason];
}

std::string FrameStageStats::Summary() const {
    std::string text;
    char piece[160];
    for (int s = 0; s < StageCount; ++s) {
        auto f = Of(static_cast<Stage>(s));
        std::snprintf(piece, sizeof piece, "%s%s p50 %.2f p99 %.2f ms", s ? "; " : "", StageName(static_cast<Stage>(s)),
                      f.P50Ms, f.P99Ms);
        text += piece;
    }
    text += "; dropped:";
    for (int r = 0; r < DropReasonCount; ++r) {
        std::snprintf(piece, sizeof piece, "%s %llu %s", r ? "," : "",
                      static_cast<unsigned long long>(Dropped(static_cast<DropReason>(r))),
                      DropReasonName(static_cast<DropReason>(r)));
        text += piece;
    }
    return text;
}

}  // namespace Halyard::Platform::AV
