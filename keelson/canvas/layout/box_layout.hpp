#pragma once

// Box layouts line their items up in one direction. Each item gets a cell along the
// direction whose length distribute() works out, and the layout's whole extent across it;
// the item then sits in its cell by its own alignment. Spacing goes between neighbouring
// items (not spacers); addSpacing and addStretch add spacer items.
//
// The totals, the entries and the layout's own sizes are recomputed in one pass after an
// invalidation; the height for width is cached for the last width asked. The entries'
// cells are kept for the last length along they were distributed over: a box that only moves,
// or changes across its direction (a column of rows when the window gets wider), places its
// items again without dividing the same length again. Entries whose lengths depend on the
// width (height for width in a vertical box) are divided at every placement.
//
// Thread: the one that updates the canvases and runs the scripts.

#include "keelson/canvas/layout/layout.hpp"

namespace keelson::canvas {

class BoxLayout : public Layout
{
public:
    enum Direction : int32_t {
        LeftToRight = 0,
        RightToLeft = 1,
        TopToBottom = 2,
        BottomToTop = 3,
    };

    explicit BoxLayout(Direction dir);
    ~BoxLayout() override;

    void addItem(const LayoutItemRef& item) override;
    void addItem(const LayoutItemRef& item, int32_t stretch, uint8_t alignment = 0);
    void addSpacing(int32_t size);
    void addStretch(int32_t stretch = 0);

    /// An index below 0, or beyond the count, appends.
    void insertItem(int32_t index, const LayoutItemRef& item, int32_t stretch = 0, uint8_t alignment = 0);
    void insertSpacing(int32_t index, int32_t size);
    void insertStretch(int32_t index, int32_t stretch = 0);

    void setStretch(std::size_t index, int32_t stretch);
    bool setStretchFactor(const LayoutItemRef& item, int32_t stretch);
    int32_t stretch(std::size_t index) const;

    void setSpacing(int32_t spacing) override;
    int32_t spacing() const override { return _spacing; }
    std::size_t count() const override { return _layout_items.size(); }
    LayoutItemRef itemAt(std::size_t index) override;
    LayoutItemRef takeAt(std::size_t index) override;
    void clear() override;

    void setCanvas(const CanvasWeakRef& canvas) override;
    bool hasHeightForWidth() const override;

    void setDirection(Direction dir);
    Direction direction() const { return _direction; }
    bool isHorizontal() const { return _direction < TopToBottom; }

protected:
    LayoutSize sizeHintImpl() const override;
    LayoutSize minimumSizeImpl() const override;
    LayoutSize maximumSizeImpl() const override;
    int32_t heightForWidthImpl(int32_t w) const override;
    int32_t minimumHeightForWidthImpl(int32_t w) const override;
    void visibilityChanged(bool visible) override;
    void doLayout(const LayoutRect& geom) override;

private:
    void computeSizeHints() const;
    void updateHeightForWidthCache(int32_t w) const;
    // Tells every item it leaves and drops the entries.
    void releaseItems();
    // Along/across components: x along for a horizontal layout, y for a vertical one.
    int32_t along(const LayoutSize& v) const { return v[_along]; }
    int32_t across(const LayoutSize& v) const { return v[1 - _along]; }
    LayoutSize fromAlongAcross(int32_t a, int32_t c) const { return _along == 0 ? LayoutSize(a, c) : LayoutSize(c, a); }

    int _along = 0;
    int32_t _spacing = 5;
    Direction _direction;
    mutable std::vector<LayoutEntry> _layout_items;
    mutable LayoutEntry _layout_data;
    mutable int32_t _hfw_width = -1;
    mutable int32_t _hfw_height = -1;
    mutable int32_t _hfw_min_height = -1;
    // The length along the entries' sizes and gaps were last distributed over, when they
    // still hold that distribution.
    mutable bool _distributed = false;
    mutable int32_t _distributed_size = 0;
};

class HBoxLayout : public BoxLayout
{
public:
    HBoxLayout() : BoxLayout(LeftToRight) {}
};

class VBoxLayout : public BoxLayout
{
public:
    VBoxLayout() : BoxLayout(TopToBottom) {}
};

}  // namespace keelson::canvas
