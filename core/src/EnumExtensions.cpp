/*
 * Turns an identifier into spaced words by looking at the characters beside each capital letter.
 */
#include <Halyard/Core/EnumExtensions.h>

#include <cctype>

namespace Halyard::Core {

std::string EnumExtensions::SplitWords(std::string_view name) {
    auto upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
    auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::string words;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '_') {
            // Leading underscores vanish and a run of them gives one space.
            if (!words.empty() && words.back() != ' ') words += ' ';
            continue;
        }
        if (i > 0 && upper(c) && !words.empty() && words.back() != ' ') {
            char prev = name[i - 1];
            bool next = i + 1 < name.size() && lower(name[i + 1]);
            // The last capital of a run starts a new word if a small letter follows:
            // "HTTPServer2Go" gives "HTTP Server2 Go".
            if (lower(prev) || digit(prev) || (upper(prev) && next)) words += ' ';
        }
        words += c;
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

}  // namespace Halyard::Core
