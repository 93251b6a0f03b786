/*
 * Collects the values, errors and completions that a subscription delivers, so a test can assert
 * on them while another thread still produces. The handlers wired by SubscribeTo change state
 * under one mutex and then wake waiters; the getters copy out under the same mutex, and the Wait
 * methods sleep on the condition variable. The handlers capture the recorder's address, so it must
 * stay alive for as long as they can run.
 */
#pragma once
// Records what a subscription receives, thread-safely.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Core/Reactive/Observable.h>

namespace ReactiveTests {

template <class T>
class Recorder {
public:
    Halyard::Core::DisposablePtr SubscribeTo(const Halyard::Core::Reactive::Observable<T>& source) {
        return source.Subscribe([this](const T& v) { Add(v); },
                                [this](std::exception_ptr e) {
                                    std::lock_guard lock(_mutex);
                                    _errors.push_back(e);
                                    _cv.notify_all();
                                },
                                [this] {
                                    std::lock_guard lock(_mutex);
                                    ++_completions;
                                    _cv.notify_all();
                                });
    }
    void Add(const T& v) {
        std::lock_guard lock(_mutex);
        _values.push_back(v);
        _cv.notify_all();
    }
    std::vector<T> Values() const {
        std::lock_guard lock(_mutex);
        return _values;
    }
    int Completions() const {
        std::lock_guard lock(_mutex);
        return _completions;
    }
    size_t Errors() const {
        std::lock_guard lock(_mutex);
        return _errors.size();
    }
    // Rethrows the first stored error to read its text. No error gives an empty string, and an
    // exception not derived from std::exception gives "?".
    std::string ErrorMessage() const {
        std::lock_guard lock(_mutex);
        if (_errors.empty()) return {};
        try {
            std::rethrow_exception(_errors.front());
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "?";
        }
    }
    // Returns false on timeout. The condition is tested before sleeping, so values that arrived
    // earlier satisfy it at once.
    bool WaitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(_mutex);
        return _cv.wait_for(lock, timeout, [&] { return _values.size() >= n; });
    }
    // An error counts as an end just as a completion does.
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(_mutex);
        return _cv.wait_for(lock, timeout, [&] { return _completions + _errors.size() > 0; });
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    std::vector<T> _values;
    std::vector<std::exception_ptr> _errors;
    int _completions = 0;
};

}  // namespace ReactiveTests
