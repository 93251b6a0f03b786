#include <Halyard/Streamer/Forms/ContentPage.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>

#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Reactive/ObserveProperty.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/Controls/ToolTipEffect.h>
#include <Halyard/Streamer/Forms/Controls/WrapLayout.h>
#include <Halyard/Streamer/Forms/Platform/ElementRenderer.h>
#include <Halyard/Streamer/Forms/QtMainThreadScheduler.h>

#include "SignalRelay.h"

namespace Halyard::Streamer::Forms {

using Common::AppServices;
using Common::Enums::DisplayTheme;

void SignalRelay::Attach(QObject* sender, const char* signature) {
    // Normalising drops extra white space, so "clicked( )" is found as "clicked()"; an unknown
    // signal throws here instead of leaving a dead connection.
    const QByteArray normalized = QMetaObject::normalizedSignature(signature);
    const int signalIndex = sender->metaObject()->indexOfSignal(normalized.constData());
    if (signalIndex < 0)
        throw Core::InvalidOperationException(std::string("No signal ") + signature + " on " +
                                              sender->objectName().toStdString());
    // Fire takes no arguments, and Qt lets a slot take fewer than the signal sends, so signals
    // with parameters can be relayed too; their values are dropped.
    const int slotIndex = metaObject()->indexOfSlot("Fire()");
    QObject::connect(sender, sender->metaObject()->method(signalIndex), this, metaObject()->method(slotIndex));
}

void SignalRelay::Fire() {
    // A signal handler must not unwind into Qt.
    try {
        if (_action) _action();
    } catch (...) {
        Core::Reactive::ReportUnhandledError(std::current_exception());
    }
}

namespace {
std::mutex& WarningsMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& PendingWarnings() {
    static std::vector<std::string> w;
    return w;
}
}  // namespace

std::vector<std::string> ContentPage::TakeWarnings() {
    std::lock_guard lock(WarningsMutex());
    return std::exchange(PendingWarnings(), {});
}

QQmlEngine& ContentPage::Engine() {
    static QQmlEngine* engine = [] {
        if (!QGuiApplication::instance())
            throw Core::InvalidOperationException("The Qt application does not exist yet");
        qmlRegisterType<Controls::WrapLayout>("Halyard.Forms.Controls", 1, 0, "WrapLayout");
        qmlRegisterUncreatableType<Controls::ToolTipEffect>("Halyard.Forms.Controls", 1, 0, "ToolTipEffect",
                                                            "ToolTipEffect only carries an attached property");
        auto* e = new QQmlEngine(QGuiApplication::instance());
        // Logged here instead of printed.
        e->setOutputWarningsToStandardError(false);
        QObject::connect(e, &QQmlEngine::warnings, e, [](const QList<QQmlError>& warnings) {
            for (const auto& warning : warnings) {
                auto text = warning.toString().toStdString();
                spdlog::warn("QML: {}", text);
                std::lock_guard lock(WarningsMutex());
                PendingWarnings().push_back(std::move(text));
            }
        });
        return e;
    }();
    return *engine;
}

ContentPage::ContentPage(const std::string& qmlFile) {
    auto& engine = Engine();
    QQmlComponent component(&engine, QUrl(QString::fromStdString("qrc:/Halyard/Forms/qml/" + qmlFile)));
    QObject* created = component.create();
    if (!created)
        throw Core::InvalidOperationException("Cannot load " + qmlFile + ": " + component.errorString().toStdString());
    _root = qobject_cast<QQuickItem*>(created);
    if (!_root) {
        delete created;
        throw Core::InvalidOperationException(qmlFile + " has no item at its root");
    }
    QQmlEngine::setObjectOwnership(_root, QQmlEngine::CppOwnership);
    Platform::ElementRenderers::Apply(_root);
}

ContentPage::~ContentPage() {
    // Ends theme deliveries and the other kept subscriptions before their elements are deleted.
    _subscriptions->Dispose();
    delete _root;
}

QObject* ContentPage::Find(const std::string& objectName) const {
    const QString name = QString::fromStdString(objectName);
    // findChild searches below the root, not the root itself. It follows QObject parents, so an
    // item with just a visual parent isn't found.
    if (_root->objectName() == name) return _root;
    if (auto* found = _root->findChild<QObject*>(name)) return found;
    throw Core::InvalidOperationException("The page has no element " + objectName);
}

void ContentPage::Keep(Core::DisposablePtr subscription) { _subscriptions->Add(std::move(subscription)); }

void ContentPage::BindTheme(QObject* target, const char* property, Enums::ThemeItem role) {
    auto appearance = AppServices::Appearance;
    if (!appearance) throw Core::InvalidOperationException("AppServices::Appearance is not set");
    QPointer<QObject> element(target);
    std::string name(property);
    auto theme = Core::Reactive::ObserveProperty<DisplayTheme>(
        *appearance, "ActiveDisplayTheme", [appearance] { return appearance->ActiveDisplayTheme(); });
    Keep(theme.ObserveOn(AppServices::MainThreadScheduler).Subscribe([element, name, role](const DisplayTheme& value) {
        if (!element || !App::ThemeHelper) return;
        element->setProperty(name.c_str(), App::ThemeHelper->ColorForItem(role, value));
    }));
}

Core::Reactive::Observable<Core::Reactive::Unit> ContentPage::Signal(QObject* sender, const char* signature) {
    auto subject = std::make_shared<Core::Reactive::Subject<Core::Reactive::Unit>>();
    // Connected at this call, not at subscription, and shared: two subscribers to the stream still
    // use one relay.
    auto* relay = new SignalRelay(this, [subject] { subject->OnNext(Core::Reactive::Unit{}); });
    relay->Attach(sender, signature);
    // The relay (a child of the page) keeps the subject alive; the stream holds it too.
    return Core::Reactive::Observable<Core::Reactive::Unit>(
        [subject](const Core::Reactive::ObserverPtr<Core::Reactive::Unit>& observer) {
            return subject->AsObservable().SubscribeRaw(observer);
        });
}

void ContentPage::Connect(QObject* sender, const char* signature, std::function<void()> action) {
    auto* relay = new SignalRelay(this, std::move(action));
    relay->Attach(sender, signature);
}

void ContentPage::SetLater(QObject* target, const char* property, QVariant value) {
    QPointer<QObject> element(target);
    std::string name(property);
    QtMainThreadScheduler::RunOnMainThread([element, name, value] {
        if (element) element->setProperty(name.c_str(), value);
    });
}

}  // namespace Halyard::Streamer::Forms
