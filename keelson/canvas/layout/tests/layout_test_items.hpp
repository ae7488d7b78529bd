// Items with settable sizes and counters, for the layout tests.
#pragma once

#include "keelson/canvas/layout/layout_item.hpp"

namespace layouttest {

using keelson::canvas::LayoutItem;
using keelson::canvas::LayoutRect;
using keelson::canvas::LayoutSize;

class TestItem : public LayoutItem
{
public:
    TestItem(LayoutSize hint, LayoutSize minimum = {0, 0}, LayoutSize maximum = UnboundedSize)
    {
        _size_hint = hint;
        _min_size = minimum;
        _max_size = maximum;
    }
    // With a positive area the item answers area / width as its height for width.
    int32_t area = 0;
    mutable int hfwCalls = 0;
    int placements = 0;

    bool hasHeightForWidth() const override { return area > 0; }

protected:
    int32_t heightForWidthImpl(int32_t w) const override
    {
        ++hfwCalls;
        return area > 0 && w > 0 ? area / w : -1;
    }
    void contentsRectChanged(const LayoutRect&) override { ++placements; }
};

}  // namespace layouttest
