/*
 * Places an item inside the cell it is given and carries changes through the layout tree.
 * Invalidations climb the weak parent references, marking sizes and placement dirty; rectangles
 * come down through setGeometry, which aligns them and hands the area inside the margins to
 * contentsRectChanged. Visibility combines the item's own hiding with the state of its parent.
 * Rectangle arithmetic runs in 64 bits and is saturated at the end.
 */
#include "keelson/canvas/layout/layout_item.hpp"

#include "keelson/canvas/canvas.hpp"

#include <algorithm>
#include <limits>

namespace keelson::canvas {

namespace {

// Rectangle extents in 64 bits: the initial inverted geometry spans more than 32 bits.
int64_t wideWidth(const LayoutRect& r) { return int64_t(r.r()) - r.l(); }
int64_t wideHeight(const LayoutRect& r) { return int64_t(r.b()) - r.t(); }

LayoutRect rectFromSize(int64_t x, int64_t y, int64_t w, int64_t h)
{
    // The far edges are added in 64 bits first, so each edge is held at the limits by itself and
    // none wraps.
    return LayoutRect(saturatedInt(x), saturatedInt(y), saturatedInt(x + w), saturatedInt(y + h));
}

}  // namespace

bool LayoutItem::hasHeightForWidth() const { return false; }

void LayoutItem::setVisible(bool visible)
{
    // Kept apart from VISIBLE so that hiding and showing the parent does not reveal an item hidden
    // on its own. It must be set before the call below, which reads it.
    if (visible)
        _flags &= ~EXPLICITLY_HIDDEN;
    else
        _flags |= EXPLICITLY_HIDDEN;
    setVisibleInternal(visible);
}

bool LayoutItem::isVisible() const { return _flags & VISIBLE; }

void LayoutItem::invalidate()
{
    // LAYOUT_DIRTY makes the next setGeometry reach the contents even if the rectangle stays the
    // same.
    _flags |= SIZE_INFO_DIRTY | LAYOUT_DIRTY;
    invalidateParent();
}

void LayoutItem::setGeometry(const LayoutRect& geom)
{
    const LayoutRect ar = alignmentRect(geom);
    // Compares the aligned rectangle, not the cell: a left-aligned item 50 wide stays put when its
    // cell grows from 100 to 120.
    if (ar != _geometry) {
        _geometry = ar;
        _flags |= LAYOUT_DIRTY;
    }
    // A hidden item keeps the flag, so its contents are told at the first setGeometry after it is
    // shown.
    if ((_flags & LAYOUT_DIRTY) && isVisible())
        contentsRectChanged(contentsRect());
}

LayoutRect LayoutItem::geometry() const { return _geometry; }

LayoutRect LayoutItem::alignmentRect(const LayoutRect& geom) const
{
    const uint8_t al = _alignment;
    const int64_t gw = wideWidth(geom), gh = wideHeight(geom);
    // The common case, an item filling a cell it may grow to: the cell itself.
    if (al == AlignFill) {
        const LayoutSize max = maximumSize();
        if (max.x() >= gw && max.y() >= gh)
            return geom;
    }
    // An aligned axis uses the hint, a filling one the maximum, both cut to the cell. The width
    // comes first because the height may depend on it.
    int64_t w = (al & AlignHorizontal_Mask) ? sizeHint().x() : maximumSize().x();
    w = std::min(w, gw);
    int64_t h;
    if (!(al & AlignVertical_Mask))
        h = maximumSize().y();
    else if (hasHeightForWidth())
        h = heightForWidth(saturatedInt(w));
    else
        h = sizeHint().y();
    h = std::min(h, gh);

    int64_t x;
    // Right wins over left if both bits are set. The last branch also centres a filling item whose
    // maximum is below the cell: maximum 80 in a cell of 100 starts at 10.
    if (al & AlignRight)
        x = geom.l() + (gw - w);
    else if (al & AlignLeft)
        x = geom.l();
    else
        x = geom.l() + (gw - w) / 2;
    int64_t y;
    if (al & AlignBottom)
        y = geom.t() + (gh - h);
    else if (al & AlignTop)
        y = geom.t();
    else
        y = geom.t() + (gh - h) / 2;
    return rectFromSize(x, y, w, h);
}

void LayoutItem::setCanvas(const CanvasWeakRef& canvas) { _canvas = canvas; }




int32_t LayoutItem::heightForWidth(int32_t w) const
{
    // The implementation sees only the content width: with margins of 5 all round, 100 asks for
    // 90, and an answer of 40 becomes 50. A negative answer stays -1 and gets no margins.
    const int32_t h = heightForWidthImpl(saturatedInt(int64_t(w) - _margins.l - _margins.r));
    return h < 0 ? -1 : saturatedAdd(h, _margins.vert());
}

int32_t LayoutItem::minimumHeightForWidth(int32_t w) const
{
    const int32_t h = minimumHeightForWidthImpl(saturatedInt(int64_t(w) - _margins.l - _margins.r));
    return h < 0 ? -1 : saturatedAdd(h, _margins.vert());
}

void LayoutItem::setContentsMargins(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    setContentsMargins(ContentsMargins(left, top, right, bottom));
}

void LayoutItem::setContentsMargins(const ContentsMargins& margins)
{
    if (margins == _margins)
        return;
    _margins = margins;
    // The sizes the parent keeps and the rectangle the contents get both change with them.
    invalidate();
}

void LayoutItem::setContentsMargin(int32_t margin) { setContentsMargins(ContentsMargins(margin)); }

LayoutRect LayoutItem::contentsRect() const
{
    // The inverted initial geometry must not take this shortcut; below, its negative extent
    // becomes 0.
    if (_margins.isNull() && _geometry.r() >= _geometry.l() && _geometry.b() >= _geometry.t())
        return _geometry;
    // Margins wider than the item leave an empty rectangle: 10 less 8 and 8 gives 0, not -6.
    const int64_t w = std::max<int64_t>(0, wideWidth(_geometry) - _margins.l - _margins.r);
    const int64_t h = std::max<int64_t>(0, wideHeight(_geometry) - _margins.t - _margins.b);
    return rectFromSize(int64_t(_geometry.l()) + _margins.l, int64_t(_geometry.t()) + _margins.t, w, h);
}

void LayoutItem::setAlignment(uint8_t alignment)
{
    if (alignment == _alignment)
        return;
    _alignment = alignment;
    // The item's own sizes do not depend on its alignment, so only the parent has to lay out
    // again.
    invalidateParent();
}

void LayoutItem::setParent(const LayoutItemWeakRef& parent)
{
    // Stored first, since setVisibleInternal looks at the parent. Without a parent the canvas is
    // kept.
    _parent = parent;
    if (LayoutItemRef p = _parent.lock()) {
        setCanvas(p->_canvas);
        setVisibleInternal(p->isVisible());
    } else {
        setVisibleInternal(true);
    }
}

LayoutItemRef LayoutItem::getParent() const { return _parent.lock(); }

KSSharedPtr<Canvas> LayoutItem::getCanvas() const { return _canvas.lock(); }

void LayoutItem::invalidateParent()
{
    if (LayoutItemRef p = _parent.lock())
        p->invalidate();
}

void LayoutItem::setVisibleInternal(bool visible)
{
    // A request to show is overruled by the item's own hiding or by a hidden parent.
    if (isExplicitlyHidden())
        visible = false;
    else if (LayoutItemRef p = _parent.lock(); p && !p->isVisible())
        visible = false;
    if (visible == isVisible())
        return;
    invalidateParent();
    if (visible)
        _flags |= VISIBLE;
    else
        _flags &= ~VISIBLE;
    // Called after the flag has changed, so an override sees the new state, and only on a real
    // change.
    visibilityChanged(visible);
}

// These defaults return the cached fields themselves, so an invalidation does not lose values
// written there directly.
LayoutSize LayoutItem::sizeHintImpl() const { return _size_hint; }
LayoutSize LayoutItem::minimumSizeImpl() const { return _min_size; }
LayoutSize LayoutItem::maximumSizeImpl() const { return _max_size; }
int32_t LayoutItem::heightForWidthImpl(int32_t) const { return -1; }
int32_t LayoutItem::minimumHeightForWidthImpl(int32_t w) const { return heightForWidthImpl(w); }

SpacerItem::SpacerItem(const LayoutSize& size, const LayoutSize& maxSize)
{
    // Written straight into the caches; the default implementations hand them back on each
    // refresh.
    _size_hint = size;
    _min_size = size;
    _max_size = maxSize;
}

}  // namespace keelson::canvas
