/*
 * Reads the desktop's colour scheme with a blocking portal call, falling back to the gsettings
 * program, and passes on the portal's change signals. Read tries the two sources in that order on
 * each call and caches nothing. Signals reach the nested Receiver, which filters them and calls
 * the owner's Changed. Replies and signals share the same unwrapping and number mapping, so both
 * give the same scheme for the same value.
 */
#include <Halyard/Platform/App/DesktopAppearance.h>

#include <algorithm>
#include <cctype>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>

#include <spdlog/spdlog.h>

#include <Halyard/Core/Process.h>
#include <Halyard/Platform/App/PlatformPrograms.h>

namespace Halyard::Platform::App {

namespace {

// The portal wraps its value in one variant (ReadOne) or two (the older Read).
std::optional<uint32_t> UnwrapNumber(QVariant value) {
    // Each pass removes one variant layer, so a reply holding variant(variant(1)) ends as 1. The
    // bound stops the loop on deeper nesting, which then fails the number check below.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        // Qt can hand over a nested value still marshalled; only a variant inside it can lead to a
        // number here.
        if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType) return std::nullopt;
            value = qdbus_cast<QDBusVariant>(argument).variant();
            continue;
        }
        break;
    }
    bool ok = false;
    const uint value32 = value.toUInt(&ok);
    // toUInt also parses text, so a string such as "1" has to be refused explicitly.
    if (!ok || value.metaType().id() == QMetaType::QString) return std::nullopt;
    return value32;
}

}  // namespace

// Q_OBJECT in a source file needs the .moc include at the end. The owner holds this object through
// a unique_ptr, so the reference to it stays valid.
class DesktopAppearance::Receiver final : public QObject {
    Q_OBJECT
public:
    explicit Receiver(DesktopAppearance& owner) : _owner(owner) {}

public Q_SLOTS:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
        // The portal sends this signal for other settings too.
        if (ns != AppearanceNamespace || key != ColorSchemeKey) return;
        auto number = UnwrapNumber(QVariant::fromValue(value));
        // An unreadable value is reported as no preference, as ReadPortal does, rather than
        // dropped.
        auto scheme = number ? FromPortalValue(*number) : Scheme::NoPreference;
        if (_owner.Changed) _owner.Changed(scheme);
    }

private:
    DesktopAppearance& _owner;
};

// A failed subscription is only logged: Read still works, but Changed is never called.
DesktopAppearance::DesktopAppearance(QDBusConnection bus, std::chrono::milliseconds timeout)
    : _bus(std::move(bus)), _timeout(timeout), _receiver(std::make_unique<Receiver>(*this)) {
    // The slot's argument type is looked up by name, which needs it registered first.
    qRegisterMetaType<QDBusVariant>();
    // By the portal's well-known name: the bus connection follows it to whichever process owns it.
    if (_bus.isConnected() && !_bus.connect(PortalService, PortalPath, PortalInterface, "SettingChanged",
                                            _receiver.get(), SLOT(SettingChanged(QString, QString, QDBusVariant))))
        spdlog::warn("The desktop's appearance changes cannot be followed: {}",
                     _bus.lastError().message().toStdString());
}

DesktopAppearance::~DesktopAppearance() {
    if (_bus.isConnected())
        _bus.disconnect(PortalService, PortalPath, PortalInterface, "SettingChanged", _receiver.get(),
                        SLOT(SettingChanged(QString, QString, QDBusVariant)));
}

DesktopAppearance::Scheme DesktopAppearance::FromPortalValue(uint32_t value) {
    switch (value) {
        case 1: return Scheme::PreferDark;
        case 2: return Scheme::PreferLight;
        default: return Scheme::NoPreference;
    }
}

// Turns "'prefer-dark'\n" into prefer-dark before comparing. Unknown text gives nullopt, unlike an
// unknown portal number, which means no preference. The lambda takes unsigned char because isspace
// is undefined for negative values.
std::optional<DesktopAppearance::Scheme> DesktopAppearance::FromGSettingsText(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) || c == '\''; }),
               text.end());
    if (text == "prefer-dark") return Scheme::PreferDark;
    if (text == "prefer-light") return Scheme::PreferLight;
    if (text == "default") return Scheme::NoPreference;
    return std::nullopt;
}

// nullopt means the portal gave no answer; an answer that holds no usable number is still an
// answer, NoPreference.
std::optional<DesktopAppearance::Scheme> DesktopAppearance::ReadPortal() const {
    if (!_bus.isConnected()) return std::nullopt;
    // ReadOne answers with the value itself; portals older than it only have Read.
    for (const char* method : {"ReadOne", "Read"}) {
        auto call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface, method);
        call << QString(AppearanceNamespace) << QString(ColorSchemeKey);
        // Blocks the calling thread for up to the timeout per method tried, so about 4 seconds at
        // worst with the default of 2000 ms.
        QDBusMessage reply = _bus.call(call, QDBus::Block, static_cast<int>(_timeout.count()));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            auto number = UnwrapNumber(reply.arguments().first());
            return number ? FromPortalValue(*number) : Scheme::NoPreference;
        }
        // Only a portal without the newer method is asked again.
        if (reply.errorName() != "org.freedesktop.DBus.Error.UnknownMethod") return std::nullopt;
    }
    return std::nullopt;
}

// Every failure, from a program that cannot be started to unknown text, ends as nullopt, so Read
// never sees an exception from here.
std::optional<DesktopAppearance::Scheme> DesktopAppearance::ReadGSettings() {
    try {
        Core::ProcessStartInfo info;
        info.FileName = PlatformPrograms::Current().GSettingsProgram;
        info.Arguments = {"get", "org.gnome.desktop.interface", "color-scheme"};
        auto result = Core::Process::Run(std::move(info), std::chrono::milliseconds(3000));
        if (result.ExitCode != 0) return std::nullopt;  // no such schema or key on this desktop
        return FromGSettingsText(result.Output);
    } catch (const std::exception& e) {
        spdlog::debug("GSettings gave no colour scheme: {}", e.what());
        return std::nullopt;
    }
}

std::optional<DesktopAppearance::Answer> DesktopAppearance::Read() const {
    // Tests whether there is an answer, not its value: a portal that says 0 yields NoPreference
    // and GSettings is not asked.
    if (auto scheme = ReadPortal()) return Answer{*scheme, "portal"};
    if (auto scheme = ReadGSettings()) return Answer{*scheme, "gsettings"};
    return std::nullopt;
}

}  // namespace Halyard::Platform::App

#include "DesktopAppearance.moc"
