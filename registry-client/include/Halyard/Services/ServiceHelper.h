#pragma once
#include <Halyard/Core/Task.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Services/ChannelFactory.h>
#include <Halyard/Services/CommunicationObjectExtensions.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Halyard::Services {

// Runs calls of one contract on fresh channels with retries. ServiceHelper<T> is the process-wide
// instance; a ServiceExecutor of one's own serves tests and isolated clients.
template <class TChannel>
class ServiceExecutor {
public:
    using Channel = IClientChannel<TChannel>;

    // The first factory stays; later calls do nothing.
    void Initialize(const HttpBinding& binding, const std::string& address) {
        std::lock_guard lock(_mutex);
        if (!_factory) _factory = CreateChannelFactory<TChannel>(binding, address);
    }
    void Initialize(std::shared_ptr<IChannelFactory<TChannel>> factory) {
        std::lock_guard lock(_mutex);
        if (!_factory) _factory = std::move(factory);
    }
    bool IsInitialized() const {
        std::lock_guard lock(_mutex);
        return static_cast<bool>(_factory);
    }

    // retries + 1 attempts at most, delay between consecutive attempts. False when there is no
    // factory, no channel can be made, or the last attempt failed.
    bool Execute(const std::function<void(TChannel&)>& action, int retries, int delayMs) {
        try {
            return Run<bool>(
                [&](TChannel& c) {
                    action(c);
                    return true;
                },
                retries, delayMs, false, false);
        } catch (...) {
            return false;
        }
    }

    // As Execute on a pool thread; never fails.
    Core::Task<bool> ExecuteAsync(std::function<void(TChannel&)> action, int retries, int delayMs) {
        return Core::Task<>::Run([this, action = std::move(action), retries, delayMs] {
            Core::ThreadPool::BlockingScope blocking;
            return Execute(action, retries, delayMs);
        });
    }

    // The function's result; TResult{} when there is no factory or no channel can be made; the
    // last attempt's failure is raised.
    template <class TResult>
    TResult Execute(const std::function<TResult(TChannel&)>& function, int retries, int delayMs) {
        return Run<TResult>(function, retries, delayMs, TResult{}, true);
    }

private:
    template <class TResult, class F>
    TResult Run(const F& function, int retries, int delayMs, TResult fallback, bool rethrowLast) {
        std::shared_ptr<IChannelFactory<TChannel>> factory;
        {
            std::lock_guard lock(_mutex);
            factory = _factory;
        }
        if (!factory) return fallback;
        for (long long attempt = 0;; ++attempt) {
            std::shared_ptr<Channel> channel;
            try {
                channel = factory->CreateChannel();
            } catch (...) {
                return fallback;
            }
            if (!channel) return fallback;
            std::exception_ptr failure;
            try {
                TResult result = function(*channel);
                CommunicationObjectExtensions::CloseGracefully(channel.get());
                return result;
            } catch (...) {
                failure = std::current_exception();
            }
            // A failing close here ends the whole operation with that failure.
            CommunicationObjectExtensions::CloseGracefully(channel.get());
            if (attempt >= retries) {
                if (rethrowLast) std::rethrow_exception(failure);
                return fallback;
            }
            if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
    }

    mutable std::mutex _mutex;
    std::shared_ptr<IChannelFactory<TChannel>> _factory;
};

template <class TChannel>
struct ServiceHelper {
    static ServiceExecutor<TChannel>& Instance() {
        static ServiceExecutor<TChannel> instance;
        return instance;
    }
    static void Initialize(const HttpBinding& binding, const std::string& address) {
        Instance().Initialize(binding, address);
    }
    static bool Execute(const std::function<void(TChannel&)>& action, int retries, int delayMs) {
        return Instance().Execute(action, retries, delayMs);
    }
    static Core::Task<bool> ExecuteAsync(std::function<void(TChannel&)> action, int retries, int delayMs) {
        return Instance().ExecuteAsync(std::move(action), retries, delayMs);
    }
    template <class TResult>
    static TResult Execute(const std::function<TResult(TChannel&)>& function, int retries, int delayMs) {
        return Instance().template Execute<TResult>(function, retries, delayMs);
    }
};

}  // namespace Halyard::Services
