#pragma once
// What a program under test wrote, cut down for a failure report: its beginning, where a session's
// trouble usually starts, and its end. A line that repeats the one before it apart from its time
// stamp is counted instead of printed again (a registration retried every few seconds would
// otherwise push everything else out).
#include <sstream>
#include <string>

namespace Halyard::Testing {

inline std::string ProgramLogExcerpt(const std::string& log, size_t headChars = 8000, size_t tailChars = 4000) {
    auto withoutStamp = [](const std::string& line) {
        if (line.empty() || line.front() != '[') return line;
        auto close = line.find(']');
        return close == std::string::npos ? line : line.substr(close + 1);
    };
    std::ostringstream out;
    std::istringstream in(log);
    std::string line, previous;
    size_t repeats = 0;
    bool first = true;
    auto flushRepeats = [&] {
        if (repeats > 0) out << "    (the line above " << repeats << " more times)\n";
        repeats = 0;
    };
    while (std::getline(in, line)) {
        auto key = withoutStamp(line);
        if (!first && key == previous) {
            ++repeats;
            continue;
        }
        flushRepeats();
        out << line << '\n';
        previous = std::move(key);
        first = false;
    }
    flushRepeats();
    std::string text = out.str();
    if (text.size() <= headChars + tailChars) return text;
    return text.substr(0, headChars) + "\n    ...\n" + text.substr(text.size() - tailChars);
}

}  // namespace Halyard::Testing
