#pragma once
#include <Halyard/Kestrel/Slim/DateTime.h>
#include <Halyard/Kestrel/Slim/Hashing.h>
#include <cstdint>
#include <functional>
#include <string>

namespace Halyard::Kestrel::Slim {

// One entry of the video library listing.
struct FileID {
    std::string Name;  // path relative to the videos folder
    std::int64_t Size = 0;
    DateTime Modified;
    bool IsHidden = false;
    bool IsDirectory = false;

    FileID() = default;
    // The last flag is part of the shared record's constructor; nothing reads or sends it.
    FileID(std::string name, std::int64_t size, DateTime modified, bool isHidden, bool isDirectory,
           bool /*unused*/ = false)
        : Name(std::move(name)), Size(size), Modified(modified), IsHidden(isHidden), IsDirectory(isDirectory) {}

    // Same kind of entry and the same name ignoring case; size and dates do not count.
    friend bool operator==(const FileID& a, const FileID& b) {
        return a.IsDirectory == b.IsDirectory && Hashing::EqualsIgnoreCase(a.Name, b.Name);
    }
    std::int32_t GetHashCode() const {
        return Hashing::Mix397(IsDirectory ? 1 : 0, static_cast<std::int32_t>(Hashing::Fnv1aIgnoreCase(Name)));
    }
};

}  // namespace Halyard::Kestrel::Slim

template <>
struct std::hash<Halyard::Kestrel::Slim::FileID> {
    std::size_t operator()(const Halyard::Kestrel::Slim::FileID& f) const noexcept {
        return static_cast<std::uint32_t>(f.GetHashCode());
    }
};
