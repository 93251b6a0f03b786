// One datagram into the discovery listener's handler, as any host on the network could send it.
// First byte, bit 0 clear: the rest is the plaintext of a request's chunk stream, encrypted here
// under the discovery key so the input reaches the key and account parsing. Bit 0 set: the rest
// is the datagram as it arrives.
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/DiscoveryResponder.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace Halyard;
using namespace Halyard::Networking;

namespace {
struct Fixture {
    std::shared_ptr<Interfaces::AesCryptoProvider> cipher = std::make_shared<Interfaces::AesCryptoProvider>(
        ComputerDiscoveryClient::BuiltInDiscoveryKey(), ComputerDiscoveryClient::BuiltInDiscoveryIV());
    Interfaces::Computer computer = [] {
        std::array<uint8_t, 16> id{};
        for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xC0 + i);
        return Interfaces::Computer(std::string("id"), std::string("name"), std::nullopt, Interfaces::OS::MacOS, {},
                                    Interfaces::Guid(id), {}, false, true, std::vector<uint8_t>(16, 1),
                                    std::vector<uint8_t>(32, 2));
    }();
    DiscoveryResponder responder{{"fuzz-account"}, computer, cipher};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture();
    if (size == 0) return 0;
    std::vector<uint8_t> datagram(data + 1, data + size);
    if ((data[0] & 1) == 0) {
        datagram.resize((datagram.size() + 15) / 16 * 16, 0);
        if (!datagram.empty())
            fixture->cipher->CreateEncryptor()->TransformBlocks(datagram.data(), datagram.data(), datagram.size());
    }
    auto outcome = fixture->responder.Handle(datagram);
    if (outcome.Result == DiscoveryResponder::Outcome::Kind::DiscoveryReply && outcome.Reply.size() < 128)
        __builtin_trap();
    return 0;
}
