#pragma once
// A read-only stream on a file that another process may still be writing: a read at the current
// end returns 0 instead of blocking, so the caller decides whether to wait for more.
#include <cstdint>
#include <mutex>
#include <string>

#include <Halyard/Core/Stream.h>

namespace Halyard::FFmpeg::detail {

class FileReadStream final : public Core::Stream {
public:
    // IOException when the file cannot be opened.
    explicit FileReadStream(const std::string& path);
    ~FileReadStream() override;
    size_t Read(std::span<uint8_t> buffer) override;
    void Write(std::span<const uint8_t> data) override;
    void Dispose() override;
    bool CanWrite() const override { return false; }

    uint64_t Position() const;
    void SetPosition(uint64_t position);

private:
    mutable std::mutex _mutex;
    int _fd = -1;
    uint64_t _position = 0;
};

}  // namespace Halyard::FFmpeg::detail
