#include <Halyard/Mac/Streamer/MacUpdateHelper.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Process.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Streamer/Common/Logger.h>

#include "SelfTermination.h"

namespace Halyard::Mac::Streamer {

namespace fs = std::filesystem;
using ::Halyard::Streamer::Common::Enums::UpdateMessageType;
using Platform::App::PlatformPrograms;

const std::string MacUpdateHelper::InstallerVersionKey = "Update.InstallerVersion";
const std::string MacUpdateHelper::InstallerPathKey = "Update.InstallerPath";
const std::string MacUpdateHelper::InstallerHashKey = "Update.InstallerHash";
const std::string MacUpdateHelper::InstallerLengthKey = "Update.InstallerLength";
const std::string MacUpdateHelper::MountDeviceKey = "Update.MountDevice";
const std::string MacUpdateHelper::MountPointKey = "Update.MountPoint";
const std::string MacUpdateHelper::DigestHeader = "content-md5";
const std::string MacUpdateHelper::DownloadNamePrefix = "/HalyardStreamer-";
const std::string MacUpdateHelper::ImageExtension = ".dmg";

namespace {

::Halyard::Streamer::Common::LoggerPtr Log() { return ::Halyard::Streamer::Common::LogFor("MacUpdateHelper"); }

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

// Treats an empty stored value like a missing one.
bool Present(const std::optional<std::string>& value) { return value && !value->empty(); }

std::string Trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

}  // namespace

MacUpdateHelper::MacUpdateHelper(UpdateHelperOptions options)
    : _options(std::move(options)),
      _client(_options.Client),
      _defaults(_options.Defaults ? _options.Defaults : Platform::App::UserDefaults::Standard()),
      _runningVersion(_options.RunningVersion.empty() ? Core::AssemblyHelper::Version()
                                                      : Core::Version::Parse(_options.RunningVersion)) {
    // These defaults must be filled in before the clean-up below and before any later download or
    // update uses them.
    if (_options.DownloadFolder.empty()) _options.DownloadFolder = HomeFolder();
    if (!_options.KillProcess) _options.KillProcess = &Helpers::EndOwnProcess;
    // Cleaning comes first: it detaches an image left mounted by an earlier update and removes an
    // installer that is no longer newer, so the check after it does not offer that one again.
    CleanOldInstaller();
    _isUpdateAvailable = CheckForDownloadedUpdate();
}

MacUpdateHelper::~MacUpdateHelper() { Dispose(true); }

void MacUpdateHelper::Dispose(bool disposing) {
    if (disposing) _updateMessage.Dispose();
}

Core::Reactive::Observable<UpdateMessageType> MacUpdateHelper::UpdateMessage() { return _updateMessage.AsObservable(); }

std::string MacUpdateHelper::DownloadedVersion() const {
    std::lock_guard lock(_mutex);
    return _downloadedVersion;
}

bool MacUpdateHelper::IsNewerThanRunning(const std::string& version) const {
    // A failure to parse passes through. Callers that read a stored version catch it and treat the
    // version as not newer; in GetUpdateMetadata it fails the task.
    return Core::Version::Parse(version) > _runningVersion;
}

std::optional<std::string> MacUpdateHelper::Value(const std::string& key) const { return _defaults->StringForKey(key); }

void MacUpdateHelper::RemoveInstallerKeys() {
    for (auto* key : {&InstallerVersionKey, &InstallerPathKey, &InstallerHashKey, &InstallerLengthKey})
        _defaults->RemoveObject(*key);
}

void MacUpdateHelper::RemoveMountKeys() {
    _defaults->RemoveObject(MountDeviceKey);
    _defaults->RemoveObject(MountPointKey);
}

void MacUpdateHelper::DetachIfMounted() {
    auto device = Value(MountDeviceKey);
    auto mount = Value(MountPointKey);
    // Detaching needs both recorded values and a mount folder that still exists; after a restart
    // of the machine the folder may be gone.
    if (Present(device) && Present(mount) && fs::is_directory(*mount)) {
        try {
            ExecuteProcess(PlatformPrograms::Current().DiskImageTool, {"detach", *device}, false);
        } catch (const std::exception& e) {
            // A failed detach is only logged, because this also runs in the constructor and should
            // not keep the program from starting.
            Log()->Error(e, "Could not detach the installer image");
        }
    }
    // The keys go whether or not the detach worked, so a failed one is not tried again.
    RemoveMountKeys();
}

void MacUpdateHelper::CleanOldInstaller() {
    DetachIfMounted();
    auto version = Value(InstallerVersionKey);
    auto path = Value(InstallerPathKey);
    if (!Present(version) || !Present(path)) {
        RemoveInstallerKeys();
        return;
    }
    bool newer = false;
    try {
        newer = IsNewerThanRunning(*version);
    } catch (const std::exception&) {
        newer = false;  // an unreadable stored version is no installer worth keeping
    }
    // With 2.1 running, a stored 2.2 is kept for the check that follows, while a stored 2.1 has
    // done its work and is deleted below.
    if (newer) return;
    std::error_code ec;
    if (fs::exists(*path, ec)) {
        fs::remove(*path, ec);
        RemoveInstallerKeys();
    }
}

bool MacUpdateHelper::CheckForDownloadedUpdate() {
    auto version = Value(InstallerVersionKey);
    auto path = Value(InstallerPathKey);
    if (!Present(version) || !Present(path)) {
        RemoveInstallerKeys();
        return false;
    }
    try {
        if (!IsNewerThanRunning(*version)) return false;
    } catch (const std::exception&) {
        return false;
    }
    // Only the file's existence is checked here. Its length and digest are checked again by
    // ValidateInstaller before anything is run.
    if (!fs::exists(*path)) return false;
    // DownloadedVersion reads this text under the same lock, possibly on another thread.
    std::lock_guard lock(_mutex);
    _downloadedVersion = *version;
    return true;
}

Core::Task<> MacUpdateHelper::CheckForUpdates() { return CheckForUpdates(Core::CancellationToken()); }

std::optional<SoftwareUpdate> MacUpdateHelper::DeserializeJsonFromStream(std::istream* stream) {
    if (!stream || !*stream) return std::nullopt;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(*stream);
    } catch (const nlohmann::json::exception& e) {
        throw Core::InvalidDataException(std::string("The update record is not JSON: ") + e.what());
    }
    if (json.is_null()) return std::nullopt;
    if (!json.is_object()) throw Core::InvalidDataException("The update record is not an object");
    SoftwareUpdate update;
    auto readString = [&](const char* name, std::string& target) {
        auto it = json.find(name);
        if (it == json.end() || it->is_null()) return;
        if (!it->is_string())
            throw Core::InvalidDataException(std::string("The update record's ") + name + " is not a text");
        target = it->get<std::string>();
    };
    readString("BinaryHash", update.BinaryHash);
    readString("Url", update.Url);
    readString("Version", update.Version);
    if (auto it = json.find("Length"); it != json.end() && !it->is_null()) {
        if (!it->is_number_integer())
            throw Core::InvalidDataException("The update record's Length is not a whole number");
        auto length = it->get<int64_t>();
        if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT32_MAX))
            throw Core::InvalidDataException("The update record's Length is out of range");
        if (length < INT32_MIN || length > INT32_MAX)
            throw Core::InvalidDataException("The update record's Length is out of range");
        update.Length = static_cast<int32_t>(length);
    }
    return update;
}

