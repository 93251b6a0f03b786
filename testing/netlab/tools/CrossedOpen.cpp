// halyard-netlab-crossed-open: a TCP connection opened from both ends at once whose SYN-ACKs
// crossed, between two hosts of a test network, and what a transfer over it costs beside one over
// a connection opened the usual way on the same link.
//
//   halyard-netlab-crossed-open --near NETNS --near-address A --far NETNS --far-address B
//                               [--bytes N] [--tries N] [--lead-us N]
//                               [--far-dial-ms N [--near-after-ms N] [--far-late-ms N] [--port N]]
//
// The near end dials at t0 and the far end --lead-us (1.3 ms by default) less than one way's delay
// later, so the far end's SYN reaches the near end that much before the far end's SYN-ACK does: the
// near kernel takes that gap as its round trip. A try counts when an end's minimum round trip is
// below 0.4 x the path's. Ends with
//   result path_rtt_us=... crossed_min_rtt_us=... tries=... normal_ms=... crossed_ms=...
//          control_before=... control_after=... usual_before=... usual_after=...
// Exit 0 after both transfers, 3 when no try gave a crossed open, 1 on any other failure.
//
// With --far-dial-ms the tool opens one connection from both ends (ports --port, 43000 unless told,
// and the one after it; a usual open on the next one comes first), the far
// end dialling for that long and then doing what a punch does before it dials again, the near end
// (--near-after-ms later, 5 ms unless told) for 3 s. When the far dial's time ran out, a punch keeps
// a dial that has got half way meanwhile (Socket::FinishHandshake) and drops any other;
// --far-late-ms makes it look that much later, as a punch thread kept from running would. The test
// drops the near end's handshake packets on the way, so the far end is left half way through the
// handshake until its kernel repeats its SYN-ACK. Ends with
//   result far=connected|failed far_ms=... far_error=... near=connected|failed exchanged=yes|no
// Exit 0 when both ends connected and a byte went each way, 4 when not.
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/IPAddress.h>
#include <Halyard/Networking/IPEndPoint.h>
#include <Halyard/Networking/Socket.h>

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NetlabLog.h"

using namespace Halyard::Networking;
using Halyard::Testing::Netlab::Log;
using Clock = std::chrono::steady_clock;

