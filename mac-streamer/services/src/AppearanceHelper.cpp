#include <Halyard/Mac/Streamer/Helpers/AppearanceHelper.h>

#include <algorithm>
#include <cctype>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <Halyard/Platform/App/DesktopAppearance.h>

namespace Halyard::Mac::Streamer::Helpers {

using ::Halyard::Streamer::Common::Enums::DisplayTheme;

const std::string AppearanceHelper::DarkStyleText = "dark";

namespace {
class ThemeChangeFilter final : public QObject {
public:
    explicit ThemeChangeFilter(std::function<void()> changed) : _changed(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application object also sees events meant for other objects. Without the
        // test of the watched object, one theme change delivered to several objects would run the
        // callback several times.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ThemeChange) _changed();
        return false;
    }

private:
    std::function<void()> _changed;
};
}  // namespace

namespace {
std::optional<std::string> StyleText(const Platform::App::DesktopAppearance& desktop) {
    using Scheme = Platform::App::DesktopAppearance::Scheme;
    auto answer = desktop.Read();
    if (!answer) return std::nullopt;
    switch (answer->Value) {
        case Scheme::PreferDark: return "prefer-dark";
        case Scheme::PreferLight: return "prefer-light";
        case Scheme::NoPreference: break;
    }
    return "default";
}
}  // namespace

AppearanceHelper::AppearanceHelper() : AppearanceHelper(std::make_shared<Platform::App::DesktopAppearance>()) {}

AppearanceHelper::AppearanceHelper(std::shared_ptr<Platform::App::DesktopAppearance> desktop)
    : _desktop(std::move(desktop)), _theme(DisplayTheme::Light) {
    if (!_desktop) _desktop = std::make_shared<Platform::App::DesktopAppearance>();
    _styleSource = [desktop = _desktop.get()] { return StyleText(*desktop); };
    _portalTells = [desktop = _desktop.get()] {
        auto answer = desktop->Read();
        return answer && answer->Source == "portal";
    };
    _desktop->Changed = [this](Platform::App::DesktopAppearance::Scheme) { HandleAppearanceChange(); };
    Init();
}

AppearanceHelper::AppearanceHelper(std::function<std::optional<std::string>()> styleSource)
    : _styleSource(styleSource ? std::move(styleSource) : [] { return std::optional<std::string>(); }),
      _theme(DisplayTheme::Light) {
    Init();
}

void AppearanceHelper::Init() {
    _theme = GetDisplayTheme();
    if (auto* app = QCoreApplication::instance()) {
        // Where the portal answers, its signal tells every switch and Qt's own event for the same
        // switch would publish it twice; Qt's event is the notification only on other desktops.
        _filter = new ThemeChangeFilter([this] {
            if (!_portalTells || !_portalTells()) HandleAppearanceChange();
        });
        _filter->moveToThread(app->thread());
        app->installEventFilter(_filter);
    }
}

AppearanceHelper::~AppearanceHelper() {
    Dispose(true);
    if (_desktop) _desktop->Changed = nullptr;
    // The notification stays registered while the helper lives; it goes with it.
    if (_filter) {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(_filter);
        delete _filter;
    }
}

void AppearanceHelper::Dispose(bool disposing) {
    if (disposing) _appearanceChanged.Dispose();
}

Core::Reactive::Observable<Core::Reactive::Unit> AppearanceHelper::AppearanceChanged() {
    return _appearanceChanged.AsObservable();
}

DisplayTheme AppearanceHelper::GetDisplayTheme() const {
    auto style = _styleSource();
    if (!style) return DisplayTheme::Light;
    auto lower = *style;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(DarkStyleText) != std::string::npos ? DisplayTheme::Dark : DisplayTheme::Light;
}

void AppearanceHelper::HandleAppearanceChange() {
    auto theme = GetDisplayTheme();
    // The exchange yields the previous theme, so the property change is raised only on a real
    // switch. The notification below goes out on every call.
    if (_theme.exchange(theme) != theme) OnPropertyChanged("ActiveDisplayTheme");
    _appearanceChanged.OnNext(Core::Reactive::Unit{});
}

}  // namespace Halyard::Mac::Streamer::Helpers
