#include <Halyard/Services/CommunicationException.h>
#include <Halyard/Services/ServiceHelper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

using namespace Halyard::Services;
using Clock = std::chrono::steady_clock;

namespace {

class IEcho {
public:
    virtual ~IEcho() = default;
    virtual int Call() = 0;
};

// What one attempt's channel does.
enum class Outcome {
    Ok,          // call returns, close succeeds
    Fail,        // call throws, channel stays usable (closed afterwards)
    Fault,       // call throws and faults the channel (aborted afterwards)
    CloseFails,  // call returns, close throws
    FailThenCloseFails,
};

// Belongs to the factory and must outlive the channels, which hold a reference to it. Channels
// write under the mutex; the tests read without it, once the execution has returned.
struct Record {
    std::mutex mutex;
    std::vector<Clock::time_point> calls;
    int closes = 0;
    int aborts = 0;
    int created = 0;
};

class FakeChannel final : public IClientChannel<IEcho> {
public:
    FakeChannel(Outcome outcome, int attempt, Record& record) : _outcome(outcome), _attempt(attempt), _record(record) {}

    CommunicationState State() const override { return _state; }
    void Close() override {
        std::lock_guard lock(_record.mutex);
        // Counted before anything can throw, so closes means attempts to close, not successes.
        ++_record.closes;
        if (_state == CommunicationState::Faulted) throw CommunicationObjectFaultedException();
        if (_outcome == Outcome::CloseFails || _outcome == Outcome::FailThenCloseFails) {
            _state = CommunicationState::Faulted;
            throw CommunicationException("close failed " + std::to_string(_attempt));
        }
        _state = CommunicationState::Closed;
    }
    void Abort() noexcept override {
        std::lock_guard lock(_record.mutex);
        ++_record.aborts;
        _state = CommunicationState::Closed;
    }
    int Call() override {
        {
            std::lock_guard lock(_record.mutex);
            _record.calls.push_back(Clock::now());
        }
        switch (_outcome) {
            // Fault differs from Fail only in the state left behind, since both throw the same
            // message. The state is thus the sole sign of whether to close or abort.
            case Outcome::Fault: _state = CommunicationState::Faulted; [[fallthrough]];
            case Outcome::Fail:
            case Outcome::FailThenCloseFails: throw CommunicationException("call failed " + std::to_string(_attempt));
            // Ok and CloseFails both end here. Attempts count from 0, so a result of 102 proves
            // that the third channel answered.
            default: return 100 + _attempt;
        }
    }

private:
    Outcome _outcome;
    int _attempt;
    Record& _record;
    CommunicationState _state = CommunicationState::Created;
};

class FakeFactory final : public IChannelFactory<IEcho> {
public:
    explicit FakeFactory(std::vector<Outcome> script) : _script(script.begin(), script.end()) {}
    std::shared_ptr<IClientChannel<IEcho>> CreateChannel() override {
        std::lock_guard lock(record.mutex);
        int attempt = record.created++;
        // Once the script runs out, further channels succeed, so an unexpected extra attempt shows
        // up in the counts.
        Outcome o = _script.empty() ? Outcome::Ok : _script.front();
        if (!_script.empty()) _script.pop_front();
        return std::make_shared<FakeChannel>(o, attempt, record);
    }
    Record record;

private:
    std::deque<Outcome> _script;
};

// Fails before a channel exists, by throwing or by returning null, and counts how often it was
// asked.
class BrokenFactory final : public IChannelFactory<IEcho> {
public:
    explicit BrokenFactory(bool throws) : _throws(throws) {}
    std::shared_ptr<IClientChannel<IEcho>> CreateChannel() override {
        ++created;
        if (_throws) throw CommunicationException("no channel");
        return nullptr;
    }
    std::atomic<int> created{0};

private:
    bool _throws;
};

}  // namespace

