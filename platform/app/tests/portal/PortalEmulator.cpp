// A desktop's Settings portal, as much of it as the appearance needs: on the session bus named by
// DBUS_SESSION_BUS_ADDRESS it owns org.freedesktop.portal.Desktop and answers Read and ReadOne for
// org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light; the first argument,
// default 0). Tests change the value with org.halyard.PortalEmulator.SetColorScheme(u) on the same
// object, which publishes it with SettingChanged as a desktop does. Prints "ready" once the name is
// owned; runs until it is killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <iostream>
#include <string>

namespace {

constexpr const char* Path = "/org/freedesktop/portal/desktop";
constexpr const char* Interface = "org.freedesktop.portal.Settings";
constexpr const char* Namespace = "org.freedesktop.appearance";
constexpr const char* Key = "color-scheme";

class SettingsPortal final : public QDBusVirtualObject {
public:
    uint Scheme = 0;
    bool WithReadOne = true;

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.Settings\">"
            "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"v\" direction=\"out\"/></method>"
            "<method name=\"ReadOne\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"v\" direction=\"out\"/></method>"
            "<signal name=\"SettingChanged\"><arg type=\"s\"/><arg type=\"s\"/><arg type=\"v\"/></signal>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == "org.halyard.PortalEmulator" && message.member() == "SetColorScheme" &&
            message.arguments().size() == 1) {
            Scheme = message.arguments()[0].toUInt();
            auto signal = QDBusMessage::createSignal(Path, Interface, "SettingChanged");
            signal << QString(Namespace) << QString(Key) << QVariant::fromValue(QDBusVariant(Scheme));
            connection.send(signal);
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != Interface) return false;
        const auto args = message.arguments();
        const bool known = args.size() == 2 && args[0].toString() == Namespace && args[1].toString() == Key;
        if (message.member() == "ReadOne" && WithReadOne) {
            if (!known) return Fail(message, connection);
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(Scheme))));
            return true;
        }
        if (message.member() == "Read") {
            if (!known) return Fail(message, connection);
            // The older method wraps the value twice.
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(Scheme))))));
            return true;
        }
        connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "No such method"));
        return true;
    }

private:
    static bool Fail(const QDBusMessage& message, const QDBusConnection& connection) {
        connection.send(
            message.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SettingsPortal portal;
    // "--read-only" plays a portal that predates ReadOne.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--read-only") portal.WithReadOne = false;
        else portal.Scheme = static_cast<uint>(std::stoul(argument));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerVirtualObject(Path, &portal) ||
        !bus.registerService("org.freedesktop.portal.Desktop")) {
        std::cerr << "portal emulator: cannot serve on the bus: " << bus.lastError().message().toStdString() << "\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    return app.exec();
}
