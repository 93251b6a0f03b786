#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/FileHelper.h>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace Halyard::Core {

namespace {
std::string ErrnoText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Closes its descriptor on scope exit, which covers the throwing paths; Release hands that duty to
// the caller.
class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    int Get() const { return _fd; }
    int Release() {
        int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};
}  // namespace

std::string FileHelper::ReadAllText(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) throw IOException(ErrnoText("Cannot open", path));
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IOException(ErrnoText("Cannot read", path));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

void FileHelper::WriteAllTextAtomically(const std::filesystem::path& path, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    auto temp = path;
    // Process id and counter keep parallel writers apart, as in "a.json.tmp-4321-0".
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.Get() < 0) throw IOException(ErrnoText("Cannot create", temp));
    auto fail = [&](const std::string& what) {
        // Built before close and unlink, which may overwrite errno.
        std::string message = ErrnoText(what, temp);
        ::close(fd.Release());
        ::unlink(temp.c_str());
        throw IOException(message);
    };
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd.Get(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write");
        }
        // write may take fewer bytes than asked, so the loop goes on from there.
        written += static_cast<size_t>(n);
    }
    // Flushed before the rename, so the final name does not point at data not yet on disk.
    if (::fsync(fd.Get()) != 0) fail("Cannot flush");
    if (::close(fd.Release()) != 0) {
        std::string message = ErrnoText("Cannot close", temp);
        ::unlink(temp.c_str());
        throw IOException(message);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string message = ErrnoText("Cannot replace", path);
        ::unlink(temp.c_str());
        throw IOException(message);
    }
}

}  // namespace Halyard::Core