TEST(ServiceHelper, RetrySequences) {
    using O = Outcome;
    struct Case {
        const char* name;
        std::vector<Outcome> script;
        // Extra attempts allowed after the first, so 2 permits 3 calls.
        int retries;
        int attempts;
        bool ok;
        int value;  // result of Execute<int> when ok
        const char* lastError;
        int closes, aborts;
    };
    // Closes and aborts tell the paths apart. Fault then Ok gives 1 and 1: the faulted channel is
    // aborted without a close, the next one closed. CloseFails then Ok gives 2 and 1: a good call
    // whose close throws is aborted and repeated, so the value is 101. FailThenCloseFails stops
    // after 1 attempt although 3 retries are allowed, and the close error replaces the call error.
    const Case cases[] = {
        {"one attempt succeeds", {O::Ok}, 0, 1, true, 100, nullptr, 1, 0},
        {"no retries, one failure", {O::Fail}, 0, 1, false, 0, "call failed 0", 1, 0},
        {"fail fail succeed", {O::Fail, O::Fail, O::Ok}, 2, 3, true, 102, nullptr, 3, 0},
        {"every attempt fails", {O::Fail, O::Fail, O::Fail}, 2, 3, false, 0, "call failed 2", 3, 0},
        {"faulted channels are aborted", {O::Fault, O::Ok}, 5, 2, true, 101, nullptr, 1, 1},
        {"failed close after success retries", {O::CloseFails, O::Ok}, 1, 2, true, 101, nullptr, 2, 1},
        {"failed close ends the operation", {O::FailThenCloseFails, O::Ok}, 3, 1, false, 0, "close failed 0", 1, 0},
    };
    // Both forms must produce the same counts from the same script. They differ in reporting
    // failure: the bool form returns false, the typed form throws the last error.
    for (bool typed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (typed ? " (typed)" : " (bool)"));
            ServiceExecutor<IEcho> executor;
            // The script is used up as channels are made, so each run needs a new factory.
            auto factory = std::make_shared<FakeFactory>(c.script);
            executor.Initialize(factory);
            if (!typed) {
                EXPECT_EQ(c.ok, executor.Execute([](IEcho& e) { e.Call(); }, c.retries, 1));
            } else if (c.ok) {
                EXPECT_EQ(c.value, executor.Execute<int>([](IEcho& e) { return e.Call(); }, c.retries, 1));
            } else {
                try {
                    executor.Execute<int>([](IEcho& e) { return e.Call(); }, c.retries, 1);
                    ADD_FAILURE() << "expected the last failure";
                } catch (const CommunicationException& e) {
                    EXPECT_STREQ(c.lastError, e.what());
                }
            }
            EXPECT_EQ(c.attempts, static_cast<int>(factory->record.calls.size()));
            EXPECT_EQ(c.closes, factory->record.closes);
            EXPECT_EQ(c.aborts, factory->record.aborts);
        }
    }
}

TEST(ServiceHelper, PausesOnlyBetweenAttempts) {
    // Long enough that the time of a fake call is small beside it on any machine.
    constexpr int delayMs = 1000;
    ServiceExecutor<IEcho> executor;
    auto factory = std::make_shared<FakeFactory>(std::vector<Outcome>{Outcome::Fail, Outcome::Fail, Outcome::Ok});
    executor.Initialize(factory);
    auto start = Clock::now();
    EXPECT_TRUE(executor.Execute([](IEcho& e) { e.Call(); }, 2, delayMs));
    auto end = Clock::now();
    const auto& calls = factory->record.calls;
    ASSERT_EQ(3u, calls.size());
    for (int i = 1; i < 3; ++i) EXPECT_GE(calls[i] - calls[i - 1], std::chrono::milliseconds(delayMs));
    // No pause before the first attempt nor after the last: together the two ends take less than
    // one pause.
    EXPECT_LT((end - calls.back()) + (calls.front() - start), std::chrono::milliseconds(delayMs));

    // A single attempt never pauses, even with a long delay.
    ServiceExecutor<IEcho> once;
    auto failing = std::make_shared<FakeFactory>(std::vector<Outcome>{Outcome::Fail});
    once.Initialize(failing);
    auto t0 = Clock::now();
    EXPECT_FALSE(once.Execute([](IEcho& e) { e.Call(); }, 0, 10000));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
}