Core::Task<std::optional<SoftwareUpdate>> MacUpdateHelper::GetUpdateMetadata(Core::CancellationToken token) {
    // The task works on this object's client and options, so the helper has to stay alive until it
    // ends.
    return Core::Task<std::optional<SoftwareUpdate>>::Run([this, token]() -> std::optional<SoftwareUpdate> {
        auto response = _client.Get(_options.MetadataUrl, MaxMetadataBytes, token);
        // An unsuccessful answer counts as "no update", not as an error; so does a version that is
        // not newer than the running one.
        if (!response.IsSuccessStatusCode()) return std::nullopt;
        std::istringstream body(response.Body);
        auto update = DeserializeJsonFromStream(&body);
        if (!update || !IsNewerThanRunning(update->Version)) return std::nullopt;
        return update;
    });
}

Core::Task<bool> MacUpdateHelper::ValidateBinaryHeaders(SoftwareUpdate update, Core::CancellationToken token) {
    return Core::Task<bool>::Run([this, update, token] {
        auto response = _client.Head(update.Url, token);
        // A missing, malformed, negative or too large content-length leaves this at 0.
        int64_t length = 0;
        if (auto text = response.Header("content-length")) {
            try {
                size_t used = 0;
                auto trimmed = Trim(*text);
                long long parsed = std::stoll(trimmed, &used);
                // stoll stops at the first character it cannot use, so the number of characters
                // used is compared too: "123abc" parses as 123 with 3 of 6 used and is not
                // accepted.
                if (used == trimmed.size() && parsed >= 0 && parsed <= INT32_MAX) length = parsed;
            } catch (const std::exception&) {
                length = 0;
            }
        }
        auto hash = response.Header(DigestHeader);
        // All three must hold: equal length, a digest header present, and the digest text equal to
        // the announced one, compared with exact case.
        return length == update.Length && hash && Trim(*hash) == update.BinaryHash;
    });
}

