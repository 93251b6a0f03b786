#pragma once
// A settings class loaded from its JSON file. A missing, unreadable or invalid file leaves the
// declared defaults and is left as it is (it is rewritten only after the next real change).
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/FileHelper.h>
#include <Halyard/Core/Json.h>
#include <Halyard/Core/SettingsBase.h>
#include <Halyard/Core/TypeName.h>

namespace Halyard::Core {

template <class T>
class JsonSettingsBase : public SettingsBase<T> {
public:
    static constexpr const char* FileNameSuffix = ".json";

    void Initialize() override { Reload(); }

    virtual const JsonSerializerSettings& GetSerializerSettings() const { return Json::SerializerSettings(); }

    // The settings folder (AssemblyHelper::UserAppDataPath unless SetSettingsFolder chose one)
    // joined with T's name and the suffix; computed once and cached.
    virtual std::string GetFileName() {
        auto& s = Statics();
        std::lock_guard lock(s.fileMutex);
        if (!s.fileName) {
            std::filesystem::path folder =
                s.folder ? *s.folder : std::filesystem::path(AssemblyHelper::UserAppDataPath());
            if (s.folder) std::filesystem::create_directories(folder);
            s.fileName = (folder / (TypeName<T>() + FileNameSuffix)).string();
        }
        return *s.fileName;
    }

    virtual void Reload() {
        std::lock_guard lock(SaveLock());
        SetIsReloading(true);
        try {
            auto fileName = GetFileName();
            std::error_code ec;
            if (std::filesystem::exists(fileName, ec))
                JsonSerializer(GetSerializerSettings()).Populate(FileHelper::ReadAllText(fileName), *this);
            else ResetToDefaults();
        } catch (...) {
            try {
                ResetToDefaults();
            } catch (...) {
                // A reload never fails its caller: defaults that cannot be set leave the values as
                // they were.
            }
        }
        SetIsReloading(false);
    }

    static std::recursive_mutex& SaveLock() { return Statics().saveLock; }
    static bool IsReloading() { return Statics().isReloading.load(std::memory_order_acquire); }
    static void SetIsReloading(bool value) { Statics().isReloading.store(value, std::memory_order_release); }

    // Puts T's file into `folder` (created when missing) instead of the per-user data folder; for
    // classes that live elsewhere and for tests. Takes effect for the next GetFileName.
    static void SetSettingsFolder(std::filesystem::path folder) {
        auto& s = Statics();
        std::lock_guard lock(s.fileMutex);
        s.folder = std::move(folder);
        s.fileName.reset();
    }

protected:
    // The built-in default: every serialised property back at its declared default.
    void ResetToDefaults() {
        for (auto* property : this->Properties())
            if (property->IsSerialized()) property->ResetToDefault();
    }

private:
    struct FileStatics {
        std::mutex fileMutex;
        std::optional<std::filesystem::path> folder;
        std::optional<std::string> fileName;
        std::recursive_mutex saveLock;
        std::atomic<bool> isReloading{false};
    };
    static FileStatics& Statics() {
        static FileStatics* statics = new FileStatics();
        return *statics;
    }
};

}  // namespace Halyard::Core