TEST(ServiceHelper, NoFactoryOrNoChannelMeansNoAttempt) {
    ServiceExecutor<IEcho> uninitialised;
    int calls = 0;
    // Without a factory the action is not run. The bool form gives false, and the typed form
    // returns 0 instead of throwing as it does after failed calls.
    EXPECT_FALSE(uninitialised.Execute([&](IEcho&) { ++calls; }, 3, 1));
    EXPECT_EQ(0, uninitialised.Execute<int>([&](IEcho&) { return ++calls; }, 3, 1));
    EXPECT_FALSE(uninitialised.ExecuteAsync([&](IEcho&) { ++calls; }, 3, 1).Get());
    EXPECT_EQ(0, calls);

    for (bool throws : {true, false}) {
        ServiceExecutor<IEcho> executor;
        auto broken = std::make_shared<BrokenFactory>(throws);
        executor.Initialize(broken);
        EXPECT_FALSE(executor.Execute([&](IEcho&) { ++calls; }, 3, 1));
        EXPECT_EQ(0, executor.Execute<int>([&](IEcho&) { return ++calls; }, 3, 1));
        EXPECT_EQ(2, broken->created.load());  // one try each, no retries
    }
    EXPECT_EQ(0, calls);
}

TEST(ServiceHelper, ExecuteAsyncRunsOnThePoolAndNeverFails) {
    ServiceExecutor<IEcho> executor;
    auto factory = std::make_shared<FakeFactory>(std::vector<Outcome>{Outcome::Ok, Outcome::Fail});
    executor.Initialize(factory);
    auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    EXPECT_TRUE(executor
                    .ExecuteAsync(
                        [&](IEcho& e) {
                            ranOn = std::this_thread::get_id();
                            e.Call();
                        },
                        0, 50)
                    .Get());
    EXPECT_NE(caller, ranOn);
    EXPECT_FALSE(executor.ExecuteAsync([](IEcho& e) { e.Call(); }, 0, 50).Get());
    EXPECT_FALSE(executor.ExecuteAsync([](IEcho&) { throw std::runtime_error("not a service failure"); }, 0, 1).Get());
}

TEST(ServiceHelper, StaticHelperKeepsItsFirstFactory) {
    // Its own contract type, so no other test shares this process-wide instance.
    struct IOther : IEcho {};
    class OtherChannel final : public IClientChannel<IOther> {
    public:
        explicit OtherChannel(int v) : _v(v) {}
        CommunicationState State() const override { return CommunicationState::Opened; }
        void Close() override {}
        void Abort() noexcept override {}
        int Call() override { return _v; }

    private:
        int _v;
    };
    class OtherFactory final : public IChannelFactory<IOther> {
    public:
        explicit OtherFactory(int v) : _v(v) {}
        std::shared_ptr<IClientChannel<IOther>> CreateChannel() override { return std::make_shared<OtherChannel>(_v); }

    private:
        int _v;
    };
    auto call = [](IOther& o) { return o.Call(); };
    // These two checks have to precede Initialize, because the instance is static and keeps its
    // factory once it has one.
    EXPECT_EQ(0, ServiceHelper<IOther>::Execute<int>(call, 0, 1));
    EXPECT_FALSE(ServiceHelper<IOther>::Execute([](IOther&) {}, 0, 1));
    ServiceHelper<IOther>::Instance().Initialize(std::make_shared<OtherFactory>(1));
    ServiceHelper<IOther>::Instance().Initialize(std::make_shared<OtherFactory>(2));
    // A channel returns the number its factory was built with, so 1 means the second Initialize
    // was ignored.
    EXPECT_EQ(1, ServiceHelper<IOther>::Execute<int>(call, 0, 1));
    EXPECT_TRUE(ServiceHelper<IOther>::ExecuteAsync([](IOther&) {}, 0, 1).Get());
}
