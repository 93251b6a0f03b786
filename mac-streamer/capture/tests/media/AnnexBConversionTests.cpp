#include <gtest/gtest.h>

#include <optional>

#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;

namespace {

using Bytes = std::vector<uint8_t>;

struct Published {
    int32_t index;
    int64_t timestamp;
    Bytes data;
};

// Lengths are written big-endian, so a 10-byte unit with 4-byte fields starts 00 00 00 0A. The
// size must fit the field: with one byte, anything over 255 would lose its high bits.
Bytes Units(const std::vector<Bytes>& units, int fieldSize) {
    Bytes out;
    for (auto& u : units) {
        for (int i = fieldSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Needs n of at least 1, since the first byte is overwritten. The 0x5a filler holds no zeros, so
// no start code can appear by accident inside a unit.
Bytes Unit(size_t n, uint8_t first) {
    Bytes u(n, 0x5a);
    u[0] = first;
    return u;
}

// Parameter sets get a 4-byte start code and picture units a 3-byte one. The comparison is byte
// for byte, so a converter using one length for both would fail.
Bytes AnnexB(const std::vector<Bytes>& sets, const std::vector<Bytes>& units) {
    Bytes out;
    for (auto& s : sets) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), s.begin(), s.end());
    }
    for (auto& u : units) {
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

struct Case {
    const char* name;
    bool key = false;
    int fieldSize = 4;
    std::vector<Bytes> units;
    Bytes rawBlock;  // used instead of units when not empty
    std::optional<int32_t> formatStatus;
    bool withFormat = true;
    bool split = false;  // a block in several pieces
    uint32_t infoFlags = 0;
    std::optional<Bytes> expected;  // none: nothing published
};

const Bytes Sps = {0x67, 0x42, 0x00, 0x1f};
const Bytes Pps = {0x68, 0xce, 0x3c, 0x80};

std::vector<Case> Cases() {
    auto u10 = Unit(10, 0x41), u20 = Unit(20, 0x41), idr = Unit(30, 0x65);
    std::vector<Bytes> tiny;
    for (int i = 0; i < 40; ++i) tiny.push_back(Unit(1, 0x41));
    std::vector<Case> c;
    c.push_back({"TwoUnitsFourByteFields", false, 4, {u10, u20}, {}, {}, true, false, 0, AnnexB({}, {u10, u20})});
    c.push_back(
        {"KeyFrameCarriesParameterSetsFirst", true, 4, {idr}, {}, {}, true, false, 0, AnnexB({Sps, Pps}, {idr})});
    c.push_back({"OneByteFieldsGrowTheOutput", false, 1, tiny, {}, {}, true, false, 0, AnnexB({}, tiny)});
    c.push_back({"TwoByteFields", true, 2, {idr, u10}, {}, {}, true, false, 0, AnnexB({Sps, Pps}, {idr, u10})});
    c.push_back({"SplitBlockIsJoined", false, 4, {u10, u20}, {}, {}, true, true, 0, AnnexB({}, {u10, u20})});
    c.push_back({"InvalidParameterStatusAssumesFourBytes",
                 false,
                 4,
                 {u10},
                 {},
                 FormatDescriptionErrorInvalidParameter,
                 true,
                 false,
                 0,
                 AnnexB({}, {u10})});
    Bytes truncated = Units({u10}, 4);
    truncated.insert(truncated.end(), {0, 0, 0, 50, 0x41, 0x41});
    c.push_back({"TruncatedUnitDropsTheFrame", false, 4, {}, truncated, {}, true, false, 0, std::nullopt});
    Bytes huge = {0xff, 0xff, 0xff, 0xff, 0x41};
    c.push_back({"HugeLengthDoesNotReadPastTheBlock", false, 4, {}, huge, {}, true, false, 0, std::nullopt});
    c.push_back({"ThreeByteFieldsAreRefused", false, 3, {u10}, {}, {}, true, false, 0, std::nullopt});
    c.push_back({"OtherStatusDropsTheFrame", false, 4, {u10}, {}, -12345, true, false, 0, std::nullopt});
    c.push_back({"NoFormatDescription", false, 4, {u10}, {}, {}, false, false, 0, std::nullopt});
    c.push_back(
        {"FrameDroppedByTheEncoder", false, 4, {u10}, {}, {}, true, false, EncodeInfoFrameDropped, std::nullopt});
    return c;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the case name, not raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

class AnnexBConversion : public ::testing::TestWithParam<Case> {};

TEST_P(AnnexBConversion, ConvertsOrDropsAsTheSampleDeserves) {
    const Case& c = GetParam();
    auto delegate = std::make_shared<H264VideoCapturingDelegate>();
    std::vector<Published> published;
    auto sub = delegate->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
        published.push_back(
            {f.Metadata->FrameIndex, f.Metadata->Timestamp, Bytes(f.Data, f.Data + f.Metadata->DataLength)});
        EXPECT_EQ(static_cast<int>(f.Metadata->Source), 0);
    });
    auto sample = std::make_shared<SampleBuffer>();
    Bytes block = c.rawBlock.empty() ? Units(c.units, c.fieldSize) : c.rawBlock;
    auto buffer = std::make_shared<BlockBuffer>();
    if (c.split) {
        buffer->Append(Bytes(block.begin(), block.begin() + 7));
        buffer->Append(Bytes(block.begin() + 7, block.end()));
    } else {
        buffer->Append(block);
    }
    sample->SetDataBuffer(buffer);
    if (c.withFormat) {
        auto format = std::make_shared<FormatDescription>(VideoCodecTypeH264, 64, 64, std::vector<Bytes>{Sps, Pps},
                                                          c.formatStatus ? 2 : c.fieldSize);
        if (c.formatStatus) format->ForceStatus(c.formatStatus);
        sample->SetFormatDescription(format);
    }
    SampleAttachments att;
    if (!c.key) att.NotSync = true;
    sample->SetSampleAttachments({att});
    sample->SetPresentationTimeStamp(SampleTime::Nanoseconds(123456789));
    delegate->CompressionOutputCallback(nullptr, 0, c.infoFlags, sample);
    if (!c.expected) {
        EXPECT_TRUE(published.empty());
    } else {
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].data, *c.expected);
        EXPECT_EQ(published[0].index, 0);
        EXPECT_EQ(published[0].timestamp, 123456789);
    }
    // The index is used up by every sample that reached the conversion, never by a dropped frame.
    EXPECT_EQ(delegate->FramesCounted(), c.infoFlags == EncodeInfoFrameDropped ? 0 : 1);
    delegate->Dispose();
}

