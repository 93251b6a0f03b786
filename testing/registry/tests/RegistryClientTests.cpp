#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Services/CommunicationException.h>
#include <Halyard/Services/ComputerRegistryClient.h>
#include <Halyard/Testing/Registry/RegistryEmulator.h>
#include <Halyard/Testing/Registry/TestCertificates.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace Halyard::Services;
using namespace Halyard::Interfaces;
using namespace Halyard::Testing::Registry;
using namespace std::chrono_literals;
using TokenPtr = std::shared_ptr<RegistrationToken>;

namespace {

// Spelled out again because the emulator's constant is local to its own source file; the two must
// change together.
constexpr const char* ContractNs = "http://services.halyard.app/registry/2024/06";

class RegistryClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator.Start();
        binding.CaFile = emulator.CaFilePath();
        binding.SendTimeout = 10s;
    }

    // Initialises on first use, when Start has already chosen the port. A test that needs other
    // settings must change binding before its first call to this or to Register.
    ServiceExecutor<IComputerRegistry>& Client() {
        if (!executor.IsInitialized()) executor.Initialize(binding, emulator.Address());
        return executor;
    }

    // retries counts the attempts after the first, so 2 allows three requests in all. The defaults
    // make a single attempt, which lets a scripted failure reach the test.
    TokenPtr Register(int retries = 0, int delayMs = 1) {
        return Client().Execute<TokenPtr>(
            [](IComputerRegistry& r) {
                return r.Register({PlatformAccessToken(Platform::Primary, "someone"),
                                   PlatformAccessToken(Platform::Secondary, "someone")},
                                  "HW-UUID", "Studio", "", OS::MacOS, Version{1, 2, 3, 4},
                                  {NetworkAdapter("192.168.1.5", false, true)}, true, true);
            },
            retries, delayMs);
    }

    // Members are destroyed in reverse order, so the executor goes before the emulator it talks
    // to.
    RegistryEmulator emulator;
    HttpBinding binding;
    ServiceExecutor<IComputerRegistry> executor;
};

}  // namespace

TEST_F(RegistryClientTest, RegisterSendsTheEnvelopeAndReturnsTheIssuedToken) {
    auto token = Register();
    ASSERT_NE(nullptr, token);
    auto issued = emulator.IssuedTokens();
    ASSERT_EQ(1u, issued.size());
    // The emulator draws random values for each token, so equality shows that the client decoded
    // this very reply.
    EXPECT_EQ(issued[0].ConnectionID, token->ConnectionID);
    EXPECT_EQ(issued[0].Key, token->Key);
    EXPECT_EQ(issued[0].IV, token->IV);
    EXPECT_EQ(32u, token->Key.size());
    EXPECT_NE(nullptr, token->CryptoProvider());

    auto calls = emulator.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("Register", calls[0].Operation);
    EXPECT_EQ(ComputerRegistrySoap::RegisterAction, calls[0].SoapAction);
    EXPECT_EQ("text/xml; charset=utf-8", calls[0].ContentType);
    EXPECT_EQ("/ComputerRegistry.svc", calls[0].Path);
    const auto& body = calls[0].Body;
    // These checks compare exact text, so a change of prefix, element order or whitespace in the
    // client's output fails them even if the XML means the same.
    EXPECT_NE(std::string::npos, body.find(std::string("<Register xmlns=\"") + ContractNs + "\">"));
    EXPECT_NE(std::string::npos, body.find("<a:AccountID>someone</a:AccountID><a:Platform>Primary</a:Platform>"));
    EXPECT_NE(std::string::npos, body.find("<a:AccountID>someone</a:AccountID><a:Platform>Secondary</a:Platform>"));
    EXPECT_NE(std::string::npos, body.find("<computerId>HW-UUID</computerId><computerName>Studio</computerName>"));
    EXPECT_NE(std::string::npos, body.find("<flag>true</flag>"));
}

TEST_F(RegistryClientTest, UnregisterIsRecorded) {
    // Five bytes are not a multiple of three, so the Base64 form needs padding ("CQgHBgU=") and
    // the round trip covers that as well.
    std::vector<std::uint8_t> id{9, 8, 7, 6, 5};
    EXPECT_TRUE(Client().ExecuteAsync([&](IComputerRegistry& r) { r.Unregister(id); }, 0, 50).Get());
    auto ids = emulator.UnregisteredIds();
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(ComputerRegistrySoap::UnregisterAction, emulator.Calls()[0].SoapAction);
}

