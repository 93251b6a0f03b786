#pragma once
// Application defaults: string values under fixed keys, kept in one JSON file and safe from any
// thread. Every change is written through at once (write to a temporary, then rename), so a crash
// never leaves a half-written file.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Halyard::Platform::App {

class UserDefaults {
public:
    // The program's store: <user configuration folder>/<product>/defaults.json.
    static std::shared_ptr<UserDefaults> Standard();
    explicit UserDefaults(std::string filePath);

    std::optional<std::string> StringForKey(const std::string& key) const;
    void SetString(const std::string& key, const std::string& value);
    void RemoveObject(const std::string& key);
    const std::string& FilePath() const { return _filePath; }

private:
    void Load();
    void Save() const;

    std::string _filePath;
    mutable std::mutex _mutex;
    std::map<std::string, std::string> _values;
};

}  // namespace Halyard::Platform::App
