#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

// A private folder under the temporary directory, removed with its content at the end.
class TempFolder {
public:
    TempFolder() {
        auto base = std::filesystem::temp_directory_path() / "halyard-core-XXXXXX";
        std::string pattern = base.string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        _path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    const std::filesystem::path& Path() const { return _path; }

private:
    std::filesystem::path _path;
};