namespace {

struct Namespace {
    int fd = -1;
    explicit Namespace(const std::string& name) {
        fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("no network namespace " + name);
    }
    ~Namespace() {
        if (fd >= 0) ::close(fd);
    }
    // A socket belongs to the namespace it was made in, whichever thread uses it later.
    std::shared_ptr<Socket> Tcp(const IPEndPoint& local) const {
        std::shared_ptr<Socket> socket;
        std::exception_ptr failure;
        std::thread([&] {
            try {
                if (::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns failed");
                socket = Socket::CreateTcp();
                socket->SetReuseAddress(true);
                socket->SetNoDelay(true);
                socket->Bind(local);
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure) std::rethrow_exception(failure);
        return socket;
    }
};

tcp_info Info(Socket& socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    ::getsockopt(socket.Handle(), IPPROTO_TCP, TCP_INFO, &info, &size);
    return info;
}

std::string Control(Socket& socket) {
    char name[16] = {};
    socklen_t size = sizeof name;
    if (::getsockopt(socket.Handle(), IPPROTO_TCP, TCP_CONGESTION, name, &size) != 0) return "?";
    return std::string(name, ::strnlen(name, sizeof name));
}

// bytes from sender to receiver, then one byte back: the time until every byte arrived.
double TransferMs(Socket& sender, Socket& receiver, size_t bytes) {
    std::exception_ptr failure;
    std::thread reader([&] {
        try {
            std::vector<uint8_t> buffer(256 * 1024);
            size_t got = 0;
            while (got < bytes) {
                size_t n = receiver.Receive(buffer);
                if (n == 0) throw std::runtime_error("the transfer ended early");
                got += n;
            }
            uint8_t done = 1;
            receiver.SendAll({&done, 1});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    std::vector<uint8_t> data(bytes, 0x5a);
    auto start = Clock::now();
    sender.WatchRoundTrip();
    sender.SendAll(data);
    uint8_t done = 0;
    size_t n = sender.Receive({&done, 1});
    auto end = Clock::now();
    reader.join();
    if (failure) std::rethrow_exception(failure);
    if (n != 1) throw std::runtime_error("no reply after the transfer");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Both ends of one connection opened from both ends at once, the far end dialling as a punch does.
int HalfOpen(const Namespace& nearNs, const IPAddress& nearAddress, const Namespace& farNs, const IPAddress& farAddress,
             int farDialMs, int nearAfterMs, int farLateMs, int port) {
    const auto nearPort = static_cast<uint16_t>(port), farPort = static_cast<uint16_t>(port + 1),
               warmPort = static_cast<uint16_t>(port + 2);
    {
        // A usual open first: each end then knows the other's link address, and no address lookup
        // delays the first packets of the one that matters.
        auto listener = farNs.Tcp({farAddress, warmPort});
        listener->Listen();
        auto dialler = nearNs.Tcp({nearAddress, 0});
        dialler->Connect({farAddress, warmPort}, 5000);
        listener->Accept()->Dispose();
        dialler->Dispose();
        listener->Dispose();
    }
    auto nearEnd = nearNs.Tcp({nearAddress, nearPort});
    auto farEnd = farNs.Tcp({farAddress, farPort});
    // The far SYN leaves first, so both ends are in a simultaneous open.
    std::string farError, nearError;
    double farMs = 0;
    auto start = Clock::now();
    std::thread far([&] {
        try {
            farEnd->Connect({nearAddress, nearPort}, farDialMs);
        } catch (const Halyard::Core::TimeoutException& e) {
            std::this_thread::sleep_for(std::chrono::milliseconds(farLateMs));
            if (!farEnd->IsEstablished() && !(farEnd->IsConnected() && farEnd->FinishHandshake())) {
                farError = e.what();
                farEnd->Dispose();
            }
        } catch (const std::exception& e) {
            farError = e.what();
        }
        farMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    std::this_thread::sleep_until(start + std::chrono::milliseconds(nearAfterMs));
    try {
        nearEnd->Connect({farAddress, farPort}, 3000);
    } catch (const std::exception& e) {
        nearError = e.what();
    }
    far.join();
    bool exchanged = false;
    if (farError.empty() && nearError.empty()) {
        try {
            farEnd->SetReceiveTimeout(3000);
            nearEnd->SetReceiveTimeout(3000);
            uint8_t byte = 7, got = 0;
            nearEnd->SendAll({&byte, 1});
            exchanged = farEnd->Receive({&got, 1}) == 1;
            farEnd->SendAll({&byte, 1});
            exchanged = exchanged && nearEnd->Receive({&got, 1}) == 1;
        } catch (const std::exception& e) {
            Log(std::string("the exchange failed: ") + e.what());
            exchanged = false;
        }
    }
    auto quoted = [](const std::string& text) { return text.empty() ? std::string("-") : "\"" + text + "\""; };
    std::printf("result far=%s far_ms=%.0f far_error=%s near=%s near_error=%s exchanged=%s\n",
                farError.empty() ? "connected" : "failed", farMs, quoted(farError).c_str(),
                nearError.empty() ? "connected" : "failed", quoted(nearError).c_str(), exchanged ? "yes" : "no");
    std::fflush(stdout);
    return exchanged ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    std::string nearName, farName, nearText, farText;
    size_t bytes = 4000000;
    int tries = 40, leadUs = 1300, farDialMs = 0, nearAfterMs = 5, farLateMs = 0, port = 43000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--near") nearName = v;
        else if (a == "--far") farName = v;
        else if (a == "--near-address") nearText = v;
        else if (a == "--far-address") farText = v;
        else if (a == "--bytes") bytes = std::stoul(v);
        else if (a == "--tries") tries = std::stoi(v);
        else if (a == "--lead-us") leadUs = std::stoi(v);
        else if (a == "--far-dial-ms") farDialMs = std::stoi(v);
        else if (a == "--near-after-ms") nearAfterMs = std::stoi(v);
        else if (a == "--far-late-ms") farLateMs = std::stoi(v);
        else if (a == "--port") port = std::stoi(v);
    }
    if (nearName.empty() || farName.empty() || nearText.empty() || farText.empty() || bytes == 0 || tries < 1 ||
        leadUs < 1000 || leadUs > 100000 || farDialMs < 0 || nearAfterMs < 0 || nearAfterMs > 10000 || farLateMs < 0 ||
        farLateMs > 10000 || port < 1024 || port > 65000) {
        std::fprintf(stderr,
                     "usage: halyard-netlab-crossed-open --near NETNS --near-address A --far NETNS --far-address B "
                     "[--bytes N] [--tries N] [--lead-us N] [--far-dial-ms N [--near-after-ms N] [--far-late-ms N] "
                     "[--port N]]\n");
        return 2;
    }
    try {
        Namespace nearNs(nearName), farNs(farName);
        IPAddress nearAddress = IPAddress::Parse(nearText), farAddress = IPAddress::Parse(farText);
        if (farDialMs > 0)
            return HalfOpen(nearNs, nearAddress, farNs, farAddress, farDialMs, nearAfterMs, farLateMs, port);

        // The usual way: a dial to a listener.
        auto listener = farNs.Tcp({farAddress, 41000});
        listener->Listen();
        auto dialler = nearNs.Tcp({nearAddress, 0});
        dialler->Connect({farAddress, 41000}, 5000);
        auto accepted = listener->Accept();
        std::string usualBefore = Control(*dialler);
        double normalMs = TransferMs(*dialler, *accepted, bytes);
        // After the transfer: the handshake's own sample may hold the first packet's address lookup.
        uint32_t pathUs = Info(*dialler).tcpi_min_rtt;
        std::string usualAfter = Control(*dialler);
        Log("usual open: round trip " + std::to_string(pathUs) + " us, " + std::to_string(normalMs) + " ms");
        listener->Dispose();
        dialler->Dispose();
        accepted->Dispose();

        std::minstd_rand random{std::random_device{}()};
        for (int t = 0; t < tries; ++t) {
            auto nearEnd = nearNs.Tcp({nearAddress, 42000 + 2 * t});
            auto farEnd = farNs.Tcp({farAddress, 42001 + 2 * t});
            // The far SYN leaves about --lead-us (+-1 ms) before the near one arrives there: that
            // gap becomes the near end's minimum round trip.
            auto lead = std::chrono::microseconds(leadUs - 1000 + static_cast<int>(random() % 2000));
            auto start = Clock::now();
            std::string farError, nearError;
            std::thread far([&] {
                std::this_thread::sleep_until(start + std::chrono::microseconds(pathUs / 2) - lead);
                try {
                    farEnd->Connect({nearAddress, 42000 + 2 * t}, 3000);
                } catch (const std::exception& e) {
                    farError = e.what();
                }
            });
            try {
                nearEnd->Connect({farAddress, 42001 + 2 * t}, 3000);
            } catch (const std::exception& e) {
                nearError = e.what();
            }
            far.join();
            if (nearError.empty() && farError.empty()) {
                // Either end may be the one whose SYN-ACK the other's crossed.
                uint32_t nearMin = Info(*nearEnd).tcpi_min_rtt, farMin = Info(*farEnd).tcpi_min_rtt;
                auto& sender = nearMin <= farMin ? nearEnd : farEnd;
                auto& receiver = nearMin <= farMin ? farEnd : nearEnd;
                uint32_t crossedUs = std::min(nearMin, farMin);
                // Well below the path: a sound estimate is never under it.
                if (crossedUs * 5 <= pathUs * 2) {
                    std::string before = Control(*sender);
                    double crossedMs = TransferMs(*sender, *receiver, bytes);
                    std::printf(
                        "result path_rtt_us=%u crossed_min_rtt_us=%u tries=%d normal_ms=%.0f crossed_ms=%.0f "
                        "control_before=%s control_after=%s usual_before=%s usual_after=%s\n",
                        pathUs, crossedUs, t + 1, normalMs, crossedMs, before.c_str(), Control(*sender).c_str(),
                        usualBefore.c_str(), usualAfter.c_str());
                    std::fflush(stdout);
                    return 0;
                }
                Log("try " + std::to_string(t + 1) + ": opened with minimum round trips " + std::to_string(nearMin) +
                    " and " + std::to_string(farMin) + " us");
            } else {
                Log("try " + std::to_string(t + 1) + ": not opened (near: " + nearError + "; far: " + farError + ")");
            }
            nearEnd->Dispose();
            farEnd->Dispose();
        }
        std::printf("result tries=%d crossed=none\n", tries);
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halyard-netlab-crossed-open: %s\n", e.what());
        return 1;
    }
}
