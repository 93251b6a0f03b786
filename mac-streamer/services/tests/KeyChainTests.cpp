#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/Helpers/SecurityHelper.h>
#include <Halyard/Mac/Streamer/Managers/BasicKeyChainProtectedData.h>
#include <Halyard/Mac/Streamer/Managers/KeyChain.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include "TestSupport.h"

using namespace Halyard::Mac::Streamer::Managers;
using namespace Halyard::Platform::App;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Settings::StreamerSettings;

namespace {

// Items in memory; scripted statuses come first, then the store answers for real.
class RecordingKeychain final : public IKeychainItems {
public:
    // Keyed by account and service together, so the same account under another service is a
    // separate item.
    std::map<std::pair<std::string, std::string>, std::string> Items;
    // Each call takes one status from the front of its queue and returns it without touching
    // Items, so even a scripted Success would store or delete nothing. Once its queue is empty, a
    // call works on Items.
    std::deque<int32_t> CopyStatuses, AddStatuses, DeleteStatuses;
    std::vector<std::string> Calls;

    int32_t CopyMatching(const GenericPasswordQuery& q, std::optional<std::string>& data) override {
        Calls.push_back("copy " + q.Account);
        if (auto s = Next(CopyStatuses)) return *s;
        auto it = Items.find({q.Account, q.Service});
        if (it == Items.end()) return KeychainStatus::ItemNotFound;
        // Set only when an item is found; on a scripted status or a missing item the caller's
        // value stays as it was. An item holding an empty string still counts as found.
        data = it->second;
        return KeychainStatus::Success;
    }
    int32_t Add(const GenericPasswordItem& item) override {
        Calls.push_back("add " + item.Account);
        if (auto s = Next(AddStatuses)) return *s;
        // An existing item is not overwritten, even if its value is empty, so KeyChain has to
        // delete it before it can add a replacement.
        if (Items.count({item.Account, item.Service})) return KeychainStatus::DuplicateItem;
        EXPECT_EQ(item.Label, item.Account);
        EXPECT_EQ(item.Accessible, BasicKeyChainProtectedData::DefaultAccessible);
        Items[{item.Account, item.Service}] = item.Data;
        return KeychainStatus::Success;
    }
    int32_t Delete(const GenericPasswordQuery& q) override {
        Calls.push_back("delete " + q.Account);
        if (auto s = Next(DeleteStatuses)) return *s;
        return Items.erase({q.Account, q.Service}) ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
    }

private:
    // The result is empty only when nothing is scripted, so callers test for presence and not for
    // the status value.
    static std::optional<int32_t> Next(std::deque<int32_t>& q) {
        if (q.empty()) return std::nullopt;
        auto s = q.front();
        q.pop_front();
        return s;
    }
};

const std::string Service = BasicKeyChainProtectedData::ServiceName;

}  // namespace

// The first copy succeeds but yields an empty value, which KeyChain takes for no item, so it goes
// straight to add. The fake answers DuplicateItem, and KeyChain then looks again, deletes the old
// item and adds once more. The exact call list pins this order.
TEST(KeyChainStatusTests, EmptyValueLeftInPlaceIsReplacedThroughTheDuplicatePath) {
    auto items = std::make_shared<RecordingKeychain>();
    items->Items[{"k", Service}] = "";
    KeyChain keyChain(BasicKeyChainProtectedData::DefaultAccessible, items);
    keyChain.SetValueForKey("new", "k", Service);
    EXPECT_EQ(items->Items.at({"k", Service}), "new");
    EXPECT_EQ(items->Calls, (std::vector<std::string>{"copy k", "add k", "copy k", "delete k", "add k"}));
}

struct StatusCase {
    const char* name;
    std::deque<int32_t> copy, add, del;
    bool seed;                         // an item with a value exists before the store
    bool throws;                       // SetValueForKey("v") raises
    std::optional<std::string> after;  // the item afterwards
};

class KeyChainStoreStatus : public ::testing::TestWithParam<StatusCase> {};

