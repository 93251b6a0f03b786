/*
 * Replaces the services a page talks to, so a test can push theme, uninstall, update and
 * permission changes in and read the resulting calls from a log. The fakes notify through
 * subjects, events and property changes on whichever thread triggers them, so a test pumps the
 * event loop before it checks the page. PageServices owns one set of fakes and must exist before a
 * page is built and outlive it. The seeker is the one fake that starts background work, which is
 * why it has to be stopped before it is destroyed.
 */
#pragma once
// Fakes of the page-facing services and helpers shared by the page tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Helpers/IAppearanceHelper.h>
#include <Halyard/Streamer/Common/Helpers/IPermissionSeeker.h>
#include <Halyard/Streamer/Common/Helpers/IUninstallHelper.h>
#include <Halyard/Streamer/Common/Helpers/IUpdateHelper.h>
#include <Halyard/Streamer/Forms/ContentPage.h>
#include <Halyard/Streamer/Forms/IExternalNavigation.h>
#include <Halyard/Streamer/Forms/IThemeHelper.h>
#include <Halyard/Testing/Fakes/CallLog.h>

namespace FormsTests {

using Halyard::Streamer::Common::Enums::DisplayTheme;
using Halyard::Streamer::Forms::Enums::ThemeItem;

// Distinct colour for every role in every theme, so a wrong role or a stale theme shows.
inline QColor ExpectedColor(ThemeItem item, DisplayTheme theme) {
    // The numeric value of the ThemeItem is the index into these arrays, so both must keep the
    // enum's order and have an entry for each role used. Value 0, for example, gives 246,246,246
    // in the light theme and 38,38,44 in the dark one.
    static const QColor light[] = {QColor(246, 246, 246), QColor(20, 20, 20), QColor(110, 110, 110),
                                   QColor(218, 222, 230), QColor(30, 30, 40)};
    static const QColor dark[] = {QColor(38, 38, 44), QColor(235, 235, 235), QColor(160, 160, 165), QColor(78, 82, 96),
                                  QColor(250, 250, 250)};
    const int i = static_cast<int>(item);
    return theme == DisplayTheme::Dark ? dark[i] : light[i];
}

// Answers from the same table the tests compare against, so an element matches only if the page
// asked for the right role and theme.
class FakeThemeHelper : public Halyard::Streamer::Forms::IThemeHelper {
public:
    QColor ColorForItem(ThemeItem item, DisplayTheme theme) override { return ExpectedColor(item, theme); }
};

class FakeAppearance : public Halyard::Streamer::Common::Helpers::IAppearanceHelper {
public:
    Halyard::Core::Reactive::Observable<Halyard::Core::Reactive::Unit> AppearanceChanged() override {
        return _changed.AsObservable();
    }
    DisplayTheme ActiveDisplayTheme() const override { return _theme.load(); }
    // The theme is stored before either notification goes out, so a listener that reads
    // ActiveDisplayTheme in response gets the new value.
    void SetTheme(DisplayTheme theme) {
        _theme = theme;
        OnPropertyChanged(std::string("ActiveDisplayTheme"));
        _changed.OnNext(Halyard::Core::Reactive::Unit{});
    }

private:
    std::atomic<DisplayTheme> _theme{DisplayTheme::Light};
    Halyard::Core::Reactive::Subject<Halyard::Core::Reactive::Unit> _changed;
};

// Records "PresentView(id|title|WxH|closable)", "Front(id)", "CloseView(id)",
// "UpdateAppearance(id|theme)"; keeps which identifiers are open.
class FakeNavigation : public Halyard::Streamer::Forms::IExternalNavigation {
public:
    // A second call for an open identifier logs Front and drops the page it was given; the first
    // page stays in Open. An empty identifier is never tracked, so such a view is presented anew
    // each time. The returned disposable does nothing: a view leaves Open through CloseView or
    // CloseAllViews.
    Halyard::Core::DisposablePtr PresentView(const std::string& viewId,
                                             std::shared_ptr<Halyard::Streamer::Forms::ContentPage> page,
                                             const std::string& title,
                                             std::optional<Halyard::Streamer::Forms::ViewSize> size,
                                             bool closable) override {
        if (!viewId.empty() && Open.count(viewId)) {
            Log->Add("Front(" + viewId + ")");
            return Halyard::Core::MakeDisposable([] {});
        }
        // Sizes are cut to whole numbers, so a width of 320 and a height of 160 read "320x160" in
        // the log.
        std::string s =
            size ? std::to_string(static_cast<int>(size->Width)) + "x" + std::to_string(static_cast<int>(size->Height))
                 : "default";
        Log->Add("PresentView(" + viewId + "|" + title + "|" + s + "|" + (closable ? "closable" : "fixed") + ")");
        if (!viewId.empty()) Open[viewId] = page;
        return Halyard::Core::MakeDisposable([] {});
    }
    // Closing an identifier that is not open is logged all the same and leaves Open as it was.
    void CloseView(const std::string& viewId) override {
        Log->Add("CloseView(" + viewId + ")");
        Open.erase(viewId);
    }
    void CloseAllViews() override {
        Log->Add("CloseAllViews");
        Open.clear();
    }
    // Logged whether or not the view is open, which lets tests see the theme being sent to windows
    // that were never presented.
    void UpdateAppearance(const std::string& viewId, DisplayTheme theme) override {
        Log->Add("UpdateAppearance(" + viewId + "|" + std::to_string(static_cast<int>(theme)) + ")");
    }
    // Holds shared ownership, so a presented page stays alive until its view is closed.
    std::map<std::string, std::shared_ptr<Halyard::Streamer::Forms::ContentPage>> Open;
    Halyard::Testing::Fakes::CallLogPtr Log = Halyard::Testing::Fakes::CallLog::Make();
};

class FakeUninstallHelper : public Halyard::Streamer::Common::Helpers::IUninstallHelper {
public:
    Halyard::Core::Reactive::Observable<Halyard::Streamer::Common::Enums::UninstallMessageType>
    UninstallRequestMessage() override {
        return Messages.AsObservable();
    }
    void RequestUninstall() override {
        Log->Add("RequestUninstall");
        Messages.OnNext(Halyard::Streamer::Common::Enums::UninstallMessageType::Requested);
    }
    // Unlike the request and the cancellation, confirming is recorded but sends no message to
    // subscribers.
    void ConfirmUninstall() override { Log->Add("ConfirmUninstall"); }
    void CancelUninstallRequest() override {
        Log->Add("CancelUninstallRequest");
        Messages.OnNext(Halyard::Streamer::Common::Enums::UninstallMessageType::Cancelled);
    }
    Halyard::Core::Reactive::Subject<Halyard::Streamer::Common::Enums::UninstallMessageType> Messages;
    Halyard::Testing::Fakes::CallLogPtr Log = Halyard::Testing::Fakes::CallLog::Make();
};

// Reports no update and hands back tasks that are already complete; a test plays the updater by
// pushing values into Messages.
class FakeUpdateHelper : public Halyard::Streamer::Common::Helpers::IUpdateHelper {
public:
    Halyard::Core::Reactive::Observable<Halyard::Streamer::Common::Enums::UpdateMessageType> UpdateMessage() override {
        return Messages.AsObservable();
    }
    bool IsUpdateAvailable() const override { return false; }
    Halyard::Core::Task<> CheckForUpdates() override { return Halyard::Core::Task<>::CompletedTask(); }
    Halyard::Core::Task<> ApplyUpdate() override { return Halyard::Core::Task<>::CompletedTask(); }
    Halyard::Core::Reactive::Subject<Halyard::Streamer::Common::Enums::UpdateMessageType> Messages;
};

class FakePermission : public Halyard::Streamer::Common::Helpers::IPermission {
public:
    FakePermission(std::string name, std::string description, bool acquired)
        : _name(std::move(name)), _description(std::move(description)), _acquired(acquired) {}
    std::string Name() const override { return _name; }
    std::string Description() const override { return _description; }
    bool IsAcquired() const override { return _acquired.load(); }
    // Counts the call even when it is set to fail, and delivers the failure through the task
    // instead of throwing. Success does not grant the permission: the test does that with
    // SetAcquired.
    Halyard::Core::Task<> ApplyForPermission() override {
        ++ApplyCalls;
        if (ApplyFails) return Halyard::Core::Task<>::FromException(std::runtime_error("request refused"));
        return Halyard::Core::Task<>::CompletedTask();
    }
    // Notifies on the calling thread, and also when the value has not changed. The store comes
    // first so that listeners read the new state.
    void SetAcquired(bool acquired) {
        _acquired = acquired;
        OnPropertyChanged(std::string("IsAcquired"));
    }
    std::atomic<int> ApplyCalls{0};
    std::atomic<bool> ApplyFails{false};

private:
    std::string _name;
    std::string _description;
    std::atomic<bool> _acquired;
};

// Polls its permissions on a pool thread every few milliseconds, like the platform's seeker; when
// all are acquired it notifies once and completes.
class FakePermissionSeeker : public Halyard::Streamer::Common::Helpers::IPermissionSeeker {
public:
    // Returns a copy, so callers can walk the list and query each permission without holding the
    // lock.
    std::vector<Halyard::Streamer::Common::Helpers::PermissionPtr> Permissions() const override {
        std::lock_guard lock(_mutex);
        return _permissions;
    }
    const Halyard::Core::Event<const Halyard::Streamer::Common::Helpers::PermissionPtr&, size_t>& PermissionAdded()
        const override {
        return _added;
    }
    void AddPermission(Halyard::Streamer::Common::Helpers::PermissionPtr permission) override {
        size_t index;
        {
            std::lock_guard lock(_mutex);
            _permissions.push_back(permission);
            index = _permissions.size() - 1;
        }
        // Raised after the lock is released: a handler that calls Permissions() would otherwise
        // deadlock on the non-recursive mutex. The index was taken under the lock, so the first
        // permission is announced with 0.
        _added.Raise(permission, index);
    }
    // Stops at the first missing permission; an empty list counts as authorised.
    bool CheckAuthorizedPermissions() override {
        ++CheckCalls;
        for (const auto& p : Permissions())
            if (!p->IsAcquired()) return false;
        return true;
    }
    // Each call starts a separate poll that captures this, so the seeker has to outlive it. A copy
    // of the task is kept so that Stop can wait for it.
    Halyard::Core::Task<> PollForAuthorizedPermissions() override {
        ++PollCalls;
        auto poll = Halyard::Core::Task<>::Run([this] {
            while (!_stop) {
                bool all = true;
                for (const auto& p : Permissions()) all = all && p->IsAcquired();
                if (all) {
                    // Raised on the pool thread, so a listener that touches the interface has to
                    // move to the main thread first.
                    OnPropertyChanged(std::string("Authorized"));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::lock_guard lock(_mutex);
        _polls.push_back(poll);
        return poll;
    }
    // Ends every poll and waits for it (before the seeker goes away).
    void Stop() {
        // The flag is never cleared, so a poll started after Stop ends at its first check.
        _stop = true;
        std::vector<Halyard::Core::Task<>> polls;
        {
            std::lock_guard lock(_mutex);
            // The tasks are moved out under the lock and waited for outside it. A running poll
            // takes the same mutex in Permissions(), so waiting with it held could block forever.
            polls.swap(_polls);
        }
        for (auto& poll : polls) poll.Wait();
    }
    std::atomic<int> CheckCalls{0};
    std::atomic<int> PollCalls{0};

private:
    // Guards both the permission list and the list of running polls; the counters and the stop
    // flag are atomic and do without it.
    mutable std::mutex _mutex;
    std::vector<Halyard::Streamer::Common::Helpers::PermissionPtr> _permissions;
    std::vector<Halyard::Core::Task<>> _polls;
    std::atomic<bool> _stop{false};
    Halyard::Core::Event<const Halyard::Streamer::Common::Helpers::PermissionPtr&, size_t> _added;
};

// Runs the Qt event loop until the condition holds (or the time is up); true when it held.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the event loop for a while (lets queued deliveries land).
void Pump(std::chrono::milliseconds duration = std::chrono::milliseconds(30));

// Reads a colour property by name, rounded so that it compares equal to the values ExpectedColor
// returns.
QColor ColorOf(QObject* element, const char* property);

// Shows the page's element tree in an off-screen window of that size, renders it and, when a
// name is given, saves the picture as screenshots/<name>.png in the build tree.
QImage Grab(Halyard::Streamer::Forms::ContentPage& page, int width, int height, const std::string& name = {});

// The most frequent colour of the picture's pixels inside the rectangle.
QColor DominantColor(const QImage& image, QRect area);

// AppServices filled with fakes for the pages, and the two App services.
struct PageServices {
    PageServices();
    ~PageServices();
    // These initialisers run before the constructor body, which publishes the same objects through
    // AppServices and App. A change made here is therefore what the page sees.
    std::shared_ptr<FakeAppearance> Appearance = std::make_shared<FakeAppearance>();
    std::shared_ptr<FakeNavigation> Navigation = std::make_shared<FakeNavigation>();
    std::shared_ptr<FakeUninstallHelper> Uninstall = std::make_shared<FakeUninstallHelper>();
    std::shared_ptr<FakeUpdateHelper> Update = std::make_shared<FakeUpdateHelper>();
    std::shared_ptr<FakePermissionSeeker> Seeker = std::make_shared<FakePermissionSeeker>();
    Halyard::Testing::Fakes::CallLogPtr SystemLog = Halyard::Testing::Fakes::CallLog::Make();
    // The same folder for every instance in the process, so a test has to reset the settings it
    // depends on.
    std::filesystem::path SettingsFolder;
};

}  // namespace FormsTests
