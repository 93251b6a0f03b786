/*
 * Converts between dotted text and a Version of two to four numbers. Parse leaves fields the text
 * lacks at their defaults, and ToString treats a negative Build or Revision as absent.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Version.h>

#include <charconv>
#include <vector>

namespace Halyard::Core {

Version Version::Parse(std::string_view text) {
    std::vector<int> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        int value = 0;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // from_chars stops at the first character it cannot use without reporting an error, so
        // "1x" yields 1 and is rejected only because ptr falls short of the end. The empty check
        // catches "1..2" and a trailing dot.
        if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size() || value < 0)
            throw InvalidDataException("Invalid version text: " + std::string(text));
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 2 || parts.size() > 4) throw InvalidDataException("Invalid version text: " + std::string(text));
    Version v;
    v.Major = parts[0];
    v.Minor = parts[1];
    if (parts.size() > 2) v.Build = parts[2];
    if (parts.size() > 3) v.Revision = parts[3];
    return v;
}

std::string Version::ToString(int fieldCount) const {
    const int values[4] = {Major, Minor, Build, Revision};
    std::string text;
    for (int i = 0; i < fieldCount && i < 4; ++i) {
        if (i) text += '.';
        // A negative field prints as 0, so asking for more fields than are set pads the text with
        // zeros.
        text += std::to_string(values[i] < 0 ? 0 : values[i]);
    }
    return text;
}

std::string Version::ToString() const {
    int fields = Revision >= 0 ? 4 : Build >= 0 ? 3 : 2;
    return ToString(fields);
}

}  // namespace Halyard::Core
