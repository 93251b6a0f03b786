#pragma once
#include <map>
#include <memory>
#include <string>

#include <QPointer>
#include <QQuickWindow>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Streamer/Forms/IExternalNavigation.h>

namespace Halyard::Mac::Streamer::Helpers {

// Extra windows keyed by view identifier; main thread only, so the registry has no lock.
class MacNavigation final : public ::Halyard::Streamer::Forms::IExternalNavigation {
public:
    static constexpr double DefaultWidth = 532;
    static constexpr double DefaultHeight = 360;
    // The window property that carries the view identifier.
    static constexpr const char* ViewIdProperty = "halyardViewId";
    // A page's anchors: properties of its root element, 0.5 when the page sets none.
    static constexpr const char* AnchorXProperty = "anchorX";
    static constexpr const char* AnchorYProperty = "anchorY";
    static constexpr double DefaultAnchor = 0.5;
    // Where the window of a page of that content size opens (its top-left corner on screen).
    static QPoint FrameOrigin(const ::Halyard::Streamer::Forms::ContentPage* page, QSize size);

    ~MacNavigation() override;

    Core::DisposablePtr PresentView(const std::string& viewId,
                                    std::shared_ptr<::Halyard::Streamer::Forms::ContentPage> page,
                                    const std::string& title, std::optional<::Halyard::Streamer::Forms::ViewSize> size,
                                    bool closable) override;
    void CloseView(const std::string& viewId) override;
    void CloseAllViews() override;
    void UpdateAppearance(const std::string& viewId, ::Halyard::Streamer::Common::Enums::DisplayTheme theme) override;

    // For tests and the main window's shutdown.
    QQuickWindow* WindowFor(const std::string& viewId) const;
    size_t RegisteredCount() const { return _registry.size(); }

private:
    struct Entry {
        QPointer<QQuickWindow> Window;
        Core::DisposablePtr Handle;
    };
    static void ShowExistingWindow(QQuickWindow* window, const std::string& title, bool closable);
    static void ApplyAppearance(QQuickWindow* window);
    void RemoveClosed(QQuickWindow* sender);

    std::map<std::string, Entry> _registry;
};

}  // namespace Halyard::Mac::Streamer::Helpers
