// halyard-diskimage: a stand-in for a disk-image tool. "attach <archive>" unpacks the archive
// into a fresh folder under the volumes root and prints the device and mount lines; "detach
// <device>" removes that folder again. Only folders under the volumes root are ever removed.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include <Halyard/Core/Process.h>

namespace fs = std::filesystem;

namespace {

// A folder of the user's own: the installer copies from the mount folder, so nobody else may be
// able to change what is in it.
fs::path VolumesRoot() {
    if (const char* root = std::getenv("HALYARD_DISKIMAGE_ROOT"); root && *root) return root;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return fs::path(runtime) / "halyard-volumes";
    if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".cache/halyard-volumes";
    throw std::runtime_error("no folder of the user's own for the volumes (XDG_RUNTIME_DIR and HOME are unset)");
}

int Attach(const std::string& archive) {
    if (!fs::is_regular_file(archive)) {
        std::cerr << "halyard-diskimage: no such image: " << archive << "\n";
        return 1;
    }
    auto root = VolumesRoot();
    fs::create_directories(root);
    std::string pattern = (root / "volume.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "halyard-diskimage: cannot make a mount folder\n";
        return 1;
    }
    fs::path mount(pattern);
    Halyard::Core::ProcessStartInfo info;
    info.FileName = "tar";
    info.Arguments = {"-xf", archive, "-C", mount.string(), "--no-same-owner"};
    auto result = Halyard::Core::Process::Run(info, std::chrono::minutes(10));
    if (result.ExitCode != 0) {
        std::error_code ec;
        fs::remove_all(mount, ec);
        std::cerr << "halyard-diskimage: cannot unpack " << archive << ": " << result.Error;
        return 1;
    }
    // Device line of the whole image, then the volume line: device, kind, mount point.
    std::cout << mount.string() << "\tarchive_scheme\t\n";
    std::cout << mount.string() << "\tarchive_volume\t" << mount.string() << "\n";
    return 0;
}

int Detach(const std::string& device) {
    std::error_code ec;
    auto root = fs::weakly_canonical(VolumesRoot(), ec);
    auto target = fs::weakly_canonical(device, ec);
    if (ec || target.parent_path() != root) {
        std::cerr << "halyard-diskimage: not an attached image: " << device << "\n";
        return 1;
    }
    fs::remove_all(target, ec);
    if (ec) {
        std::cerr << "halyard-diskimage: cannot detach " << device << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: halyard-diskimage attach <archive> | detach <device>\n";
        return 2;
    }
    std::string command = argv[1];
    try {
        if (command == "attach") return Attach(argv[2]);
        if (command == "detach") return Detach(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "halyard-diskimage: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "halyard-diskimage: unknown command " << command << "\n";
    return 2;
}