// In DuplicateNothingToRemove both copies find nothing, so KeyChain stops without a second add;
// that add would have met an empty queue and stored "v". In SecondAddRefused the second copy
// reaches the seeded item, the delete removes it and NotAvailable then stops the new add, so
// neither value is left.
TEST_P(KeyChainStoreStatus, StoreReportsEveryRefusalWithItsStatus) {
    const auto& c = GetParam();
    auto items = std::make_shared<RecordingKeychain>();
    if (c.seed) items->Items[{"k", Service}] = "old";
    items->CopyStatuses = c.copy;
    items->AddStatuses = c.add;
    items->DeleteStatuses = c.del;
    KeyChain keyChain(BasicKeyChainProtectedData::DefaultAccessible, items);
    if (c.throws) {
        try {
            keyChain.SetValueForKey("v", "k", Service);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // The message carries the numeric status of the refusal.
            EXPECT_NE(std::string(e.what()).find("-25"), std::string::npos) << e.what();
        }
    } else {
        EXPECT_NO_THROW(keyChain.SetValueForKey("v", "k", Service));
    }
    // Read straight from the fake's map, so the check uses up no scripted status and does not
    // depend on KeyChain's own reading.
    auto it = items->Items.find({"k", Service});
    std::optional<std::string> after = it == items->Items.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyChainStoreStatus,
    ::testing::Values(StatusCase{"NewItem", {}, {}, {}, false, false, "v"},
                      StatusCase{"ReplacesValue", {}, {}, {}, true, false, "v"},
                      StatusCase{
                          "AddRefused", {}, {KeychainStatus::InteractionNotAllowed}, {}, false, true, std::nullopt},
                      // Duplicate, but the removal finds nothing: nothing stored, no error.
                      StatusCase{"DuplicateNothingToRemove",
                                 {KeychainStatus::ItemNotFound, KeychainStatus::ItemNotFound},
                                 {KeychainStatus::DuplicateItem},
                                 {},
                                 false,
                                 false,
                                 std::nullopt},
                      StatusCase{"SecondAddRefused",
                                 {KeychainStatus::ItemNotFound},
                                 {KeychainStatus::DuplicateItem, KeychainStatus::NotAvailable},
                                 {},
                                 true,
                                 true,
                                 std::nullopt},
                      StatusCase{"DeleteRefused", {}, {}, {KeychainStatus::InteractionNotAllowed}, true, true, "old"},
                      // A store that cannot be read is not "no item": nothing is written over it.
                      StatusCase{"ReadRefused", {KeychainStatus::NotAvailable}, {}, {}, true, true, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyChainStatusTests, ReadErrorIsAnErrorAndMissingItemIsNone) {
    auto items = std::make_shared<RecordingKeychain>();
    BasicKeyChainProtectedData data(items);
    EXPECT_EQ(data.Unprotect("absent", {}), std::nullopt);
    items->CopyStatuses = {KeychainStatus::InteractionNotAllowed};
    EXPECT_THROW(data.Unprotect("absent", {}), std::exception);
    // Deleting tolerates a missing item, nothing else.
    KeyChain keyChain(BasicKeyChainProtectedData::DefaultAccessible, items);
    EXPECT_TRUE(keyChain.RemoveRecord({"absent", Service}));
    items->DeleteStatuses = {KeychainStatus::NotAvailable};
    EXPECT_THROW(keyChain.RemoveRecord({"absent", Service}), std::exception);
    // The scripted refusal is used up by now, so this meets a plainly missing item: Remove answers
    // false where RemoveRecord answered true.
    EXPECT_FALSE(keyChain.Remove("absent", Service));
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_SERVICE_VARIABLE("DBUS_SESSION_BUS_ADDRESS"); }
};

TEST_F(SecretServiceTest, StoreReadReplaceDeleteAgainstTheSecretService) {
    BasicKeyChainProtectedData data;
    auto key = TestSupport::UniqueName("Key");
    EXPECT_EQ(data.Unprotect(key, {}), std::nullopt);  // never stored
    // Stored with the extra bytes {1, 2} and read back below with none: the last argument need not
    // match for the value to be returned.
    EXPECT_EQ(data.Protect(key, "first", {1, 2}), key);
    EXPECT_EQ(data.Unprotect(key, {}), "first");
    data.Protect(key, "second", {});
    EXPECT_EQ(data.Unprotect(key, {}), "second");

    // Exactly one item is left for the key, with the new value.
    auto items = SecretServiceKeychain();
    EXPECT_EQ(items->Delete({key, Service}), KeychainStatus::Success);
    EXPECT_EQ(data.Unprotect(key, {}), std::nullopt);

    data.Protect(key, "third", {});
    data.Protect(key, "", {});  // an empty value deletes
    EXPECT_EQ(data.Unprotect(key, {}), std::nullopt);
    // Asking the service directly shows that the empty value left no item behind, rather than an
    // item stored empty.
    EXPECT_EQ(items->Delete({key, Service}), KeychainStatus::ItemNotFound);
}

TEST_F(SecretServiceTest, ValuesAreKeptByteForByte) {
    BasicKeyChainProtectedData data;
    auto key = TestSupport::UniqueName("Bytes");
    // The length is given because a plain C string would end at the zero byte, after two bytes.
    // The byte 0xff cannot occur in UTF-8, so a text conversion on the way would alter or reject
    // the value.
    const std::string value("\xff\xfe\x00\x80 account \xc3\x28", 14);
    data.Protect(key, value, {});
    EXPECT_EQ(data.Unprotect(key, {}), value);
    // Keys are separate: a similar name is another item.
    EXPECT_EQ(data.Unprotect(key + "x", {}), std::nullopt);
    data.Protect(key, "", {});
}

TEST_F(SecretServiceTest, StreamerSettingsFileHoldsOnlyKeyNamesAndTheAccountSurvivesARestart) {
    TestSupport::TempFolder folder;
    const std::string account = "Headset.Account." + folder.Path.filename().string();
    auto start = [&] {
        AppServices::ProtectedDataHelper = std::make_shared<BasicKeyChainProtectedData>();
        AppServices::SecurityHelper = std::make_shared<Halyard::Mac::Streamer::Helpers::SecurityHelper>();
        StreamerSettings::SetSettingsFolder(folder.Path);
        StreamerSettings::SetSaveDelay(std::chrono::milliseconds(10));
    };
    const std::string file = folder / StreamerSettings::FileName;
    TestSupport::RunInChild(folder, [&] {
        start();
        auto& settings = StreamerSettings::Default();
        settings.OculusID.Set(account);
        ASSERT_TRUE(
            WaitUntil([&] { return TestSupport::ReadAll(file).find("ProtectedOculusID") != std::string::npos; }));
    });
    auto text = TestSupport::ReadAll(file);
    EXPECT_EQ(text.find(account), std::string::npos) << text;
    EXPECT_NE(text.find(StreamerSettings::OculusIDKeyName), std::string::npos) << text;
    TestSupport::RunInChild(folder, [&] {
        start();
        EXPECT_EQ(StreamerSettings::Default().OculusID.Get(), account);
        BasicKeyChainProtectedData().Protect(StreamerSettings::OculusIDKeyName, "", {});
        BasicKeyChainProtectedData().Protect(StreamerSettings::ComputerIDKeyName, "", {});
    });
}
