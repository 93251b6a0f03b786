#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/Unit.h>
#include <Halyard/Streamer/Common/Helpers/IAppearanceHelper.h>

class QObject;

namespace Halyard::Platform::App {
class DesktopAppearance;
}

namespace Halyard::Mac::Streamer::Helpers {

// Light or dark, as the desktop prefers (the Settings portal, else GNOME's setting, else light).
// The change notification is the portal's change signal where a portal answers, else Qt's
// ThemeChange event on the application; both arrive on the main thread.
class AppearanceHelper : public ::Halyard::Streamer::Common::Helpers::IAppearanceHelper, public Core::IDisposable {
public:
    // A style text containing it (ignoring case) is the dark appearance.
    static const std::string DarkStyleText;

    // The desktop of the session bus.
    AppearanceHelper();
    // The desktop of a bus of the caller's (tests).
    explicit AppearanceHelper(std::shared_ptr<Platform::App::DesktopAppearance> desktop);
    // styleSource reads a style text; null or nullopt means light.
    explicit AppearanceHelper(std::function<std::optional<std::string>()> styleSource);
    ~AppearanceHelper() override;

    Core::Reactive::Observable<Core::Reactive::Unit> AppearanceChanged() override;
    ::Halyard::Streamer::Common::Enums::DisplayTheme ActiveDisplayTheme() const override { return _theme.load(); }
    ::Halyard::Streamer::Common::Enums::DisplayTheme GetDisplayTheme() const;
    // What the change notification runs.
    void HandleAppearanceChange();
    void Dispose() override { Dispose(true); }

protected:
    virtual void Dispose(bool disposing);

private:
    void Init();

    std::shared_ptr<Platform::App::DesktopAppearance> _desktop;
    std::function<std::optional<std::string>()> _styleSource;
    // Whether the theme comes from the portal, whose signal then is the notification.
    std::function<bool()> _portalTells;
    Core::Reactive::Subject<Core::Reactive::Unit> _appearanceChanged;
    std::atomic<::Halyard::Streamer::Common::Enums::DisplayTheme> _theme;
    QObject* _filter = nullptr;
};

}  // namespace Halyard::Mac::Streamer::Helpers
