#pragma once
// Display names of enumeration members for pickers. C++ cannot list an enumeration's members, so
// an enumeration shown in the user interface declares them once:
//
//   template <> struct Halyard::Core::EnumMembers<VideoCodec> {
//       static constexpr EnumMember<VideoCodec> Members[] = {
//           {VideoCodec::H264, "H264"}, {VideoCodec::HEVC, "HEVC", "H.265 (HEVC)"}};
//   };
//
// The third text plays the role of a display-name attribute; without it the member name is split
// into words ("HighQuality" -> "High Quality"). Using a type that is not an enumeration, or one
// without declared members, does not compile.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Halyard::Core {

template <class E>
struct EnumMember {
    E Value;
    const char* Name;
    const char* DisplayName = nullptr;  // the display-name annotation, when the member has one
};

template <class E>
struct EnumMembers;  // specialised per enumeration

class EnumExtensions {
public:
    // Inserts a space between a lower-case letter or digit and a following capital, and before the
    // last capital of a run followed by a lower-case letter ("HEVCMain" -> "HEVC Main");
    // underscores become spaces.
    static std::string SplitWords(std::string_view memberName);

    // One (value, display name) pair per declared member, in declaration order; built once per type.
    template <class E>
    static const std::vector<std::pair<E, std::string>>& GetEnumDisplayNamePairs() {
        static_assert(std::is_enum_v<E>, "GetEnumDisplayNamePairs needs an enumeration");
        static const std::vector<std::pair<E, std::string>> pairs = [] {
            std::vector<std::pair<E, std::string>> list;
            for (const auto& member : EnumMembers<E>::Members)
                list.emplace_back(member.Value,
                                  member.DisplayName ? std::string(member.DisplayName) : SplitWords(member.Name));
            return list;
        }();
        return pairs;
    }
};

}  // namespace Halyard::Core
