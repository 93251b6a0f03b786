#pragma once
// A thread-safe list of the calls a fake received, each as one readable line such as
// "LeftButtonDown(10,20)", so tests compare whole sequences in tables.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Halyard::Testing::Fakes {

class CallLog {
public:
    void Add(std::string call);
    std::vector<std::string> Calls() const;
    // Calls that start with the prefix.
    std::vector<std::string> Calls(const std::string& prefix) const;
    size_t Count(const std::string& prefix = {}) const;
    void Clear();
    // Waits until the predicate over the calls holds; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForCount(const std::string& prefix, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Shared with other fakes so one log can show the order across services.
    static std::shared_ptr<CallLog> Make() { return std::make_shared<CallLog>(); }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _calls;
};

using CallLogPtr = std::shared_ptr<CallLog>;

// "1.5" not "1.500000": floats as the shortest text that reads back.
std::string FormatFloat(float value);

}  // namespace Halyard::Testing::Fakes
