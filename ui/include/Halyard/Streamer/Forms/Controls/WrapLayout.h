#pragma once
#include <map>
#include <utility>

#include <QQuickItem>
#include <QSizeF>

namespace Halyard::Streamer::Forms::Controls {

// Arranges its visible children in equal cells, as many columns as fit the width, row by row.
// A child's wanted size is its implicit size; each child gets the whole cell.
class WrapLayout : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(double columnSpacing READ ColumnSpacing WRITE SetColumnSpacing NOTIFY ColumnSpacingChanged)
    Q_PROPERTY(double rowSpacing READ RowSpacing WRITE SetRowSpacing NOTIFY RowSpacingChanged)
public:
    struct LayoutData {
        LayoutData() = default;
        LayoutData(int visibleChildCount, QSizeF cellSize, int rows, int columns)
            : VisibleChildCount(visibleChildCount), CellSize(cellSize), Rows(rows), Columns(columns) {}
        int VisibleChildCount = 0;
        QSizeF CellSize{0, 0};
        int Rows = 0;
        int Columns = 0;
    };

    explicit WrapLayout(QQuickItem* parent = nullptr);

    double ColumnSpacing() const { return _columnSpacing; }
    double RowSpacing() const { return _rowSpacing; }
    void SetColumnSpacing(double value);
    void SetRowSpacing(double value);

    // Infinity means unbounded; NaN and negative constraints count as unbounded and 0.
    LayoutData GetLayoutData(double width, double height);
    QSizeF OnMeasure(double widthConstraint, double heightConstraint);
    void LayoutChildren(double x, double y, double width, double height);
    void InvalidateLayout();
    void OnChildMeasureInvalidated();

    size_t CacheSize() const { return _cache.size(); }
    int MeasureCount() const { return _measureCount; }

signals:
    void ColumnSpacingChanged();
    void RowSpacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void WatchChild(QQuickItem* child);

    double _columnSpacing = 5.0;
    double _rowSpacing = 5.0;
    std::map<std::pair<double, double>, LayoutData> _cache;
    int _measureCount = 0;
};

}  // namespace Halyard::Streamer::Forms::Controls
