#pragma once
// Facts about the running program: product name and version, where it lives, and the data folders
// its settings files go into. Each value is computed on first use and cached.
#include <optional>
#include <string>
#include <string_view>

#include <Halyard/Core/Version.h>

namespace Halyard::Core {

class AssemblyHelper {
public:
    // The product metadata recorded for the program. A program calls this once at start, before
    // anything asks for these values; without it the build's defaults apply.
    static void SetProductMetadata(std::string productName, std::string productVersionText);
    // The namespace-qualified name ("A.B.C.Program" or "A::B::C::Program") of the program's entry
    // type, used for the product name when no metadata names it.
    static void SetEntryTypeName(std::string fullName);

    static const std::string& ProductName();
    static const Halyard::Core::Version& Version();
    static const std::string& ProductVersion();
    static const std::string& ExecutablePath();
    static const std::string& ExecutableDirectory();
    // Per-user configuration folder (XDG_CONFIG_HOME, else ~/.config) joined with ProductName;
    // created when missing. IOException when it cannot be made.
    static const std::string& UserAppDataPath();
    // Linux has no shared writable data folder: NotSupportedException.
    static const std::string& CommonAppDataPath();

    // The rules behind the getters, for programs that carry other metadata.
    // Metadata name when present and not empty; else the part after the last dot of the entry
    // type's namespace (the whole namespace when it has no dot or ends with one); else the type name.
    static std::string ProductNameFrom(const std::optional<std::string>& metadataName,
                                       std::string_view entryTypeFullName);
    // "1.4.2.0" -> "1.4.2"; a text without a dot is taken whole.
    static std::string ProductVersionFrom(std::string_view versionText);
};

}  // namespace Halyard::Core
