#pragma once
#include <memory>
#include <optional>
#include <string>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Streamer/Common/Enums/DisplayTheme.h>

namespace Halyard::Streamer::Forms {

class ContentPage;

// Content size of an extra window, in points.
struct ViewSize {
    double Width = 0;
    double Height = 0;
};

// Windows other than the main window, each known by a view identifier. Called on the main thread.
class IExternalNavigation {
public:
    virtual ~IExternalNavigation() = default;
    // Shows the page in a window registered under the identifier; an open window with that
    // identifier is brought to the front instead (the page is then not shown). A blank identifier
    // registers nothing. No size means the platform's default size.
    virtual Core::DisposablePtr PresentView(const std::string& viewId, std::shared_ptr<ContentPage> page,
                                            const std::string& title, std::optional<ViewSize> size, bool closable) = 0;
    virtual void CloseView(const std::string& viewId) = 0;
    virtual void CloseAllViews() = 0;
    virtual void UpdateAppearance(const std::string& viewId, Common::Enums::DisplayTheme theme) = 0;
};

}  // namespace Halyard::Streamer::Forms