INSTANTIATE_TEST_SUITE_P(Table, AnnexBConversion, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnnexBConversionSequence, IndexesStartAtZeroAndKeepGapsOfDroppedSamples) {
    auto delegate = std::make_shared<H264VideoCapturingDelegate>();
    std::vector<int32_t> indexes;
    auto sub = delegate->FrameData().Subscribe(
        [&](const VideoCaptureDelegateBase::CapturedFrame& f) { indexes.push_back(f.Metadata->FrameIndex); });
    auto make = [](bool good) {
        auto s = std::make_shared<SampleBuffer>();
        s->SetDataBuffer(std::make_shared<BlockBuffer>(good ? Units({Unit(5, 0x41)}, 4) : Bytes{0, 0, 0, 9, 1}));
        s->SetFormatDescription(
            std::make_shared<FormatDescription>(VideoCodecTypeH264, 8, 8, std::vector<Bytes>{Sps, Pps}));
        s->SetSampleAttachments({SampleAttachments{true}});
        return s;
    };
    delegate->CompressionOutputCallback(nullptr, 0, 0, make(true));
    delegate->CompressionOutputCallback(nullptr, 0, 0, make(false));
    delegate->CompressionOutputCallback(nullptr, 0, 0, nullptr);  // logged, not counted
    auto notReady = make(true);
    notReady->SetDataReady(false);
    delegate->CompressionOutputCallback(nullptr, 0, 0, notReady);
    delegate->CompressionOutputCallback(nullptr, -1, 0, make(true));
    delegate->CompressionOutputCallback(nullptr, 0, 0, make(true));
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 2}));
    delegate->Dispose();
    delegate->CompressionOutputCallback(nullptr, 0, 0, make(true));
    EXPECT_EQ(indexes.size(), 2u);  // nothing after Dispose
}

// An attachment array set to empty and one never set are different inputs with opposite answers,
// so the two must not be folded into one check.
TEST(AnnexBConversionKeyFrames, AnEmptyAttachmentArrayIsNotAKeyFrame) {
    SampleBuffer withEmpty;
    withEmpty.SetSampleAttachments({});
    EXPECT_FALSE(VideoCaptureDelegateBase::IsKeyFrame(withEmpty));
    SampleBuffer absent;  // created on demand with one empty entry: a sync sample
    EXPECT_TRUE(VideoCaptureDelegateBase::IsKeyFrame(absent));
    SampleBuffer notSync;
    notSync.SetSampleAttachments({SampleAttachments{true}});
    EXPECT_FALSE(VideoCaptureDelegateBase::IsKeyFrame(notSync));
}
