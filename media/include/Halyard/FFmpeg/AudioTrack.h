#pragma once
// One audio track of a media file, as the video library lists it for the headset.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Halyard::FFmpeg {

struct AudioTrack {
    std::string Name;      // this system passes an empty name
    std::string Language;  // code from the file; empty when it names none
    int32_t Channels = 0;
    int32_t SampleRate = 0;
    int32_t StreamIndex = -1;

    AudioTrack(std::string name, std::string language, int32_t channels, int32_t sampleRate, int32_t streamIndex);

    // Same channel count and the same language ignoring case; the other fields do not count.
    friend bool operator==(const AudioTrack& a, const AudioTrack& b);
    int32_t GetHashCode() const;

    // "English, Stereo"; the channel name alone when the language is unknown.
    std::string ToString() const;
    static std::string GetChannelsDisplayName(int32_t channels);
    // English name of an ISO 639-1 or 639-2 code, looked up ignoring case; empty when unknown.
    static std::string LanguageDisplayName(const std::string& code);
};

}  // namespace Halyard::FFmpeg

template <>
struct std::hash<Halyard::FFmpeg::AudioTrack> {
    std::size_t operator()(const Halyard::FFmpeg::AudioTrack& t) const noexcept {
        return static_cast<std::uint32_t>(t.GetHashCode());
    }
};
