#pragma once
// The codec enumeration's members as the codec picker lists them, with the display names the
// networking library gives them (a test compares the two).
#include <iterator>

#include <Halyard/Core/EnumExtensions.h>
#include <Halyard/Networking/VideoCodec.h>

template <>
struct Halyard::Core::EnumMembers<Halyard::Networking::VideoCodec> {
    using VideoCodec = Halyard::Networking::VideoCodec;
    static constexpr EnumMember<VideoCodec> Members[] = {
        {VideoCodec::Automatic, "Automatic"},
        {VideoCodec::H264, "H264", "H.264"},
        {VideoCodec::HEVC, "HEVC"},
        {VideoCodec::VP8, "VP8"},
        {VideoCodec::VP9, "VP9"},
    };
};

namespace Halyard::Streamer::Forms::detail {

// A member added to the enumeration leaves this switch incomplete (-Wswitch) until it is listed
// here and in Members above, in declaration order.
constexpr int CodecPosition(Networking::VideoCodec codec) {
    switch (codec) {
        case Networking::VideoCodec::Automatic: return 0;
        case Networking::VideoCodec::H264: return 1;
        case Networking::VideoCodec::HEVC: return 2;
        case Networking::VideoCodec::VP8: return 3;
        case Networking::VideoCodec::VP9: return 4;
    }
    return -1;
}

constexpr bool CodecMembersComplete() {
    constexpr auto& members = Core::EnumMembers<Networking::VideoCodec>::Members;
    for (int i = 0; i < static_cast<int>(std::size(members)); ++i)
        if (CodecPosition(members[i].Value) != i) return false;
    return std::size(members) == 5;
}
static_assert(CodecMembersComplete(), "every codec member is listed once, in declaration order");

}  // namespace Halyard::Streamer::Forms::detail
