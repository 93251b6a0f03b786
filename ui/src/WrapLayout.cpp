#include <Halyard/Streamer/Forms/Controls/WrapLayout.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Halyard::Streamer::Forms::Controls {

namespace {

constexpr double Unbounded = std::numeric_limits<double>::infinity();

// NaN constraints come from layouts that have not been sized yet; treat them as unbounded rather
// than letting NaN reach an integer conversion.
double SanitizeConstraint(double value) {
    if (std::isnan(value)) return Unbounded;
    // Negative values become 0, while infinity passes through and keeps its meaning of unbounded.
    return std::max(0.0, value);
}

double SanitizeSpacing(double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; }

double SanitizeWanted(double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; }

}  // namespace

// This item draws nothing itself, so it asks for no paint node.
WrapLayout::WrapLayout(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, false); }

void WrapLayout::SetColumnSpacing(double value) {
    if (value == _columnSpacing) return;
    _columnSpacing = value;
    InvalidateLayout();
    emit ColumnSpacingChanged();
}

void WrapLayout::SetRowSpacing(double value) {
    if (value == _rowSpacing) return;
    _rowSpacing = value;
    InvalidateLayout();
    emit RowSpacingChanged();
}

WrapLayout::LayoutData WrapLayout::GetLayoutData(double width, double height) {
    width = SanitizeConstraint(width);
    height = SanitizeConstraint(height);
    const auto key = std::make_pair(width, height);
    if (auto it = _cache.find(key); it != _cache.end()) return it->second;

    const double columnSpacing = SanitizeSpacing(_columnSpacing);
    const double rowSpacing = SanitizeSpacing(_rowSpacing);
    double largestWidth = 0;
    double largestHeight = 0;
    int visible = 0;
    for (QQuickItem* child : childItems()) {
        if (!child->isVisible()) continue;
        ++_measureCount;
        largestWidth = std::max(largestWidth, SanitizeWanted(child->implicitWidth()));
        largestHeight = std::max(largestHeight, SanitizeWanted(child->implicitHeight()));
        ++visible;
    }

    LayoutData data;
    if (visible > 0) {
        int columns;
        int rows;
        if (std::isinf(width)) {
            columns = visible;
            rows = 1;
        } else {
            const double denominator = largestWidth + columnSpacing;
            // Zero-size children with no spacing: every child fits, one row.
            const double fit =
                denominator > 0 ? std::floor((width + columnSpacing) / denominator) : static_cast<double>(visible);
            // Capped only to keep the conversion defined for absurd widths.
            columns = static_cast<int>(std::clamp(fit, 1.0, 1.0e6));
            rows = (visible + columns - 1) / columns;
        }
        const double cellWidth =
            std::isinf(width) ? largestWidth : std::max(0.0, (width - columnSpacing * (columns - 1)) / columns);
        const double cellHeight =
            std::isinf(height) ? largestHeight : std::max(0.0, (height - rowSpacing * (rows - 1)) / rows);
        data = LayoutData(visible, QSizeF(cellWidth, cellHeight), rows, columns);
    }
    _cache.emplace(key, data);
    return data;
}

QSizeF WrapLayout::OnMeasure(double widthConstraint, double heightConstraint) {
    const LayoutData data = GetLayoutData(widthConstraint, heightConstraint);
    if (data.VisibleChildCount == 0) return QSizeF(0, 0);
    const double columnSpacing = SanitizeSpacing(_columnSpacing);
    const double rowSpacing = SanitizeSpacing(_rowSpacing);
    // There is one spacing fewer than there are cells: 3 * 110 + 2 * 10 gives back the width of
    // 350.
    return QSizeF(data.CellSize.width() * data.Columns + columnSpacing * (data.Columns - 1),
                  data.CellSize.height() * data.Rows + rowSpacing * (data.Rows - 1));
}

void WrapLayout::LayoutChildren(double x, double y, double width, double height) {
    const LayoutData data = GetLayoutData(width, height);
    if (data.VisibleChildCount == 0) return;
    const double columnSpacing = SanitizeSpacing(_columnSpacing);
    const double rowSpacing = SanitizeSpacing(_rowSpacing);
    double cx = x;
    double cy = y;
    int column = 0;
    for (QQuickItem* child : childItems()) {
        if (!child->isVisible()) continue;
        child->setPosition(QPointF(cx, cy));
        child->setSize(data.CellSize);
        // The row is full, so the next child starts at the left edge, one cell height and one
        // spacing further down.
        if (++column == data.Columns) {
            column = 0;
            cx = x;
            cy += data.CellSize.height() + rowSpacing;
        } else {
            cx += data.CellSize.width() + columnSpacing;
        }
    }
}

void WrapLayout::InvalidateLayout() {
    _cache.clear();
    polish();
}

void WrapLayout::OnChildMeasureInvalidated() { _cache.clear(); }

void WrapLayout::WatchChild(QQuickItem* child) {
    auto changed = [this] {
        OnChildMeasureInvalidated();
        polish();
    };
    connect(child, &QQuickItem::implicitWidthChanged, this, changed);
    connect(child, &QQuickItem::implicitHeightChanged, this, changed);
    connect(child, &QQuickItem::visibleChanged, this, changed);
}

void WrapLayout::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange) {
        WatchChild(value.item);
        OnChildMeasureInvalidated();
        polish();
    } else if (change == ItemChildRemovedChange) {
        // Undoes WatchChild; otherwise a child that now lives elsewhere would keep clearing this
        // cache.
        disconnect(value.item, nullptr, this, nullptr);
        OnChildMeasureInvalidated();
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void WrapLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move does not affect the children, whose positions are relative to this item.
    if (newGeometry.size() != oldGeometry.size()) polish();
}

void WrapLayout::updatePolish() {
    // A width of 0 means no size has been given yet, so the implicit size is worked out for a
    // single row.
    const double w = width() > 0 ? width() : Unbounded;
    // Measured with unbounded height, so the implicit height follows the tallest child. The
    // placement below uses the actual height, and the rows share that out.
    const QSizeF wanted = OnMeasure(w, Unbounded);
    setImplicitSize(wanted.width(), wanted.height());
    LayoutChildren(0, 0, w, height() > 0 ? height() : Unbounded);
}

}  // namespace Halyard::Streamer::Forms::Controls
