#include <Halyard/Mac/Streamer/Helpers/MacNavigation.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include <QEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>

#include <functional>

#include <Halyard/Mac/Streamer/Helpers/WindowAppearance.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Forms/ContentPage.h>

namespace Halyard::Mac::Streamer::Helpers {

using ::Halyard::Streamer::Common::AppServices;
using ::Halyard::Streamer::Common::Enums::DisplayTheme;
using ::Halyard::Streamer::Forms::ContentPage;
using ::Halyard::Streamer::Forms::ViewSize;

namespace {

bool IsBlank(const std::string& s) {
    // An empty text counts as blank too, because all_of is true for an empty range.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

Qt::WindowFlags StyleFor(bool closable) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint;
    if (closable) flags |= Qt::WindowCloseButtonHint;
    return flags;
}

// The will-close notification of a window: runs its actions when the window receives its close event.
class CloseWatcher final : public QObject {
public:
    explicit CloseWatcher(QObject* parent) : QObject(parent) {}
    std::function<void()> WillClose;   // removable through the handle
    std::function<void()> AfterClose;  // always
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // Copies: the handler may clear itself while it runs.
            auto willClose = WillClose;
            auto afterClose = AfterClose;
            // WillClose runs first, while the window still carries its id and can be looked up in
            // the registry; AfterClose then schedules the deletion.
            if (willClose) willClose();
            if (afterClose) afterClose();
        }
        // False lets the window handle the close event itself.
        return false;
    }
};

}  // namespace

MacNavigation::~MacNavigation() {
    // The watchers hold a raw pointer to this object. Disposing a handle clears WillClose, so a
    // registered window that closes later does not call into a destroyed object.
    for (auto& [id, entry] : _registry)
        if (entry.Handle) entry.Handle->Dispose();
}

void MacNavigation::ApplyAppearance(QQuickWindow* window) {
    auto appearance = AppServices::Appearance;
    bool dark = appearance && appearance->ActiveDisplayTheme() == DisplayTheme::Dark;
    WindowAppearance::Apply(window, dark);
}

void MacNavigation::ShowExistingWindow(QQuickWindow* window, const std::string& title, bool closable) {
    window->setTitle(QString::fromStdString(title));
    window->setFlags(StyleFor(closable));
    window->show();
    window->raise();
    window->requestActivate();
}

QPoint MacNavigation::FrameOrigin(const ContentPage* page, QSize size) {
    // The page's anchors are the window's frame origin in screen coordinates that count upwards
    // from the main screen's bottom-left corner, so an unchanged page (anchors 0.5, 0.5) opens its
    // window in that corner.
    double anchorX = DefaultAnchor, anchorY = DefaultAnchor;
    if (page && page->Root()) {
        QVariant x = page->Root()->property(AnchorXProperty), y = page->Root()->property(AnchorYProperty);
        if (x.canConvert<double>() && std::isfinite(x.toDouble())) anchorX = x.toDouble();
        if (y.canConvert<double>() && std::isfinite(y.toDouble())) anchorY = y.toDouble();
    }
    QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 0, 0);
    auto clampToInt = [](double v) { return static_cast<int>(std::clamp(std::floor(v), -1e6, 1e6)); };
    return QPoint(screen.left() + clampToInt(anchorX),
                  screen.top() + screen.height() - size.height() - clampToInt(anchorY));
}

Core::DisposablePtr MacNavigation::PresentView(const std::string& viewId, std::shared_ptr<ContentPage> page,
                                               const std::string& title, std::optional<ViewSize> size, bool closable) {
    if (auto it = _registry.find(viewId); it != _registry.end() && it->second.Window) {
        ShowExistingWindow(it->second.Window, title, closable);
        return it->second.Handle;
    }
    double width = size ? size->Width : DefaultWidth;
    double height = size ? size->Height : DefaultHeight;
    auto handle = std::make_shared<Core::CompositeDisposable>();

    auto* window = new QQuickWindow();
    QPointer<QQuickWindow> guarded(window);
    window->setFlags(StyleFor(closable));
    window->setTitle(QString::fromStdString(title));
    window->setProperty(ViewIdProperty, QString::fromStdString(viewId));
    QSize fixed(static_cast<int>(width), static_cast<int>(height));
    window->resize(fixed);
    window->setMinimumSize(fixed);  // never resizable
    window->setMaximumSize(fixed);
    window->setPosition(FrameOrigin(page.get(), fixed));

    // The window goes once it is closed; the page's element is handed back to the page first.
    QPointer<QQuickItem> root(page ? page->Root() : nullptr);
    auto* watcher = new CloseWatcher(window);
    QPointer<CloseWatcher> guardedWatcher(watcher);
    watcher->AfterClose = [guarded, root] {
        if (root) root->setParentItem(nullptr);
        if (guarded) guarded->deleteLater();
    };
    watcher->WillClose = [this, guarded] {
        if (guarded) RemoveClosed(guarded);
    };
    window->installEventFilter(watcher);
    handle->Add(Core::MakeDisposable([guardedWatcher] {
        if (guardedWatcher) guardedWatcher->WillClose = nullptr;
    }));
    // The page lives as long as its window's handle.
    handle->Add(Core::MakeDisposable([page] {}));

    if (root) {
        root->setParentItem(window->contentItem());
        root->setSize(QSizeF(width, height));
    }
    ApplyAppearance(window);
    window->show();
    window->raise();
    window->requestActivate();

    if (!IsBlank(viewId)) _registry[viewId] = Entry{guarded, handle};
    return handle;
}

void MacNavigation::RemoveClosed(QQuickWindow* sender) {
    auto id = sender->property(ViewIdProperty).toString().toStdString();
    auto it = _registry.find(id);
    // The entry must belong to this very window. A window that was never registered, or whose id
    // now stands for another window, leaves the registry alone.
    if (it == _registry.end() || it->second.Window != sender) return;
    // The copy keeps the handle alive past the erase. Disposing it clears WillClose, the very
    // function that is running when the call comes from the watcher.
    auto handle = it->second.Handle;
    _registry.erase(it);
    handle->Dispose();
}

void MacNavigation::CloseView(const std::string& viewId) {
    auto it = _registry.find(viewId);
    if (it == _registry.end()) return;
    auto window = it->second.Window;
    // Closing may run RemoveClosed, which erases the entry and invalidates the iterator. That is
    // why the window was copied out before and the id is looked up again afterwards.
    if (window) window->close();
    // Closing removes the entry through the will-close handler; make sure even when the
    // platform delivers no close event.
    it = _registry.find(viewId);
    if (it != _registry.end()) {
        auto handle = it->second.Handle;
        _registry.erase(it);
        handle->Dispose();
    }
    // The watcher may have asked for deletion already; Qt accepts a repeated deleteLater.
    if (window) window->deleteLater();
}

void MacNavigation::CloseAllViews() {
    // The ids are copied first because CloseView erases entries, which would break a loop running
    // over the registry itself.
    std::vector<std::string> ids;
    for (auto& [id, entry] : _registry) ids.push_back(id);
    for (auto& id : ids) CloseView(id);
    _registry.clear();
}

void MacNavigation::UpdateAppearance(const std::string& viewId, DisplayTheme) {
    auto it = _registry.find(viewId);
    if (it != _registry.end() && it->second.Window) ApplyAppearance(it->second.Window);
}

QQuickWindow* MacNavigation::WindowFor(const std::string& viewId) const {
    auto it = _registry.find(viewId);
    // Null means either an unknown id or a window that Qt has already destroyed.
    return it == _registry.end() ? nullptr : it->second.Window.data();
}

}  // namespace Halyard::Mac::Streamer::Helpers
