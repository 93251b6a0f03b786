/*
 * Reads a file by position instead of through the descriptor's own offset: the position lives in
 * the object, and one mutex guards it together with the descriptor, so reading, moving and
 * disposing from several threads take turns.
 */
#include "FileReadStream.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::FFmpeg::detail {

FileReadStream::FileReadStream(const std::string& path) {
    _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (_fd < 0) throw Core::IOException("Cannot open " + path + ": " + std::strerror(errno));
}

FileReadStream::~FileReadStream() { Dispose(); }

size_t FileReadStream::Read(std::span<uint8_t> buffer) {
    std::lock_guard lock(_mutex);
    if (_fd < 0) throw Core::ObjectDisposedException("FileReadStream");
    if (buffer.empty()) return 0;
    // Only a read interrupted by a signal is tried again. The position moves by the bytes really
    // read, which may be fewer than asked for.
    for (;;) {
        const ssize_t n = ::pread(_fd, buffer.data(), buffer.size(), static_cast<off_t>(_position));
        if (n >= 0) {
            _position += static_cast<uint64_t>(n);
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) throw Core::IOException(std::string("Read failed: ") + std::strerror(errno));
    }
}

void FileReadStream::Write(std::span<const uint8_t>) { throw Core::NotSupportedException("The stream is read-only"); }

void FileReadStream::Dispose() {
    std::lock_guard lock(_mutex);
    if (_fd >= 0) ::close(_fd);
    // With -1 in place a second Dispose closes nothing and a later Read throws.
    _fd = -1;
}

uint64_t FileReadStream::Position() const {
    std::lock_guard lock(_mutex);
    return _position;
}

void FileReadStream::SetPosition(uint64_t position) {
    std::lock_guard lock(_mutex);
    _position = position;
}

}  // namespace Halyard::FFmpeg::detail