// Computes the MD5 of a file as Base64 text, the form in which it is compared with BinaryHash.
// Returns nullopt when the file cannot be opened or read.
std::optional<std::string> MacUpdateHelper::FileMd5Base64(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and sets the stream's fail state, yet its bytes still
        // count. A file of 100,000 bytes comes as 65,536 and then 34,464.
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    }
    // Tells a real read error from the normal end of the file, which also stops the loop.
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digestLength);
    // The 16 digest bytes become 24 Base64 characters plus a terminating zero, so 64 bytes are
    // ample.
    unsigned char text[64] = {};
    int textLength = EVP_EncodeBlock(text, digest, static_cast<int>(digestLength));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(textLength));
}

bool MacUpdateHelper::ValidateBinaryChecksum(const SoftwareUpdate& update, const std::string& path) {
    auto digest = FileMd5Base64(path);
    return digest && *digest == update.BinaryHash;
}

std::string MacUpdateHelper::EnforceUniquePath(const std::string& base, const std::string& extension) {
    std::string candidate = base + extension;
    // If "X.dmg" exists, "X-1.dmg" is tried, then "X-2.dmg" and so on. The name is only found here
    // and not reserved; the exclusive open in the download covers the time in between.
    for (uint64_t n = 1; fs::exists(candidate); ++n) candidate = base + "-" + std::to_string(n) + extension;
    return candidate;
}

Core::Task<> MacUpdateHelper::CheckForUpdates(Core::CancellationToken token) {
    auto metadata = GetUpdateMetadata(token);
    auto update = co_await metadata;
    if (!update) co_return;
    // A negative length would turn into a huge download limit once converted to unsigned: -2 plus
    // one becomes 18446744073709551615.
    if (update->Length < 0) co_return;
    auto path = EnforceUniquePath(_options.DownloadFolder + DownloadNamePrefix + update->Version, ImageExtension);
    auto headers = ValidateBinaryHeaders(*update, token);
    bool headersValid = co_await headers;
    // The headers are compared before the download, so a server that does not offer the announced
    // file costs no transfer.
    if (!headersValid) co_return;

    auto download = Core::Task<bool>::Run([this, update = *update, path, token] {
        // The file must be new: never write through a name someone else has just made.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw Core::IOException("Cannot create " + path + ": " + std::strerror(errno));
        bool copied = false;
        try {
            // A write may store only part of the data, so the loop moves on by what was written
            // until nothing is left. An interrupted call is simply repeated, and any other failure
            // is reported to the client as false.
            auto sink = [fd](const char* data, size_t size) {
                while (size > 0) {
                    auto written = ::write(fd, data, size);
                    if (written < 0 && errno == EINTR) continue;
                    if (written <= 0) return false;
                    data += written;
                    size -= static_cast<size_t>(written);
                }
                return true;
            };
            // One byte more than announced is enough to tell a wrong length.
            _client.GetTo(update.Url, static_cast<uint64_t>(update.Length) + 1, sink, token);
            copied = true;
        } catch (const Core::InvalidDataException&) {
            copied = true;  // too long: the length check below rejects it
        } catch (...) {
            ::close(fd);
            std::error_code ec;
            fs::remove(path, ec);  // a partial download is never recorded, so nothing else would remove it
            throw;
        }
        ::close(fd);
        return copied;
    });
    bool copied = co_await download;
    if (!copied) co_return;

    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // The length is compared first because it is cheap; the digest needs the whole file to be
    // read.
    if (!ec && size == static_cast<uintmax_t>(update->Length) && ValidateBinaryChecksum(*update, path)) {
        // The four keys are written only after both checks passed. ValidateInstaller later needs
        // the digest and the length as well as the path.
        _defaults->SetString(InstallerVersionKey, update->Version);
        _defaults->SetString(InstallerPathKey, path);
        _defaults->SetString(InstallerHashKey, update->BinaryHash);
        _defaults->SetString(InstallerLengthKey, std::to_string(update->Length));
        {
            std::lock_guard lock(_mutex);
            _downloadedVersion = update->Version;
        }
        // Version and flag are set before the message goes out, so a listener that reacts to
        // UpdateReady at once already sees the new version.
        _isUpdateAvailable = true;
        _updateMessage.OnNext(UpdateMessageType::UpdateReady);
    } else {
        Log()->ErrorF("The downloaded installer {} failed its length or digest check", path);
        fs::remove(path, ec);
        RemoveInstallerKeys();
    }
}

Core::Task<> MacUpdateHelper::ApplyUpdate() {
    // Only the first caller gets in. A second one during a running update gets a completed task
    // and starts nothing.
    if (_isUpdating.exchange(true)) return Core::Task<>::CompletedTask();
    try {
        InternalUpdateProcess();
    } catch (...) {
        // The flag is cleared on failure too, or no later attempt could start. The exception then
        // travels inside the returned task.
        _isUpdating = false;
        return Core::Task<>::FromException(std::current_exception());
    }
    _isUpdating = false;
    return Core::Task<>::CompletedTask();
}

