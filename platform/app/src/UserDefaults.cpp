#include <Halyard/Platform/App/UserDefaults.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <Halyard/Core/AssemblyHelper.h>

namespace Halyard::Platform::App {

namespace fs = std::filesystem;

std::shared_ptr<UserDefaults> UserDefaults::Standard() {
    static auto standard = std::make_shared<UserDefaults>(Core::AssemblyHelper::UserAppDataPath() + "/defaults.json");
    return standard;
}

UserDefaults::UserDefaults(std::string filePath) : _filePath(std::move(filePath)) { Load(); }

// Takes no lock, as the constructor calls it before the object can be shared. A missing file
// leaves the store empty. Entries that aren't strings are skipped: {"a": "1", "b": 5} loads only
// "a", and the next Save writes only that.
void UserDefaults::Load() {
    std::ifstream in(_filePath, std::ios::binary);
    if (!in) return;
    // A damaged file must not stop the program: start empty and say so.
    try {
        auto json = nlohmann::json::parse(in);
        if (!json.is_object()) return;
        for (auto& [key, value] : json.items())
            if (value.is_string()) _values[key] = value.get<std::string>();
    } catch (const std::exception& e) {
        spdlog::warn("UserDefaults: {} is unreadable, starting empty: {}", _filePath, e.what());
        _values.clear();
    }
}

// Expects the caller to hold the mutex, and throws when the file can't be written.
void UserDefaults::Save() const {
    nlohmann::json json = nlohmann::json::object();
    for (auto& [key, value] : _values) json[key] = value;
    fs::path path(_filePath);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    auto temporary = path;
    // The temporary file sits beside the target, so the rename stays on one file system and
    // readers find either the old or the new file.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // Invalid UTF-8 is written as the replacement character; the default handler would throw.
        out << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!out) throw std::runtime_error("UserDefaults: cannot write " + temporary.string());
    }
    // The block above has closed the stream by now, so buffered bytes are flushed before the file
    // takes its final name.
    fs::rename(temporary, path);
}

std::optional<std::string> UserDefaults::StringForKey(const std::string& key) const {
    std::lock_guard lock(_mutex);
    auto it = _values.find(key);
    if (it == _values.end()) return std::nullopt;
    return it->second;
}

void UserDefaults::SetString(const std::string& key, const std::string& value) {
    std::lock_guard lock(_mutex);
    _values[key] = value;
    Save();
}

void UserDefaults::RemoveObject(const std::string& key) {
    std::lock_guard lock(_mutex);
    // Removing an unknown key erases nothing and leaves the file untouched.
    if (_values.erase(key)) Save();
}

}  // namespace Halyard::Platform::App
