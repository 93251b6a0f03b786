#pragma once
// The desktop's light or dark preference. Asked of the freedesktop Settings portal on the session
// bus (namespace org.freedesktop.appearance, key color-scheme), whose SettingChanged signal tells of
// every change; where no portal answers, GNOME's org.gnome.desktop.interface color-scheme through
// GSettings; otherwise there is no answer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>

namespace Halyard::Platform::App {

class DesktopAppearance final {
public:
    enum class Scheme { NoPreference, PreferDark, PreferLight };
    struct Answer {
        Scheme Value = Scheme::NoPreference;
        // "portal" or "gsettings".
        std::string Source;
    };

    static constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* PortalInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* AppearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* ColorSchemeKey = "color-scheme";

    // Follows the portal on that bus; changes are reported on the thread that makes the object
    // (the main thread), through Changed.
    explicit DesktopAppearance(QDBusConnection bus = QDBusConnection::sessionBus(),
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

    // Asks now; nullopt when neither the portal nor GSettings answers.
    std::optional<Answer> Read() const;
    // Called with the new value whenever the portal signals a change of the colour scheme.
    std::function<void(Scheme)> Changed;

    // The portal's number (0 no preference, 1 dark, 2 light); other numbers mean no preference.
    static Scheme FromPortalValue(uint32_t value);
    // GSettings' text as `gsettings get` prints it ('default', 'prefer-dark', 'prefer-light').
    static std::optional<Scheme> FromGSettingsText(std::string text);

private:
    std::optional<Scheme> ReadPortal() const;
    static std::optional<Scheme> ReadGSettings();

    QDBusConnection _bus;
    std::chrono::milliseconds _timeout;
    class Receiver;
    std::unique_ptr<Receiver> _receiver;
};

}  // namespace Halyard::Platform::App
