/*
 * Shows a modal alert by building a QML window from embedded source, copying the alert's texts and
 * buttons into it and running a nested event loop until the window closes. The window keeps the
 * answer in its response property, which RunModal reads after the loop. The shown hook is shared
 * by all alerts and guarded by a mutex.
 */
#include <Halyard/Platform/App/Alert.h>

#include <mutex>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariant>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Platform::App {
namespace {

std::mutex hookMutex;
std::function<void(QQuickWindow*)> shownHook;

// A button sets response before closing, since closing emits finished; the second button gives
// 1000 + 1 = 1001. Closing the window any other way leaves 0. The literal 1000 has to match
// FirstButtonReturn.
const char* const AlertQml = R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
Window {
    id: alert
    property var buttonTitles: []
    property string messageText
    property string informativeText
    property int alertStyle: 0
    property int response: 0
    signal finished()
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    width: 420; height: 160
    color: "white"
    ColumnLayout {
        anchors.fill: parent; anchors.margins: 16
        Text { objectName: "alertMessage"; text: alert.messageText; font.bold: true; wrapMode: Text.Wrap; Layout.fillWidth: true }
        Text { objectName: "alertInformative"; text: alert.informativeText; wrapMode: Text.Wrap; Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Repeater {
                model: alert.buttonTitles.length > 0 ? alert.buttonTitles : ["OK"]
                Button { objectName: "alertButton" + index; text: modelData; onClicked: { alert.response = 1000 + index; alert.close() } }
            }
        }
    }
    onClosing: alert.finished()
}
)";

}  // namespace

void Alert::SetShownHook(std::function<void(QQuickWindow*)> hook) {
    std::lock_guard lock(hookMutex);
    shownHook = std::move(hook);
}

long Alert::RunModal() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw Core::InvalidOperationException("An alert needs the Qt application");
    // Declared before the component and the window so that it is destroyed after both.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(AlertQml, QUrl("alert.qml"));
    std::unique_ptr<QObject> created(component.create());
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    // Also catches a failed create(), as casting a null object gives null.
    if (!window)
        throw Core::InvalidOperationException("Cannot build the alert: " + component.errorString().toStdString());
    QStringList titles;
    for (auto& b : _buttons) titles << QString::fromStdString(b);
    window->setProperty("buttonTitles", titles);
    window->setProperty("messageText", QString::fromStdString(MessageText));
    window->setProperty("informativeText", QString::fromStdString(InformativeText));
    window->setProperty("alertStyle", static_cast<int>(Style));
    window->setTitle(QString::fromStdString(MessageText));

    QEventLoop loop;
    // Connected before the hook runs, and queued: a hook may press a button at once, and a direct
    // quit() before exec() would be lost, leaving the loop waiting forever.
    QObject::connect(window, SIGNAL(finished()), &loop, SLOT(quit()), Qt::QueuedConnection);
    window->show();
    std::function<void(QQuickWindow*)> hook;
    {
        // Copied so that the hook runs without the lock and may itself call SetShownHook.
        std::lock_guard lock(hookMutex);
        hook = shownHook;
    }
    if (hook) hook(window);
    loop.exec();
    window->hide();
    return window->property("response").toInt();
}

}  // namespace Halyard::Platform::App
