#pragma once
#include <atomic>
#include <mutex>

#include <Halyard/Core/BindableBase.h>

namespace Halyard::Core {

// One process-wide instance per settings class T (T derives from SettingsBase<T>).
template <class T>
class SettingsBase : public BindableBase {
public:
    // Created on first access with T's parameterless constructor, published, then initialised.
    // Concurrent first accesses wait for that creation; code reached from Initialize (on the
    // creating thread) already sees the published instance.
    static T& Default() {
        auto& s = Statics();
        if (T* ready = s.ready.load(std::memory_order_acquire)) return *ready;
        std::lock_guard lock(s.mutex);
        if (s.instance) return *s.instance;
        s.instance = new T();  // lives for the rest of the process
        static_cast<SettingsBase&>(*s.instance).Initialize();
        s.ready.store(s.instance, std::memory_order_release);
        return *s.instance;
    }

    virtual void Initialize() {}

private:
    struct DefaultStatics {
        std::recursive_mutex mutex;
        T* instance = nullptr;
        std::atomic<T*> ready{nullptr};
    };
    static DefaultStatics& Statics() {
        static DefaultStatics* statics = new DefaultStatics();
        return *statics;
    }
};

}  // namespace Halyard::Core
