#pragma once

// Things a layout can arrange. Every item knows its minimum, preferred and maximum sizes
// (without its margins, cached and recomputed only after an invalidation), may answer a
// height for a given width, can be hidden, and is told the rectangle it finally gets
// through setGeometry. A layout (layout.hpp) is itself an item holding others.
//
// Items are shared objects: a layout holds its items strongly, an item refers to its parent
// layout and its canvas weakly. Sizes are 32-bit and every sum of sizes saturates, so an
// unbounded maximum plus margins stays unbounded.
//
// Thread: the one that updates the canvases and runs the scripts; no locks.

#include "keelson/math/rect.hpp"
#include "keelson/math/vec2.hpp"
#include "keelson/threads/weak_referenced.hpp"

#include <cstdint>

namespace keelson::canvas {

class Canvas;
class LayoutItem;
using LayoutItemRef = KSSharedPtr<LayoutItem>;
using LayoutItemWeakRef = KSWeakPtr<LayoutItem>;
using CanvasWeakRef = KSWeakPtr<Canvas>;
using LayoutSize = KSVec2<int32_t>;
using LayoutRect = KSRect<int32_t>;

// Inline: every size a layout asks for goes through these.
/// a + b, held at the 32-bit limits instead of overflowing.
inline int32_t saturatedAdd(int32_t a, int32_t b)
{
    const int64_t sum = int64_t(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}
inline LayoutSize saturatedAdd(const LayoutSize& a, const LayoutSize& b)
{
    return {saturatedAdd(a.x(), b.x()), saturatedAdd(a.y(), b.y())};
}
/// A wide intermediate result brought back into 32 bits.
inline int32_t saturatedInt(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

/// Space kept free inside an item's geometry.
struct ContentsMargins {
    int32_t l = 0, t = 0, r = 0, b = 0;

    ContentsMargins() = default;
    explicit ContentsMargins(int32_t all) : l(all), t(all), r(all), b(all) {}
    ContentsMargins(int32_t h, int32_t v) : l(h), t(v), r(h), b(v) {}
    ContentsMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) : l(left), t(top), r(right), b(bottom) {}

    int32_t horiz() const { return saturatedAdd(l, r); }
    int32_t vert() const { return saturatedAdd(t, b); }
    LayoutSize size() const { return {horiz(), vert()}; }
    bool isNull() const { return !l && !t && !r && !b; }
    bool operator==(const ContentsMargins&) const = default;
};

class LayoutItem : public virtual KSVirtualWeakReferenced
{
public:
    static constexpr LayoutSize UnboundedSize{2147483647, 2147483647};

    enum Flags : uint32_t {
        SIZE_HINT_DIRTY = 0x01,
        MINIMUM_SIZE_DIRTY = 0x02,
        MAXIMUM_SIZE_DIRTY = 0x04,
        SIZE_INFO_DIRTY = 0x07,
        EXPLICITLY_HIDDEN = 0x08,
        VISIBLE = 0x10,
        LAYOUT_DIRTY = 0x20,
    };

    enum Alignment : uint8_t {
        AlignFill = 0,
        AlignLeft = 1,
        AlignRight = 2,
        AlignHCenter = 4,
        AlignTop = 32,
        AlignBottom = 64,
        AlignVCenter = 128,
        AlignCenter = AlignHCenter | AlignVCenter,
        AlignHorizontal_Mask = 7,
        AlignVertical_Mask = 224,
    };

    LayoutItem() = default;
    ~LayoutItem() override = default;
    LayoutItem(const LayoutItem&) = delete;
    LayoutItem& operator=(const LayoutItem&) = delete;

    virtual bool hasHeightForWidth() const;
    virtual void setVisible(bool visible);
    virtual bool isVisible() const;
    /// Marks all sizes and the placement dirty, up to the top layout.
    virtual void invalidate();
    /// Aligns the rectangle, stores the result and, when it changed or an invalidation is
    /// pending and the item is visible, tells the contents.
    virtual void setGeometry(const LayoutRect& geom);
    virtual LayoutRect geometry() const;
    /// Where the item sits inside `geom` given its alignment and sizes.
    virtual LayoutRect alignmentRect(const LayoutRect& geom) const;
    virtual void setCanvas(const CanvasWeakRef& canvas);
    /// Told when a layout removes the item.
    virtual void onRemove() {}

    // Inline: layouts ask for these for every item on every pass.
    LayoutSize sizeHint() const
    {
        if (_flags & SIZE_HINT_DIRTY) {
            _size_hint = sizeHintImpl();
            _flags &= ~SIZE_HINT_DIRTY;
        }
        return saturatedAdd(_size_hint, _margins.size());
    }
    LayoutSize minimumSize() const
    {
        if (_flags & MINIMUM_SIZE_DIRTY) {
            _min_size = minimumSizeImpl();
            _flags &= ~MINIMUM_SIZE_DIRTY;
        }
        return saturatedAdd(_min_size, _margins.size());
    }
    LayoutSize maximumSize() const
    {
        if (_flags & MAXIMUM_SIZE_DIRTY) {
            _max_size = maximumSizeImpl();
            _flags &= ~MAXIMUM_SIZE_DIRTY;
        }
        return saturatedAdd(_max_size, _margins.size());
    }
    /// The height for width `w` (margins included), -1 when the item has none.
    int32_t heightForWidth(int32_t w) const;
    int32_t minimumHeightForWidth(int32_t w) const;

    void setContentsMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void setContentsMargins(const ContentsMargins& margins);
    void setContentsMargin(int32_t margin);
    const ContentsMargins& contentsMargins() const { return _margins; }
    /// The geometry less the margins.
    LayoutRect contentsRect() const;

    void setAlignment(uint8_t alignment);
    uint8_t alignment() const { return _alignment; }
    bool isExplicitlyHidden() const { return _flags & EXPLICITLY_HIDDEN; }
    uint32_t flags() const { return _flags; }

    void setParent(const LayoutItemWeakRef& parent);
    LayoutItemRef getParent() const;
    KSSharedPtr<Canvas> getCanvas() const;
    void invalidateParent();
    void setVisibleInternal(bool visible);

protected:
    virtual LayoutSize sizeHintImpl() const;
    virtual LayoutSize minimumSizeImpl() const;
    virtual LayoutSize maximumSizeImpl() const;
    virtual int32_t heightForWidthImpl(int32_t w) const;
    /// Without an override this is the height for width; the margins are taken off and put
    /// back once, by minimumHeightForWidth.
    virtual int32_t minimumHeightForWidthImpl(int32_t w) const;
    virtual void contentsRectChanged(const LayoutRect& rect) { (void)rect; }
    virtual void visibilityChanged(bool visible) { (void)visible; }

    CanvasWeakRef _canvas;
    LayoutItemWeakRef _parent;
    LayoutRect _geometry{2147483647, 2147483647, -2147483647, -2147483647};
    ContentsMargins _margins;
    uint8_t _alignment = AlignFill;
    mutable uint32_t _flags = SIZE_INFO_DIRTY | VISIBLE | LAYOUT_DIRTY;
    mutable LayoutSize _size_hint{0, 0};
    mutable LayoutSize _min_size{0, 0};
    mutable LayoutSize _max_size = UnboundedSize;
};

/// Fixed empty space: its size is both hint and minimum, with a maximum of its own.
class SpacerItem : public LayoutItem
{
public:
    explicit SpacerItem(const LayoutSize& size = {0, 0}, const LayoutSize& maxSize = UnboundedSize);
};

}  // namespace keelson::canvas
