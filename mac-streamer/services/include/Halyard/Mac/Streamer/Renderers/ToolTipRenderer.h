#pragma once
// Gives every page element that carries a tool-tip text (ToolTipEffect.text) a real tool tip:
// shown while the pointer rests on the element, hidden when it leaves.
#include <QString>

#include <Halyard/Streamer/Forms/Platform/ElementRenderer.h>

namespace Halyard::Mac::Streamer::Renderers {

class ToolTipRenderer : public ::Halyard::Streamer::Forms::Platform::ElementRenderer {
public:
    ToolTipRenderer() = default;

    // Registers the renderers of this back end with the pages (once, before the first page).
    static void RegisterAll();

    // The tool tip the element was given, or an empty text when it has none.
    static QString NativeToolTip(QQuickItem* element);
    static constexpr const char* NativeToolTipName = "NativeToolTip";

protected:
    void OnElementChanged(QQuickItem* oldElement, QQuickItem* newElement) override;

private:
    void Update();
};

}  // namespace Halyard::Mac::Streamer::Renderers
