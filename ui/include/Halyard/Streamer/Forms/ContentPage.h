#pragma once
// Base of every page controller: loads the page's QML element tree, finds its named elements and
// owns the bindings and click subscriptions made in the controller's constructor.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/Unit.h>
#include <Halyard/Streamer/Forms/Enums/ThemeItem.h>

class QQmlEngine;

namespace Halyard::Streamer::Forms {

class ContentPage : public QObject {
public:
    ~ContentPage() override;

    // The page's root element; the navigation reparents it into a window.
    QQuickItem* Root() const { return _root; }
    // The element with that objectName (the root itself included); InvalidOperationException when
    // the markup lacks it.
    QObject* Find(const std::string& objectName) const;
    template <class T>
    T* FindAs(const std::string& objectName) const {
        return qobject_cast<T*>(Find(objectName));
    }

    // The engine that every page is created in (made on first use, on the main thread).
    static QQmlEngine& Engine();
    // The warnings the engine reported since the last call (markup, bindings, layouts of every
    // page), oldest first. Each is logged as well when it arrives.
    static std::vector<std::string> TakeWarnings();

protected:
    // Loads qrc:/Halyard/Forms/<qmlFile>.
    explicit ContentPage(const std::string& qmlFile);

    // One-way: the element's colour property follows the appearance through the theme helper,
    // delivered on the main-thread scheduler.
    void BindTheme(QObject* target, const char* property, Enums::ThemeItem role);
    // Each emission of the signal (by signature, e.g. "clicked()") as one value of a stream.
    Core::Reactive::Observable<Core::Reactive::Unit> Signal(QObject* sender, const char* signature);
    // Calls the action on every emission of the signal; lives as long as the page.
    void Connect(QObject* sender, const char* signature, std::function<void()> action);
    // Keeps a subscription until the page goes.
    void Keep(Core::DisposablePtr subscription);
    // Sets a property of an element on the main thread, later when called elsewhere; dropped
    // when the element has gone by then.
    static void SetLater(QObject* target, const char* property, QVariant value);

    QQuickItem* _root = nullptr;

private:
    std::shared_ptr<Core::CompositeDisposable> _subscriptions = std::make_shared<Core::CompositeDisposable>();
};

}  // namespace Halyard::Streamer::Forms
