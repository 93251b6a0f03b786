#pragma once
// A settings class that saves itself: every change restarts a one-shot countdown (2000 ms unless
// SetSaveDelay chose another), and when it runs out the whole object is written to its file. A save
// still waiting when the program ends is written by PendingSaves::FlushAll.
#include <atomic>
#include <chrono>
#include <mutex>

#include <Halyard/Core/FileHelper.h>
#include <Halyard/Core/JsonSettingsBase.h>
#include <Halyard/Core/OneShotTimer.h>
#include <Halyard/Core/PendingSaves.h>

namespace Halyard::Core {

template <class T>
class SerializedSettingsBase : public JsonSettingsBase<T> {
public:
    static constexpr std::chrono::milliseconds DefaultSaveDelay{2000};

    using BindableBase::OnPropertyChanged;
    void OnPropertyChanged(const PropertyChangedEventArgs& args) override {
        BindableBase::OnPropertyChanged(args);
        StartSaveTimer();
    }

    virtual void StartSaveTimer() {
        if (JsonSettingsBase<T>::IsReloading()) return;
        static const bool registered = (PendingSaves::Register(&FlushIfPending), true);
        (void)registered;
        Pending().store(true);
        SaveTimer().Start(SaveDelay());
    }

    // Writes the whole object now (temporary file renamed into place) and cancels a pending
    // countdown. One immediate retry; a second failure is dropped.
    virtual void Save() {
        SaveTimer().Stop();
        std::lock_guard lock(JsonSettingsBase<T>::SaveLock());
        // Cleared before writing: a change during the write schedules (and flags) a save of its own.
        Pending().store(false);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                auto fileName = this->GetFileName();
                auto text = JsonSerializer(this->GetSerializerSettings()).Serialize(*this);
                FileHelper::WriteAllTextAtomically(fileName, text);
                return;
            } catch (...) {
                // Dropped after the retry: an unwritable settings file must not stop the program,
                // and the next change saves again.
            }
        }
    }

    static void OnSaveTimerElapsed() { SettingsBase<T>::Default().Save(); }

    static OneShotTimer& SaveTimer() {
        static OneShotTimer* timer = new OneShotTimer([] { OnSaveTimerElapsed(); });
        return *timer;
    }
    static void SetSaveDelay(std::chrono::milliseconds delay) { DelayStorage().store(delay.count()); }
    static std::chrono::milliseconds SaveDelay() { return std::chrono::milliseconds(DelayStorage().load()); }

    // Writes Default now when a change since the last save is still waiting for its countdown.
    static bool FlushIfPending(bool wait) {
        if (!Pending().load()) return false;
        std::unique_lock lock(JsonSettingsBase<T>::SaveLock(), std::defer_lock);
        if (wait) lock.lock();
        else if (!lock.try_lock()) return false;
        if (!Pending().load()) return false;  // the countdown's own save came first
        SettingsBase<T>::Default().Save();
        return true;
    }

private:
    static std::atomic<bool>& Pending() {
        static std::atomic<bool> pending{false};
        return pending;
    }
    static std::atomic<long long>& DelayStorage() {
        static std::atomic<long long> delay{DefaultSaveDelay.count()};
        return delay;
    }
};

}  // namespace Halyard::Core
