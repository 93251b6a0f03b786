#pragma once
#include <atomic>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Version.h>
#include <Halyard/Mac/Streamer/SoftwareUpdate.h>
#include <Halyard/Mac/Streamer/UpdateClient.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Platform/App/UserDefaults.h>
#include <Halyard/Streamer/Common/Helpers/IUpdateHelper.h>

namespace Halyard::Mac::Streamer {

struct UpdateHelperOptions {
    // The update service's metadata address (HTTPS).
    std::string MetadataUrl = "https://updates.halyard.example/streamer/latest.json";
    UpdateClientOptions Client;
    // Where installers are downloaded; empty: the home folder.
    std::string DownloadFolder;
    // Empty: the running program's version.
    std::string RunningVersion;
    // Empty: the standard application defaults.
    std::shared_ptr<Platform::App::UserDefaults> Defaults;
    // Run by the shell with the mount folder as its one argument; it ships beside the program and
    // installs into the prefix the program runs from.
    std::string InstallerScript = Platform::App::PlatformPrograms::Companion("install-update.sh");
    // Handed to the opener once the installer runs: the updater program that shows the progress.
    std::string HandOffArgument = Platform::App::PlatformPrograms::Companion("Halyard.Updater.Mac");
    // Ends this process; tests put a recorder in its place.
    std::function<void()> KillProcess;
};

class MacUpdateHelper : public ::Halyard::Streamer::Common::Helpers::IUpdateHelper, public Core::IDisposable {
public:
    static const std::string InstallerVersionKey;
    static const std::string InstallerPathKey;
    static const std::string InstallerHashKey;
    static const std::string InstallerLengthKey;
    static const std::string MountDeviceKey;
    static const std::string MountPointKey;
    static const std::string DigestHeader;  // lower case
    static const std::string DownloadNamePrefix;
    static const std::string ImageExtension;
    static constexpr uint64_t MaxMetadataBytes = 64 * 1024;

    explicit MacUpdateHelper(UpdateHelperOptions options = {});
    ~MacUpdateHelper() override;

    Core::Reactive::Observable<::Halyard::Streamer::Common::Enums::UpdateMessageType> UpdateMessage() override;
    bool IsUpdateAvailable() const override { return _isUpdateAvailable.load(); }
    Core::Task<> CheckForUpdates() override;
    // Synchronous: the returned task is complete. The process ends when the installer runs.
    Core::Task<> ApplyUpdate() override;

    std::string DownloadedVersion() const;
    bool IsUpdating() const { return _isUpdating.load(); }

    Core::Task<> CheckForUpdates(Core::CancellationToken token);
    Core::Task<std::optional<SoftwareUpdate>> GetUpdateMetadata(Core::CancellationToken token);
    Core::Task<bool> ValidateBinaryHeaders(SoftwareUpdate update, Core::CancellationToken token);
    static bool ValidateBinaryChecksum(const SoftwareUpdate& update, const std::string& path);
    static std::string EnforceUniquePath(const std::string& base, const std::string& extension);
    // nullopt for a missing stream; InvalidDataException for a text that is not such a record.
    static std::optional<SoftwareUpdate> DeserializeJsonFromStream(std::istream* stream);
    // Base64 of the file's MD5 digest; nullopt when it cannot be read.
    static std::optional<std::string> FileMd5Base64(const std::string& path);
    bool CheckForDownloadedUpdate();
    void CleanOldInstaller();
    void ForceRemoveInstaller();
    // Also checks the file on disk against the length and digest recorded when it was downloaded.
    bool ValidateInstaller(const std::optional<std::string>& version, const std::optional<std::string>& path,
                           std::string& error);
    void InternalUpdateProcess();
    // Arguments are passed verbatim, never through a shell command line.
    static std::optional<std::vector<std::string>> ExecuteProcess(const std::string& file,
                                                                  const std::vector<std::string>& arguments,
                                                                  bool readOutput);
    void ExecuteShellProcess(const std::string& script, const std::vector<std::string>& arguments);

    void Dispose() override { Dispose(true); }

protected:
    virtual void Dispose(bool disposing);

private:
    bool IsNewerThanRunning(const std::string& version) const;
    std::optional<std::string> Value(const std::string& key) const;
    void RemoveInstallerKeys();
    void RemoveMountKeys();
    void DetachIfMounted();

    UpdateHelperOptions _options;
    UpdateClient _client;
    std::shared_ptr<Platform::App::UserDefaults> _defaults;
    Core::Version _runningVersion;
    Core::Reactive::Subject<::Halyard::Streamer::Common::Enums::UpdateMessageType> _updateMessage;
    std::atomic<bool> _isUpdateAvailable{false};
    std::atomic<bool> _isUpdating{false};
    mutable std::mutex _mutex;
    std::string _downloadedVersion;
};

}  // namespace Halyard::Mac::Streamer
