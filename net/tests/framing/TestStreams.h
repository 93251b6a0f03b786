/*
 * Supplies the streams that stand in for a connection in the framing tests, along with test data
 * and an allocation counter. ScriptedStream controls how input is cut into reads, PipeBuffer
 * records output and plays it back on the same thread, and FdStream wraps a socket made by
 * LoopbackPair. They all implement Halyard::Core::Stream, so the code under test uses them like
 * any other stream. None of them locks, so sharing between threads is the caller's concern.
 */
#pragma once
// Small streams and a loopback TCP pair for the framing tests.
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Stream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace HalyardTest {

// Serves its bytes in reads of the given sizes (the last size repeats), then ends.
class ScriptedStream final : public Halyard::Core::Stream {
public:
    ScriptedStream(std::vector<uint8_t> data, std::vector<size_t> readSizes = {})
        : _data(std::move(data)), _sizes(std::move(readSizes)) {}
    size_t Read(std::span<uint8_t> buffer) override {
        if (_position >= _data.size()) return 0;
        size_t want = buffer.size();
        if (!_sizes.empty()) {
            // Sizes {2, 3, 1} allow reads of at most 2, 3, 1, 1 and so on. A size of 0 would look
            // like the end of the data.
            want = std::min(want, _sizes[std::min(_reads, _sizes.size() - 1)]);
            ++_reads;
        }
        size_t n = std::min(want, _data.size() - _position);
        std::memcpy(buffer.data(), _data.data() + _position, n);
        _position += n;
        return n;
    }
    void Write(std::span<const uint8_t>) override { throw Halyard::Core::NotSupportedException("read only"); }
    // NetworkBinaryWriter's constructor refuses a stream that answers false here, which one test
    // relies on.
    bool CanWrite() const override { return false; }
    size_t Position() const { return _position; }

private:
    std::vector<uint8_t> _data;
    std::vector<size_t> _sizes;
    size_t _reads = 0;
    size_t _position = 0;
};

// Collects writes; reads give them back in order.
class PipeBuffer final : public Halyard::Core::Stream {
public:
    size_t Read(std::span<uint8_t> buffer) override {
        // Returns 0 once everything written has been read, where a socket would wait. Bytes stay
        // stored after reading, so Bytes() still shows the whole output.
        size_t n = std::min(buffer.size(), _bytes.size() - _readPos);
        std::memcpy(buffer.data(), _bytes.data() + _readPos, n);
        _readPos += n;
        return n;
    }
    void Write(std::span<const uint8_t> data) override {
        _bytes.insert(_bytes.end(), data.begin(), data.end());
        // One entry per call lets a test prove that a frame left in a single write.
        _writeSizes.push_back(data.size());
    }
    std::vector<uint8_t>& Bytes() { return _bytes; }
    const std::vector<size_t>& WriteSizes() const { return _writeSizes; }

private:
    std::vector<uint8_t> _bytes;
    std::vector<size_t> _writeSizes;
    size_t _readPos = 0;
};

// A connected descriptor as a stream; shutdown before close so blocked readers wake.
class FdStream final : public Halyard::Core::Stream {
public:
    // Takes ownership of the descriptor, which Dispose closes.
    explicit FdStream(int fd) : _fd(fd) {}
    ~FdStream() override { Dispose(); }
    size_t Read(std::span<uint8_t> buffer) override {
        for (;;) {
            ssize_t n = ::recv(_fd, buffer.data(), buffer.size(), 0);
            // recv gives 0 when the peer has finished sending, which is also how a Stream reports
            // its end.
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) throw Halyard::Core::IOException("recv failed");
        }
    }
    void Write(std::span<const uint8_t> data) override {
        size_t sent = 0;
        while (sent < data.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would end the process.
            ssize_t n = ::send(_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw Halyard::Core::IOException("send failed");
            }
            sent += static_cast<size_t>(n);
        }
        // Counts completed Write calls, not send calls: a large write that goes out in several
        // pieces still counts once.
        ++_writes;
    }
    void ShutdownWrite() { ::shutdown(_fd, SHUT_WR); }
    void Dispose() override {
        if (_fd >= 0) {
            ::shutdown(_fd, SHUT_RDWR);
            ::close(_fd);
            // Makes a second Dispose harmless, such as the destructor's after an explicit call;
            // the number may by then belong to another descriptor.
            _fd = -1;
        }
    }
    size_t Writes() const { return _writes; }

private:
    int _fd;
    size_t _writes = 0;
};

// A real TCP connection over 127.0.0.1 with an ephemeral port.
inline std::pair<std::shared_ptr<FdStream>, std::shared_ptr<FdStream>> LoopbackPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system for a free one. getsockname then writes the chosen port back
    // into addr, which connect uses below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("loopback listen failed");
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect before it accepts, because the kernel completes the handshake for a
    // listening socket and queues the connection.
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("loopback connect failed");
    int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    // Without TCP_NODELAY small writes could be held back to be merged with later ones.
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {std::make_shared<FdStream>(client), std::make_shared<FdStream>(server)};
}

// Repeatable test data. The i >> 8 term keeps it from repeating every 256 bytes: with seed 1,
// index 0 gives 1, but index 256 gives 1 + 7936 + 1 = 7938, which is 2 in a byte.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return v;
}

// The largest single heap allocation made since the last Reset (operator new is replaced in
// AllocationProbe.cpp).
struct AllocationProbe {
    // Call this after preparing the input, or the test's own buffers count towards Largest.
    static void Reset();
    static size_t Largest();
};

}  // namespace HalyardTest
