#pragma once
// A settings class that saves itself: every change restarts a one-shot countdown (2000 ms unless
// SetSaveDelay chose another), and when it runs out the whole object is written to its file.
#include <chrono>

#include <Halyard/Core/FileHelper.h>
#include <Halyard/Core/JsonSettingsBase.h>
#include <Halyard/Core/OneShotTimer.h>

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
        SaveTimer().Start(SaveDelay());
    }

    // Writes the whole object now (temporary file renamed into place) and cancels a pending
    // countdown. One immediate retry; a second failure is dropped.
    virtual void Save() {
        SaveTimer().Stop();
        std::lock_guard lock(JsonSettingsBase<T>::SaveLock());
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

private:
    static std::atomic<long long>& DelayStorage() {
        static std::atomic<long long> delay{DefaultSaveDelay.count()};
        return delay;
    }
};

}  // namespace Halyard::Core
