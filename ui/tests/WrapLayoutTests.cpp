#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Streamer/Forms/Controls/WrapLayout.h>

using Halyard::Streamer::Forms::Controls::WrapLayout;

namespace {

// A child with a wanted size of its own.
class SizedItem : public QQuickItem {
public:
    SizedItem(double width = 0, double height = 0) { setImplicitSize(width, height); }
};

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Child {
    double width;
    double height;
    bool visible = true;
};

// One row of the measuring table: the children, the width and height constraints, then the
// expected grid, cell size and requested size. Inf stands for an unbounded constraint.
struct MeasureCase {
    const char* name;
    std::vector<Child> children;
    double width;
    double height;
    // As many wanted widths as fit, with gaps, but at least one when a child is visible. For width
    // 200 and a widest child of 80, (200 + 5) / (80 + 5) is 2.4, giving 2. The count may exceed
    // the number of children; an unbounded width gives one column per visible child.
    int columns;
    int rows;
    // A bounded width is shared out after the gaps are taken off, so two columns in 200 get (200 -
    // 5) / 2 = 97.5. An unbounded width keeps the widest child's size.
    double cellWidth;
    // The tallest visible child when the height is unbounded, otherwise an equal share of it: two
    // rows in 105 get (105 - 5) / 2 = 50.
    double cellHeight;
    // With visible children this is the whole bounded width, even if columns stay empty. When
    // unbounded it is the sum of cells and gaps, such as 3 * 80 + 2 * 5 = 250.
    double measuredWidth;
    double measuredHeight;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in reports
// instead of the raw bytes of the struct.
void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

const MeasureCase MeasureCases[] = {
    {"no children", {}, 200, 100, 0, 0, 0, 0, 0, 0},
    {"only invisible children", {{50, 20, false}}, 200, 100, 0, 0, 0, 0, 0, 0},
    {"three children share the width", {{50, 20}, {80, 30}, {60, 10}}, 200, Inf, 2, 2, 97.5, 30, 200, 65},
    {"too narrow for one cell", {{50, 20}, {80, 30}, {60, 10}}, 40, Inf, 1, 3, 40, 30, 40, 100},
    {"unbounded width is one row", {{50, 20}, {80, 30}, {60, 10}}, Inf, Inf, 3, 1, 80, 30, 250, 30},
    {"bounded height splits among rows", {{50, 20}, {80, 30}, {60, 10}}, 200, 105, 2, 2, 97.5, 50, 200, 105},
    {"invisible child takes no cell",
     {{50, 20}, {300, 300, false}, {60, 10}},
     200,
     Inf,
     3,
     1,
     (200 - 10) / 3.0,
     20,
     200,
     20},
    // more columns than children when they are narrow: the cells still share the whole width
    {"narrow children leave empty columns", {{10, 10}, {10, 10}}, 100, Inf, 7, 1, (100 - 30) / 7.0, 10, 100, 10},
    {"zero-size children", {{0, 0}, {0, 0}}, 100, Inf, 21, 1, 0, 0, 100, 0},
    {"NaN width counts as unbounded", {{50, 20}, {80, 30}}, NaN, NaN, 2, 1, 80, 30, 165, 30},
    {"negative width counts as zero", {{50, 20}, {80, 30}}, -10, Inf, 1, 2, 0, 30, 0, 65},
};

class WrapLayoutMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(WrapLayoutMeasure, ComputesCellsAndRequestedSize) {
    const auto& c = GetParam();
    WrapLayout layout;
    std::vector<std::unique_ptr<SizedItem>> items;
    for (const auto& child : c.children) {
        auto item = std::make_unique<SizedItem>(child.width, child.height);
        item->setVisible(child.visible);
        item->setParentItem(&layout);
        items.push_back(std::move(item));
    }
    auto data = layout.GetLayoutData(c.width, c.height);
    EXPECT_EQ(data.Columns, c.columns);
    EXPECT_EQ(data.Rows, c.rows);
    EXPECT_DOUBLE_EQ(data.CellSize.width(), c.cellWidth);
    EXPECT_DOUBLE_EQ(data.CellSize.height(), c.cellHeight);
    auto size = layout.OnMeasure(c.width, c.height);
    EXPECT_DOUBLE_EQ(size.width(), c.measuredWidth);
    EXPECT_DOUBLE_EQ(size.height(), c.measuredHeight);
    // An infinite or NaN constraint must not leak into the requested size.
    EXPECT_TRUE(std::isfinite(size.width()) && std::isfinite(size.height()));
    // A visual parent does not own its items, so the unique_ptrs still delete them; they are
    // detached first, while the layout is alive.
    for (auto& item : items) item->setParentItem(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, WrapLayoutMeasure, ::testing::ValuesIn(MeasureCases), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

struct Place {
    double x, y, w, h;
};

struct ArrangeCase {
    const char* name;
    std::vector<Child> children;
    double x, y, width, height;
    // Holds one entry per child, invisible ones included, because the test indexes it by child
    // position.
    std::vector<std::optional<Place>> places;  // none: the child is left where it was
};

void PrintTo(const ArrangeCase& c, std::ostream* os) { *os << c.name; }

const ArrangeCase ArrangeCases[] = {
    {"row by row from the origin",
     {{50, 20}, {80, 30}, {60, 10}},
     10,
     20,
     200,
     65,
     {Place{10, 20, 97.5, 30}, Place{112.5, 20, 97.5, 30}, Place{10, 55, 97.5, 30}}},
    {"invisible child skipped",
     {{50, 20}, {80, 30, false}, {60, 10}},
     0,
     0,
     200,
     20,
     {Place{0, 0, 190 / 3.0, 20}, std::nullopt, Place{190 / 3.0 + 5, 0, 190 / 3.0, 20}}},
    {"single column stacks", {{50, 20}, {50, 20}}, 0, 0, 50, Inf, {Place{0, 0, 50, 20}, Place{0, 25, 50, 20}}},
};

class WrapLayoutArrange : public ::testing::TestWithParam<ArrangeCase> {};

TEST_P(WrapLayoutArrange, GivesEveryVisibleChildAWholeCell) {
    const auto& c = GetParam();
    WrapLayout layout;
    std::vector<std::unique_ptr<SizedItem>> items;
    for (const auto& child : c.children) {
        auto item = std::make_unique<SizedItem>(child.width, child.height);
        item->setVisible(child.visible);
        // Sets a position that no expected cell uses, so a child the layout skipped can be told
        // from one it placed.
        item->setPosition(QPointF(-1, -1));
        item->setSize(QSizeF(1, 1));
        item->setParentItem(&layout);
        items.push_back(std::move(item));
    }
    layout.LayoutChildren(c.x, c.y, c.width, c.height);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& expected = c.places[i];
        const QQuickItem& item = *items[i];
        if (!expected) {
            EXPECT_EQ(item.position(), QPointF(-1, -1));
            continue;
        }
        EXPECT_DOUBLE_EQ(item.x(), expected->x);
        EXPECT_DOUBLE_EQ(item.y(), expected->y);
        EXPECT_DOUBLE_EQ(item.width(), expected->w);
        EXPECT_DOUBLE_EQ(item.height(), expected->h);
    }
    for (auto& item : items) item->setParentItem(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, WrapLayoutArrange, ::testing::ValuesIn(ArrangeCases), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(WrapLayoutCache, MeasuresOncePerConstraintUntilInvalidated) {
    WrapLayout layout;
    SizedItem a(50, 20), b(80, 30);
    a.setParentItem(&layout);
    b.setParentItem(&layout);
    layout.GetLayoutData(200, Inf);
    // Takes the count after the first measurement as the baseline, so the test does not depend on
    // how many measurements that one needs.
    const int measured = layout.MeasureCount();
    layout.OnMeasure(200, Inf);
    layout.LayoutChildren(0, 0, 200, Inf);
    EXPECT_EQ(layout.MeasureCount(), measured) << "same constraint must reuse the cached entry";

    layout.SetColumnSpacing(200);  // a spacing change empties the cache and changes the result
    EXPECT_EQ(layout.CacheSize(), 0u);
    // The gap now counts in the fit: (200 + 200) / (80 + 200) is 1.4, so one column remains where
    // there were two.
    EXPECT_EQ(layout.GetLayoutData(200, Inf).Columns, 1);

    layout.SetColumnSpacing(5);
    EXPECT_DOUBLE_EQ(layout.GetLayoutData(Inf, Inf).CellSize.width(), 80);
    b.setImplicitWidth(10);  // a child's new wanted size empties the cache as well
    // With b down to 10, a is the widest at 50; a stale entry would still answer 80.
    EXPECT_DOUBLE_EQ(layout.GetLayoutData(Inf, Inf).CellSize.width(), 50);
    a.setParentItem(nullptr);
    b.setParentItem(nullptr);
}

}  // namespace