bool MacUpdateHelper::ValidateInstaller(const std::optional<std::string>& version,
                                        const std::optional<std::string>& path, std::string& error) {
    error.clear();
    if (!Present(version)) {
        error = "no installer version is recorded";
        return false;
    }
    if (!Present(path)) {
        error = "no installer path is recorded";
        return false;
    }
    bool newer = false;
    try {
        newer = IsNewerThanRunning(*version);
    } catch (const std::exception&) {
        newer = false;
    }
    if (!newer) {
        error = "the installer is not newer than the running program";
        return false;
    }
    // The file may have changed since it was checked: check it again before anything runs.
    auto hash = Value(InstallerHashKey);
    auto lengthText = Value(InstallerLengthKey);
    std::error_code ec;
    auto size = fs::file_size(*path, ec);
    if (ec || !Present(hash) || !Present(lengthText) || std::to_string(size) != *lengthText) {
        error = "the installer file is missing or has the wrong length";
        return false;
    }
    auto digest = FileMd5Base64(*path);
    if (!digest || *digest != *hash) {
        error = "the installer file's digest does not match";
        return false;
    }
    return true;
}

void MacUpdateHelper::ForceRemoveInstaller() {
    // The image has to be detached before its file is deleted.
    DetachIfMounted();
    auto version = Value(InstallerVersionKey);
    auto path = Value(InstallerPathKey);
    if (Present(version) && Present(path)) {
        std::error_code ec;
        if (fs::exists(*path, ec)) fs::remove(*path, ec);
    }
    RemoveInstallerKeys();
}

void MacUpdateHelper::InternalUpdateProcess() {
    auto version = Value(InstallerVersionKey);
    auto path = Value(InstallerPathKey);
    std::string error;
    if (!ValidateInstaller(version, path, error)) {
        Log()->ErrorF("Update not applied: {} (installer {}, version {})", error, path.value_or(""),
                      version.value_or(""));
        ForceRemoveInstaller();
        return;
    }
    std::string mount;
    auto lines = ExecuteProcess(PlatformPrograms::Current().DiskImageTool, {"attach", *path}, true);
    if (lines && lines->size() > 2) {
        const auto& line = (*lines)[lines->size() - 2];
        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() >= 3) {
            auto device = Trim(fields[0]);
            mount = Trim(fields[2]);
            _defaults->SetString(MountDeviceKey, device);
            _defaults->SetString(MountPointKey, mount);
        }
    }
    if (mount.empty()) return;
    Log()->InformationF("Installing version {}", *version);
    if (fs::exists(_options.InstallerScript)) {
        ExecuteShellProcess(_options.InstallerScript, {mount});
        ExecuteProcess(PlatformPrograms::Current().Opener, {_options.HandOffArgument}, false);
        Log()->Information("Handing over to the installer; the streamer ends now");
        Helpers::FlushLogs();
        _options.KillProcess();
        return;
    }
    Log()->InformationF("The installer script {} is missing", _options.InstallerScript);
}

// Runs a program and blocks until it has ended. The result holds the output split into lines if it
// was asked for, and nullopt otherwise. The exit code is not part of the result.
std::optional<std::vector<std::string>> MacUpdateHelper::ExecuteProcess(const std::string& file,
                                                                        const std::vector<std::string>& arguments,
                                                                        bool readOutput) {
    Core::ProcessStartInfo info;
    info.FileName = file;
    info.Arguments = arguments;
    info.StandardOutput = readOutput ? Core::ProcessOutputMode::Lines : Core::ProcessOutputMode::Discard;
    info.StandardError = Core::ProcessOutputMode::Discard;
    auto process = Core::Process::Start(info);
    std::optional<std::vector<std::string>> result;
    if (readOutput) {
        // The output is read to its end before waiting. A program that fills the pipe while nobody
        // reads would otherwise never finish.
        auto output = process->ReadToEnd();
        std::vector<std::string> lines;
        size_t start = 0;
        // Text after the last line feed becomes an element of its own, even when empty; the search
        // for the mount line in InternalUpdateProcess counts on this.
        while (true) {
            auto lf = output.find('\n', start);
            lines.push_back(output.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
        result = std::move(lines);
    }
    process->WaitForExit();
    process->Dispose();
    return result;
}

void MacUpdateHelper::ExecuteShellProcess(const std::string& script, const std::vector<std::string>& arguments) {
    // The script comes first as the shell's own argument, and the rest become its parameters. Each
    // stays a separate element, so a mount path with spaces arrives as one parameter.
    std::vector<std::string> all{script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ExecuteProcess(PlatformPrograms::Current().Shell, all, false);
}

}  // namespace Halyard::Mac::Streamer