TEST_F(RegistryClientTest, FailFailSucceedIsRetriedWithTheDelay) {
    constexpr int delayMs = 150;
    // Two different failures, a SOAP fault and a plain HTTP error; the third attempt gets the
    // default success.
    emulator.ScriptNextReplies({ScriptedReply::Fault("busy"), ScriptedReply::HttpError(503)});
    auto token = Register(5, delayMs);
    ASSERT_NE(nullptr, token);
    auto calls = emulator.Calls();
    // Five retries were allowed but three requests arrive, so the client stops at the first
    // success.
    ASSERT_EQ(3u, calls.size());
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(calls[i].ReceivedAt - calls[i - 1].ReceivedAt, std::chrono::milliseconds(delayMs));
    EXPECT_EQ(emulator.IssuedTokens().back().ConnectionID, token->ConnectionID);
}

TEST_F(RegistryClientTest, AllFailingRaisesTheLastFailure) {
    emulator.ScriptNextReplies(
        {ScriptedReply::Fault("first"), ScriptedReply::Fault("second"), ScriptedReply::Fault("third")});
    try {
        Register(2, 1);
        FAIL() << "expected the last fault";
    } catch (const FaultException& e) {
        // The reasons differ so that the test can tell which attempt's failure was raised.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("third"));
    }
    EXPECT_EQ(3u, emulator.Calls().size());
    // The bool form reports the failure instead of raising it.
    emulator.ScriptNextReplies({ScriptedReply::Fault("again")});
    // Passes a single attempt, which uses up the one scripted fault.
    EXPECT_FALSE(Client().Execute([](IComputerRegistry& r) { r.Unregister({1}); }, 0, 1));
}

TEST_F(RegistryClientTest, UntrustedCertificatesAreRefused) {
    TestCertificates otherAuthority("Someone Else");
    // The process id keeps test processes running in parallel from overwriting each other's file.
    auto otherCa = std::filesystem::temp_directory_path() / ("halyard-other-ca-" + std::to_string(getpid()) + ".pem");
    otherAuthority.WriteCaFile(otherCa.string());
    for (const std::string& caFile : {otherCa.string(), std::string()}) {  // a foreign CA, the system store
        SCOPED_TRACE(caFile.empty() ? "system store" : "foreign CA");
        HttpBinding untrusting = binding;
        untrusting.CaFile = caFile;
        // A new executor for each round, because an initialised one keeps its first settings.
        ServiceExecutor<IComputerRegistry> client;
        client.Initialize(untrusting, emulator.Address());
        EXPECT_THROW(client.Execute<TokenPtr>(
                         [](IComputerRegistry& r) {
                             return r.Register({}, "id", "name", "", OS::MacOS, Version{1, 0, 0, 0}, {}, false, true);
                         },
                         0, 1),
                     CommunicationException);
    }
    std::filesystem::remove(otherCa);
    // The emulator records a call only after a complete request, so an empty list shows that the
    // client broke off before sending one.
    EXPECT_TRUE(emulator.Calls().empty());  // no request got past the handshake
}

TEST_F(RegistryClientTest, StalledServerTimesOut) {
    // Set before the first Register, which hands the binding to the executor.
    binding.SendTimeout = 300ms;
    emulator.ScriptNextReplies({ScriptedReply::Stall(30s)});
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Register(), Halyard::Core::TimeoutException);
    // Well below the 30 s stall, so the call must have ended by the client's own time-out; the
    // wide margin over 300 ms allows for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // The next attempt on a fresh channel goes through.
    EXPECT_NE(nullptr, Register());
}

