#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Exceptions.h>

#include <pwd.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#ifndef HALYARD_PRODUCT_NAME
#define HALYARD_PRODUCT_NAME "Halyard"
#endif
#ifndef HALYARD_PRODUCT_VERSION
#define HALYARD_PRODUCT_VERSION "1.0.0.0"
#endif

namespace Halyard::Core {

namespace {
struct Metadata {
    std::mutex mutex;
    std::optional<std::string> productName{HALYARD_PRODUCT_NAME};
    std::string versionText{HALYARD_PRODUCT_VERSION};
    std::string entryTypeName;
};
Metadata& Meta() {
    // Allocated once and never freed, so it stays usable while other static objects are being
    // destroyed at exit.
    static Metadata* meta = new Metadata();
    return *meta;
}

std::string ReadExecutablePath() {
    // The error_code overload turns a failure into an empty path instead of an exception;
    // ProductVersion tests for that.
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string ConfigHome() {
    // Only an absolute XDG_CONFIG_HOME counts; an empty or relative value falls through to the
    // home folder, taken from HOME or else from the password database.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "";
    if (homeDir.empty()) {
        if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) homeDir = pw->pw_dir;
    }
    if (homeDir.empty()) throw IOException("No home folder for the per-user configuration folder.");
    return (std::filesystem::path(homeDir) / ".config").string();
}
}  // namespace

void AssemblyHelper::SetProductMetadata(std::string productName, std::string productVersionText) {
    auto& m = Meta();
    std::lock_guard lock(m.mutex);
    m.productName = std::move(productName);
    m.versionText = std::move(productVersionText);
}

void AssemblyHelper::SetEntryTypeName(std::string fullName) {
    auto& m = Meta();
    std::lock_guard lock(m.mutex);
    m.entryTypeName = std::move(fullName);
}

// A non-empty metadata name wins. Otherwise the last part of the namespace is used: "A::B::App"
// becomes "A.B.App", its namespace is "A.B" and the result is "B". An executable file name takes
// the same path, so "tool.bin" gives "tool".
std::string AssemblyHelper::ProductNameFrom(const std::optional<std::string>& metadataName,
                                            std::string_view entryTypeFullName) {
    if (metadataName && !metadataName->empty()) return *metadataName;
    std::string full(entryTypeFullName);
    for (size_t at; (at = full.find("::")) != std::string::npos;) full.replace(at, 2, ".");
    size_t lastDot = full.rfind('.');
    if (lastDot == std::string::npos) return full;  // no namespace: the type's name
    std::string ns = full.substr(0, lastDot);
    // The only dot is the first character, so ".tool" gives "tool".
    if (ns.empty()) return full.substr(1);
    if (ns.back() == '.') return ns;
    size_t nsDot = ns.rfind('.');
    return nsDot == std::string::npos ? ns : ns.substr(nsDot + 1);
}

std::string AssemblyHelper::ProductVersionFrom(std::string_view versionText) {
    size_t lastDot = versionText.rfind('.');
    if (lastDot == std::string_view::npos) return std::string(versionText);
    return std::string(versionText.substr(0, lastDot));
}

const std::string& AssemblyHelper::ProductName() {
    static const std::string name = [] {
        auto& m = Meta();
        std::lock_guard lock(m.mutex);
        std::string entry = m.entryTypeName;
        if (entry.empty()) entry = std::filesystem::path(ReadExecutablePath()).filename().string();
        return ProductNameFrom(m.productName, entry);
    }();
    return name;
}

const Version& AssemblyHelper::Version() {
    static const Halyard::Core::Version version = [] {
        auto& m = Meta();
        std::lock_guard lock(m.mutex);
        try {
            return Halyard::Core::Version::Parse(m.versionText);
        } catch (const InvalidDataException&) {
            return Halyard::Core::Version{0, 0, 0, 0};
        }
    }();
    return version;
}

const std::string& AssemblyHelper::ProductVersion() {
    static const std::string text = [] {
        // This has to run before the mutex is taken: Version() may lock the same non-recursive
        // mutex in its own initialiser and would deadlock below.
        if (ExecutablePath().empty() || !std::filesystem::exists(ExecutablePath())) return Version().ToString(3);
        auto& m = Meta();
        std::lock_guard lock(m.mutex);
        return ProductVersionFrom(m.versionText);
    }();
    return text;
}

const std::string& AssemblyHelper::ExecutablePath() {
    static const std::string path = ReadExecutablePath();
    return path;
}

const std::string& AssemblyHelper::ExecutableDirectory() {
    static const std::string dir = std::filesystem::path(ExecutablePath()).parent_path().string();
    return dir;
}

const std::string& AssemblyHelper::UserAppDataPath() {
    // Not a function-local static initialiser: a failure to create the folder must be retried later.
    static std::mutex mutex;
    static std::string path;
    std::lock_guard lock(mutex);
    if (path.empty()) {
        auto folder = std::filesystem::path(ConfigHome()) / ProductName();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw IOException("Cannot create " + folder.string() + ": " + ec.message());
        // Set only after the folder exists and never changed again, so the returned reference can
        // be read after the mutex is released.
        path = folder.string();
    }
    return path;
}

const std::string& AssemblyHelper::CommonAppDataPath() {
    throw NotSupportedException("There is no shared application data folder on this platform.");
}

}  // namespace Halyard::Core
