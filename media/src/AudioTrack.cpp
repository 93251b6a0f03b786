/*
 * Compares, hashes and names audio tracks by two of their fields, channel count and language.
 * Equality and the hash both lower-case the language byte by byte, so tracks that compare equal
 * also hash alike; the two have to change together. The display text uses the same folding, then a
 * linear search of a fixed code table, and falls back to the channel name alone when the code is
 * not found.
 */
#include <Halyard/FFmpeg/AudioTrack.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace Halyard::FFmpeg {

namespace {

// Works on its own copy. The lambda takes unsigned char because std::tolower is undefined for
// negative values other than EOF, which a plain char can hold for bytes above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Stable (not per-process) hash of the lower-cased text: FNV-1a.
int32_t FoldedHash(const std::string& text) {
    // Unsigned so that the multiplications wrap modulo 2^32; signed overflow would be undefined.
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= static_cast<uint32_t>(std::tolower(c));
        h *= 16777619u;
    }
    return static_cast<int32_t>(h);
}

struct KnownLanguage {
    const char* Code;
    const char* Name;
};

// Two- and three-letter codes (both bibliographic and terminology forms) of common languages; the
// first entry wins for a code listed twice.
constexpr KnownLanguage kLanguages[] = {
    {"en", "English"},
    {"eng", "English"},
    {"de", "German"},
    {"deu", "German"},
    {"ger", "German"},
    {"fr", "French"},
    {"fra", "French"},
    {"fre", "French"},
    {"es", "Spanish"},
    {"spa", "Spanish"},
    {"it", "Italian"},
    {"ita", "Italian"},
    {"pt", "Portuguese"},
    {"por", "Portuguese"},
    {"nl", "Dutch"},
    {"nld", "Dutch"},
    {"dut", "Dutch"},
    {"sv", "Swedish"},
    {"swe", "Swedish"},
    {"da", "Danish"},
    {"dan", "Danish"},
    {"no", "Norwegian"},
    {"nor", "Norwegian"},
    {"nb", "Norwegian Bokmål"},
    {"nob", "Norwegian Bokmål"},
    {"fi", "Finnish"},
    {"fin", "Finnish"},
    {"pl", "Polish"},
    {"pol", "Polish"},
    {"cs", "Czech"},
    {"ces", "Czech"},
    {"cze", "Czech"},
    {"sk", "Slovak"},
    {"slk", "Slovak"},
    {"slo", "Slovak"},
    {"hu", "Hungarian"},
    {"hun", "Hungarian"},
    {"ro", "Romanian"},
    {"ron", "Romanian"},
    {"rum", "Romanian"},
    {"el", "Greek"},
    {"ell", "Greek"},
    {"gre", "Greek"},
    {"tr", "Turkish"},
    {"tur", "Turkish"},
    {"ru", "Russian"},
    {"rus", "Russian"},
    {"uk", "Ukrainian"},
    {"ukr", "Ukrainian"},
    {"bg", "Bulgarian"},
    {"bul", "Bulgarian"},
    {"hr", "Croatian"},
    {"hrv", "Croatian"},
    {"sr", "Serbian"},
    {"srp", "Serbian"},
    {"sl", "Slovenian"},
    {"slv", "Slovenian"},
    {"he", "Hebrew"},
    {"heb", "Hebrew"},
    {"ar", "Arabic"},
    {"ara", "Arabic"},
    {"fa", "Persian"},
    {"fas", "Persian"},
    {"per", "Persian"},
    {"hi", "Hindi"},
    {"hin", "Hindi"},
    {"th", "Thai"},
    {"tha", "Thai"},
    {"vi", "Vietnamese"},
    {"vie", "Vietnamese"},
    {"id", "Indonesian"},
    {"ind", "Indonesian"},
    {"ms", "Malay"},
    {"msa", "Malay"},
    {"may", "Malay"},
    {"zh", "Chinese"},
    {"zho", "Chinese"},
    {"chi", "Chinese"},
    {"ja", "Japanese"},
    {"jpn", "Japanese"},
    {"ko", "Korean"},
    {"kor", "Korean"},
    {"ca", "Catalan"},
    {"cat", "Catalan"},
    {"eu", "Basque"},
    {"eus", "Basque"},
    {"baq", "Basque"},
    {"gl", "Galician"},
    {"glg", "Galician"},
    {"is", "Icelandic"},
    {"isl", "Icelandic"},
    {"ice", "Icelandic"},
    {"et", "Estonian"},
    {"est", "Estonian"},
    {"lv", "Latvian"},
    {"lav", "Latvian"},
    {"lt", "Lithuanian"},
    {"lit", "Lithuanian"},
};

}  // namespace

AudioTrack::AudioTrack(std::string name, std::string language, int32_t channels, int32_t sampleRate,
                       int32_t streamIndex)
    : Name(std::move(name)),
      Language(std::move(language)),
      Channels(channels),
      SampleRate(sampleRate),
      StreamIndex(streamIndex) {}

// Only case is folded, so "ENG" equals "eng" but "en" does not, although both display as English.
// Two tracks of one file that differ only in StreamIndex are equal, so a hash set would keep just
// one of them.
bool operator==(const AudioTrack& a, const AudioTrack& b) {
    return a.Channels == b.Channels && Lower(a.Language) == Lower(b.Language);
}

int32_t AudioTrack::GetHashCode() const {
    // Multiplied as unsigned so that a huge channel count wraps. Stereo contributes 2 * 397 = 794,
    // which is XORed with the language hash.
    return static_cast<int32_t>(static_cast<uint32_t>(Channels) * 397u) ^ FoldedHash(Language);
}

std::string AudioTrack::GetChannelsDisplayName(int32_t channels) {
    static const char* const kNames[] = {"No audio",   "Mono",         "Stereo",       "3 channels",  "Quadraphonic",
                                         "5 channels", "5.1 surround", "6.1 surround", "7.1 surround"};
    // The bounds must match the nine names, indexes 0 to 8. A count of 6 gives "5.1 surround", 10
    // gives "10 channels" and -1 falls through to "-1 channels".
    if (channels >= 0 && channels <= 8) return kNames[channels];
    return std::to_string(channels) + " channels";
}

std::string AudioTrack::LanguageDisplayName(const std::string& code) {
    const std::string folded = Lower(code);
    for (const KnownLanguage& l : kLanguages) {
        // Only the input was folded, so a code in the table has to be lower case to be found.
        if (folded == l.Code) return l.Name;
    }
    return {};
}

std::string AudioTrack::ToString() const {
    const std::string language = LanguageDisplayName(Language);
    // An unrecognised code is dropped, not shown: "xx" with 6 channels yields just "5.1 surround".
    if (language.empty()) return GetChannelsDisplayName(Channels);
    return language + ", " + GetChannelsDisplayName(Channels);
}

}  // namespace Halyard::FFmpeg
