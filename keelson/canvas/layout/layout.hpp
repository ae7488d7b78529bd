#pragma once

// A layout: an item that holds other items and divides its rectangle among them.
// distribute() is the one-dimensional division the box layouts use: every visible entry
// gets at least its minimum, then space goes towards the hints and the maxima, shared by
// stretch factor where any entry stretches and evenly otherwise; space beyond all maxima
// goes to aligned entries or becomes equal gaps.
//
// Thread: the one that updates the canvases and runs the scripts.

#include "keelson/canvas/layout/layout_item.hpp"

#include <cstddef>
#include <vector>

namespace keelson::canvas {

/// What a layout keeps per item; every size is along the layout's direction.
struct LayoutEntry {
    enum Flags : uint8_t {
        VISIBLE = 0x1,
        ALIGNED = 0x2,
        HAS_HFW = 0x4,
        LAYOUT_DONE = 0x8,
    };

    LayoutItemRef item;
    int32_t size_hint = 0;
    int32_t min_size = 0;
    int32_t max_size = 0;
    int32_t padding_fixed = 0;  ///< space always kept before the item
    int32_t padding = 0;        ///< result: space before the item
    int32_t size = 0;           ///< result: the item's size
    int32_t stretch = 0;        ///< 0: does not stretch
    uint8_t flags = 0;

    bool isVisible() const { return flags & VISIBLE; }
    void reset() { *this = LayoutEntry(); }
    /// The item's height for width, or its preferred height when it has none.
    int32_t hfw(int32_t w) const;
    int32_t mhfw(int32_t w) const;
};

class Layout : public LayoutItem
{
public:
    LayoutRect alignmentRect(const LayoutRect& geom) const override;

    virtual void addItem(const LayoutItemRef& item) = 0;
    virtual void setSpacing(int32_t spacing) = 0;
    virtual int32_t spacing() const = 0;
    virtual std::size_t count() const = 0;
    virtual LayoutItemRef itemAt(std::size_t index) = 0;
    virtual LayoutItemRef takeAt(std::size_t index) = 0;
    virtual void clear();

    /// Takes the first entry that holds `item`; nothing when the layout does not hold it.
    void removeItem(const LayoutItemRef& item);

protected:
    void contentsRectChanged(const LayoutRect& rect) override;
    virtual void doLayout(const LayoutRect& geom) = 0;

    /// Writes gap, size and done of the visible entries for the space `space.size`, whose
    /// minimum, hint and maximum are the totals of the entries.
    void distribute(std::vector<LayoutEntry>& items, const LayoutEntry& space) const;
};

}  // namespace keelson::canvas
