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

namespace Halyard::Mac::Streamer::Helpers {

// Light or dark, from the interface-style setting in the application defaults; the platform's
// theme-change event (Qt's ThemeChange on the application) is the change notification.
class AppearanceHelper : public ::Halyard::Streamer::Common::Helpers::IAppearanceHelper, public Core::IDisposable {
public:
    static const std::string InterfaceStyleKey;
    static const std::string DarkStyleText;

    // styleSource reads the interface-style setting; null: the standard application defaults.
    explicit AppearanceHelper(std::function<std::optional<std::string>()> styleSource = nullptr);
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
    std::function<std::optional<std::string>()> _styleSource;
    Core::Reactive::Subject<Core::Reactive::Unit> _appearanceChanged;
    std::atomic<::Halyard::Streamer::Common::Enums::DisplayTheme> _theme;
    QObject* _filter = nullptr;
};

}  // namespace Halyard::Mac::Streamer::Helpers
