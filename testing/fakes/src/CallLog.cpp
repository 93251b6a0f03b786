/*
 * Keeps an ordered list of call texts that fakes append to and tests read, count or wait on. One
 * mutex guards the list, and Add wakes the waiters after each entry. Readers get copies, so their
 * results stay valid while other threads go on adding.
 */
#include <Halyard/Testing/Fakes/CallLog.h>

#include <charconv>

namespace Halyard::Testing::Fakes {

void CallLog::Add(std::string call) {
    {
        std::lock_guard lock(_mutex);
        _calls.push_back(std::move(call));
    }
    // Notified after the lock is released, so a woken waiter need not block on _mutex.
    _changed.notify_all();
}

std::vector<std::string> CallLog::Calls() const {
    std::lock_guard lock(_mutex);
    return _calls;
}

std::vector<std::string> CallLog::Calls(const std::string& prefix) const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> result;
    for (const auto& c : _calls)
        if (c.rfind(prefix, 0) == 0) result.push_back(c);
    return result;
}

size_t CallLog::Count(const std::string& prefix) const { return Calls(prefix).size(); }

void CallLog::Clear() {
    std::lock_guard lock(_mutex);
    _calls.clear();
}

bool CallLog::WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
                      std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // The predicate runs on the live list with _mutex held; on time-out its last result is
    // returned.
    return _changed.wait_for(lock, timeout, [&] { return predicate(_calls); });
}

bool CallLog::WaitForCount(const std::string& prefix, size_t count, std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&](const std::vector<std::string>& calls) {
            // Counts in the list it is handed, because Count would lock _mutex again while WaitFor
            // holds it.
            size_t n = 0;
            for (const auto& c : calls)
                if (c.rfind(prefix, 0) == 0) ++n;
            return n >= count;
        },
        timeout);
}

std::string FormatFloat(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the string is built from the range; 0.5 gives "0.5"
    // and 1.0 gives "1".
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace Halyard::Testing::Fakes
