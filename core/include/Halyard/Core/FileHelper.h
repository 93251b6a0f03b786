#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace Halyard::Core {

class FileHelper {
public:
    // Whole file as bytes; IOException when it cannot be read.
    static std::string ReadAllText(const std::filesystem::path& path);
    // Writes a sibling temporary file, flushes it to disk and renames it over `path`, so a crash
    // mid-write leaves either the old or the new content, never a truncated file.
    // IOException on failure (the temporary file is removed).
    static void WriteAllTextAtomically(const std::filesystem::path& path, std::string_view text);
};

}  // namespace Halyard::Core