TEST_F(RegistryClientTest, UnusableRepliesAreFailedAttempts) {
    const std::string ns = ContractNs;
    const std::string records = "http://schemas.datacontract.org/2004/07/Halyard.Interfaces";
    auto envelope = [](const std::string& inner) {
        return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + inner +
               "</s:Body></s:Envelope>";
    };
    // Builds a well-formed Register reply from encoded fields, so that a case can spoil one field
    // and leave the others valid.
    auto result = [&](const std::string& id, const std::string& iv, const std::string& key) {
        return envelope("<RegisterResponse xmlns=\"" + ns + "\"><RegisterResult xmlns:a=\"" + records +
                        "\"><a:ConnectionID>" + id + "</a:ConnectionID><a:IV>" + iv + "</a:IV><a:Key>" + key +
                        "</a:Key></RegisterResult></RegisterResponse>");
    };
    // Gives the encoding of n equal bytes; in these cases the length matters, not the content.
    auto b64 = [](std::size_t n) { return Base64::Encode(std::vector<std::uint8_t>(n, 0x5A)); };
    struct Case {
        const char* name;
        ScriptedReply reply;
    };
    const Case cases[] = {
        {"nil result", ScriptedReply::Body(envelope("<RegisterResponse xmlns=\"" + ns +
                                                    "\"><RegisterResult i:nil=\"true\" xmlns:i=\"http://www.w3.org/"
                                                    "2001/XMLSchema-instance\"/></RegisterResponse>"))},
        {"no result", ScriptedReply::Body(envelope("<RegisterResponse xmlns=\"" + ns + "\"/>"))},
        {"garbage", ScriptedReply::Garbage()},
        {"empty body", ScriptedReply::Body("")},
        {"key of 31 bytes", ScriptedReply::Body(result(b64(16), b64(16), b64(31)))},
        {"IV of 8 bytes", ScriptedReply::Body(result(b64(16), b64(8), b64(32)))},
        {"no connection id", ScriptedReply::Body(result("", b64(16), b64(32)))},
        {"valid token with HTTP 500", ScriptedReply::Body(result(b64(16), b64(16), b64(32)), 500)},
        {"connection dropped", ScriptedReply::Drop()},
        {"oversized reply", ScriptedReply::Body(std::string(2 << 20, 'x'))},
    };
    for (const auto& c : cases) {
        // Names the case in the output, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        emulator.ScriptNextReplies({c.reply});
        // Without retries the bad reply itself must surface as an error.
        EXPECT_THROW(Register(), CommunicationException);
        // Counted as a failed attempt: with one retry the next, good reply is taken.
        emulator.ScriptNextReplies({c.reply});
        auto token = Register(1, 1);
        ASSERT_NE(nullptr, token);
        // Replies of kind Body and Drop issue no token, so the last one issued belongs to the
        // successful second attempt.
        EXPECT_EQ(emulator.IssuedTokens().back().Key, token->Key);
    }
}

TEST_F(RegistryClientTest, AddressRulesAndFirstInitializeWins) {
    ServiceExecutor<IComputerRegistry> plain;
    // Plain HTTP is refused by Initialize itself, before any request is made, and the executor
    // stays uninitialised.
    EXPECT_THROW(plain.Initialize(binding, "http://127.0.0.1:" + std::to_string(emulator.Port()) + "/x"),
                 Halyard::Core::ArgumentException);
    EXPECT_FALSE(plain.IsInitialized());

    Client();
    // Calls the executor directly, because Client() would skip a second Initialize. The emulator
    // does not listen on port 1, so the Register below can succeed only if the first address still
    // applies.
    executor.Initialize(binding, "https://127.0.0.1:1/elsewhere");
    EXPECT_NE(nullptr, Register());
}

TEST_F(RegistryClientTest, ConcurrentCallsUseTheirOwnChannels) {
    // Initialises up front, so the threads find the executor ready and do not race to set it up.
    Client();
    std::vector<TokenPtr> tokens(4);
    std::vector<std::thread> threads;
    // Each thread writes to its own element of a vector that is not resized, so the results need
    // no lock.
    for (auto& t : tokens) threads.emplace_back([&] { t = Register(2, 10); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_NE(nullptr, tokens[i]);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(tokens[i]->ConnectionID, tokens[j]->ConnectionID);
    }
    // Exactly four tokens means that each call succeeded at its first attempt, although two
    // retries were allowed.
    EXPECT_EQ(4u, emulator.IssuedTokens().size());
}

// On another address of the host (the test networks put it on the rendezvous host's): the
// certificate names that address, so the client's checks pass, and the issued-token hook sees the
// token before the client has its reply.
TEST(RegistryEmulatorAddress, ServesItsAddressAndAnnouncesEachTokenFirst) {
    RegistryEmulator emulator("127.0.0.2");
    std::vector<IssuedToken> announced;
    size_t callsWhenAnnounced = 99;
    emulator.OnTokenIssued([&](const IssuedToken& token) {
        announced.push_back(token);
        callsWhenAnnounced = emulator.IssuedTokens().size();
    });
    emulator.Start();
    EXPECT_EQ("https://127.0.0.2:" + std::to_string(emulator.Port()) + "/ComputerRegistry.svc", emulator.Address());
    HttpBinding binding;
    binding.CaFile = emulator.CaFilePath();
    binding.SendTimeout = 10s;
    ServiceExecutor<IComputerRegistry> client;
    client.Initialize(binding, emulator.Address());
    auto token = client.Execute<TokenPtr>(
        [](IComputerRegistry& r) {
            return r.Register({}, "id", "name", "", OS::MacOS, Version{1, 0, 0, 0}, {}, false, true);
        },
        0, 1);
    ASSERT_NE(nullptr, token);
    ASSERT_EQ(1u, announced.size());
    EXPECT_EQ(announced[0].ConnectionID, token->ConnectionID);
    EXPECT_EQ(announced[0].Key, token->Key);
    EXPECT_EQ(0u, callsWhenAnnounced);  // announced before it was recorded and answered
    EXPECT_THROW(RegistryEmulator("not-an-address"), std::invalid_argument);
}
