#pragma once
#include <QQuickItem>

namespace Halyard::Streamer::Forms {

// The list control of the permissions page: the markup's "PanelListView" element, rows added by
// the page. A type of its own so platform renderers can recognise it.
class PanelListView final {
public:
    PanelListView() = delete;
    static constexpr const char* ElementName = "PanelListView";
    static constexpr const char* RowsElementName = "PanelListRows";
    static constexpr double RowHeight = 110;
};

}  // namespace Halyard::Streamer::Forms
