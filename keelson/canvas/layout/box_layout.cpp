/*
 * Arranges layout items in a row or column, from measuring them to giving each its rectangle.
 * Mutators edit the entry list and call invalidate(); the next size query or doLayout() then runs
 * computeSizeHints(), which reads the items and refills the entries and totals. Placement and
 * height-for-width queries both run distribute() over those same mutable entries, so the
 * _distributed flag records whether the entries still hold a division made for placement. The
 * arithmetic is written once for both orientations, with along() and across() picking the x or y
 * component.
 */
#include "keelson/canvas/layout/box_layout.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>

namespace keelson::canvas {

BoxLayout::BoxLayout(Direction dir) : _direction(dir)
{
    // The initialiser sets only _direction; this call also derives _along, without which a
    // vertical box would measure x.
    setDirection(dir);
}

// Uses releaseItems() and not clear(), so items are told they leave but no invalidation starts
// from a layout being destroyed.
BoxLayout::~BoxLayout() { releaseItems(); }

void BoxLayout::addItem(const LayoutItemRef& item) { insertItem(-1, item, 0, 0); }

void BoxLayout::addItem(const LayoutItemRef& item, int32_t stretch, uint8_t alignment)
{
    insertItem(-1, item, stretch, alignment);
}

void BoxLayout::addSpacing(int32_t size) { insertSpacing(-1, size); }

void BoxLayout::addStretch(int32_t stretch) { insertStretch(-1, stretch); }

// A null item is ignored and a negative stretch counts as 0. Alignment 0 means "leave the item's
// own alignment as it is", not "reset it".
void BoxLayout::insertItem(int32_t index, const LayoutItemRef& item, int32_t stretch, uint8_t alignment)
{
    if (!item)
        return;
    LayoutEntry entry;
    entry.item = item;
    entry.stretch = std::max(0, stretch);

    if (alignment != 0)
        item->setAlignment(alignment);

    // The weak parent reference is made only when something already holds a counted reference to
    // this layout. Otherwise the item is still inserted, with its parent left untouched.
    if (KSWeakReferenced::ksRefCount(this) > 0)
        item->setParent(LayoutItemWeakRef(this));
    else
        KS_LOG(KS_GUI, KS_WARN, "Adding item to expired or non-refcounted layout");

    // With 3 entries, index 1 inserts before the second, while -1, 3 and 7 all append.
    if (index < 0 || static_cast<std::size_t>(index) >= _layout_items.size())
        _layout_items.push_back(std::move(entry));
    else
        _layout_items.insert(_layout_items.begin() + index, std::move(entry));

    invalidate();
}

void BoxLayout::insertSpacing(int32_t index, int32_t size)
{
    // The length is put on the axis in force now; a later setDirection() does not rebuild the
    // spacer.
    const LayoutSize spacer = isHorizontal() ? LayoutSize(size, 0) : LayoutSize(0, size);
    insertItem(index, LayoutItemRef(new SpacerItem(spacer, spacer)), 0, 0);
}

void BoxLayout::insertStretch(int32_t index, int32_t stretch)
{
    insertItem(index, LayoutItemRef(new SpacerItem()), stretch, 0);
}

void BoxLayout::setStretch(std::size_t index, int32_t stretch)
{
    if (index >= _layout_items.size())
        return;
    _layout_items[index].stretch = std::max(0, stretch);
    invalidate();
}

// Changes the first entry holding this item and reports whether there was one. If the same item
// was inserted twice, the later entry keeps its stretch.
bool BoxLayout::setStretchFactor(const LayoutItemRef& item, int32_t stretch)
{
    for (LayoutEntry& e : _layout_items) {
        if (e.item == item) {
            e.stretch = std::max(0, stretch);
            invalidate();
            return true;
        }
    }
    return false;
}

int32_t BoxLayout::stretch(std::size_t index) const
{
    return index < _layout_items.size() ? _layout_items[index].stretch : 0;
}

void BoxLayout::setSpacing(int32_t spacing)
{
    if (spacing == _spacing)
        return;
    _spacing = spacing;
    invalidate();
}

LayoutItemRef BoxLayout::itemAt(std::size_t index)
{
    return index < _layout_items.size() ? _layout_items[index].item : LayoutItemRef();
}

LayoutItemRef BoxLayout::takeAt(std::size_t index)
{
    if (index >= _layout_items.size())
        return {};
    // This reference keeps the item alive through the erase. onRemove() runs before the parent is
    // cleared, so the item can still reach its layout from there. Entries behind it move down by
    // one index.
    LayoutItemRef item = _layout_items[index].item;
    item->onRemove();
    item->setParent(LayoutItemWeakRef());
    _layout_items.erase(_layout_items.begin() + index);
    invalidate();
    return item;
}

void BoxLayout::releaseItems()
{
    for (LayoutEntry& e : _layout_items) {
        e.item->onRemove();
        e.item->setParent(LayoutItemWeakRef());
    }
    _layout_items.clear();
}

void BoxLayout::clear()
{
    releaseItems();
    invalidate();
}

void BoxLayout::setCanvas(const CanvasWeakRef& canvas)
{
    _canvas = canvas;
    for (LayoutEntry& e : _layout_items)
        e.item->setCanvas(canvas);
}

bool BoxLayout::hasHeightForWidth() const
{
    if (_flags & SIZE_INFO_DIRTY)
        computeSizeHints();
    // The flag is the sum over visible entries: one visible item with height for width is enough.
    return _layout_data.flags & LayoutEntry::HAS_HFW;
}

void BoxLayout::setDirection(Direction dir)
{
    _direction = dir;
    // Relies on the enum order: both horizontal directions come before TopToBottom, so RightToLeft
    // gives 0 (x) and BottomToTop gives 1 (y).
    _along = dir < TopToBottom ? 0 : 1;
    invalidate();
}

LayoutSize BoxLayout::sizeHintImpl() const
{
    // One pass fills all three sizes and clears SIZE_INFO_DIRTY, whichever of the three was asked
    // for.
    computeSizeHints();
    return _size_hint;
}

LayoutSize BoxLayout::minimumSizeImpl() const
{
    computeSizeHints();
    return _min_size;
}

LayoutSize BoxLayout::maximumSizeImpl() const
{
    computeSizeHints();
    return _max_size;
}

int32_t BoxLayout::heightForWidthImpl(int32_t w) const
{
    // More than a test: when the sizes are dirty this call recomputes them, which also empties the
    // cache, so the next step cannot return a height from before the invalidation.
    if (!hasHeightForWidth())
        return -1;
    updateHeightForWidthCache(w);
    return _hfw_height;
}

int32_t BoxLayout::minimumHeightForWidthImpl(int32_t w) const
{
    if (!hasHeightForWidth())
        return -1;
    updateHeightForWidthCache(w);
    return _hfw_min_height;
}

void BoxLayout::visibilityChanged(bool visible)
{
    for (LayoutEntry& e : _layout_items)
        e.item->setVisibleInternal(visible);
}

void BoxLayout::computeSizeHints() const
{
    _layout_data.reset();
    _distributed = false;
    _hfw_width = _hfw_height = _hfw_min_height = -1;

    int32_t min_along = 0, hint_along = 0, max_along = 0;
    int32_t min_across = 0, hint_across = 0, max_across = 0;
    bool first = true;
    const uint8_t align_mask = isHorizontal() ? AlignHorizontal_Mask : AlignVertical_Mask;

    for (LayoutEntry& e : _layout_items) {
        const LayoutItem& item = *e.item;
        if (item.isVisible())
            e.flags |= LayoutEntry::VISIBLE;
        else {
            // Hidden entries keep their old numbers, so later loops must check isVisible() before
            // using them.
            e.flags &= ~LayoutEntry::VISIBLE;
            continue;
        }

        const LayoutSize min_size = item.minimumSize();
        const LayoutSize max_size = item.maximumSize();
        const LayoutSize size_hint = item.sizeHint();
        e.min_size = along(min_size);
        e.max_size = along(max_size);
        e.size_hint = along(size_hint);

        const bool hfw = item.hasHeightForWidth();
        e.flags = (e.flags & ~(LayoutEntry::HAS_HFW | LayoutEntry::ALIGNED))
                  | (hfw ? LayoutEntry::HAS_HFW : 0) | ((item.alignment() & align_mask) ? LayoutEntry::ALIGNED : 0);

        // Spacers get no fixed gap and do not end the leading run: a spacer between two items
        // keeps the spacing between them.
        if (!dynamic_cast<const SpacerItem*>(&item)) {
            // The first visible non-spacer has no gap before it. Three widgets with minimums 20,
            // 30 and 40 and spacing 5 get gaps 0, 5 and 5, for a total minimum of 90 + 10 = 100.
            if (first) {
                e.padding_fixed = 0;
                first = false;
            } else {
                e.padding_fixed = _spacing;
                _layout_data.padding_fixed = saturatedAdd(_layout_data.padding_fixed, _spacing);
            }
        } else {
            e.padding_fixed = 0;
        }

        min_along = saturatedAdd(min_along, e.min_size);
        hint_along = saturatedAdd(hint_along, e.size_hint);
        max_along = saturatedAdd(max_along, e.max_size);
        min_across = std::max(min_across, across(min_size));
        hint_across = std::max(hint_across, across(size_hint));
        max_across = std::max(max_across, across(max_size));
        if (hfw)
            _layout_data.flags |= LayoutEntry::HAS_HFW;
    }

    min_along = saturatedAdd(min_along, _layout_data.padding_fixed);
    hint_along = saturatedAdd(hint_along, _layout_data.padding_fixed);
    max_along = saturatedAdd(max_along, _layout_data.padding_fixed);

    _layout_data.min_size = min_along;
    _layout_data.size_hint = hint_along;
    _layout_data.max_size = max_along;

    _min_size = fromAlongAcross(min_along, min_across);
    _max_size = fromAlongAcross(max_along, max_across);
    _size_hint = fromAlongAcross(hint_along, hint_across);
    _flags &= ~SIZE_INFO_DIRTY;
}

void BoxLayout::updateHeightForWidthCache(int32_t w) const
{
    if (_hfw_width == w)
        return;
    int32_t height = 0, min_height = 0;
    // In a column every item is asked at the full width and the heights add up: 30 and 40 with a
    // gap of 5 give 75. In a row the width is divided first and the tallest item counts: 40.
    if (!isHorizontal()) {
        for (const LayoutEntry& e : _layout_items) {
            if (!e.isVisible())
                continue;
            height = saturatedAdd(height, saturatedAdd(e.hfw(w), e.padding_fixed));
            min_height = saturatedAdd(min_height, saturatedAdd(e.mhfw(w), e.padding_fixed));
        }
    } else {
        _layout_data.size = w;
        distribute(_layout_items, _layout_data);
        // The entries now hold sizes for the queried width, so doLayout() has to divide again
        // before placing.
        _distributed = false;
        for (const LayoutEntry& e : _layout_items) {
            if (!e.isVisible())
                continue;
            height = std::max(height, e.hfw(e.size));
            min_height = std::max(min_height, e.mhfw(e.size));
        }
    }
    _hfw_height = height;
    _hfw_min_height = min_height;
    _hfw_width = w;
}

void BoxLayout::doLayout(const LayoutRect& geom)
{
    if (_flags & SIZE_INFO_DIRTY)
        computeSizeHints();

    // The column branch below adjusts these totals for the current width; they are put back after
    // distributing so that the next placement starts from the width-independent values.
    const int32_t reset_min = _layout_data.min_size;
    const int32_t reset_hint = _layout_data.size_hint;
    _layout_data.size = along(geom.size());

    if ((_layout_data.flags & LayoutEntry::HAS_HFW) && !isHorizontal()) {
        // The entries' lengths along depend on the width here: distributed afresh each time.
        _distributed = false;
        for (LayoutEntry& e : _layout_items) {
            if (!e.isVisible() || !(e.flags & LayoutEntry::HAS_HFW))
                continue;
            const LayoutItem& item = *e.item;
            // The minimum wins over the maximum: a 300 wide box with limits 50 to 200 gives 200.
            const int32_t w = std::max(std::min(geom.width(), item.maximumSize().x()), item.minimumSize().x());
            e.min_size = e.mhfw(w);
            e.size_hint = e.hfw(w);
            // Swaps the item's plain minimum for its minimum at this width: a total of 100 with 20
            // replaced by 35 becomes 115. The item is asked again because e.min_size may already
            // hold a width-dependent value.
            _layout_data.min_size = saturatedInt(int64_t(_layout_data.min_size) + e.min_size - item.minimumSize().y());
            _layout_data.size_hint = saturatedInt(int64_t(_layout_data.size_hint) + e.size_hint - item.sizeHint().y());
        }
        distribute(_layout_items, _layout_data);
    } else if (!_distributed || _distributed_size != _layout_data.size) {
        distribute(_layout_items, _layout_data);
        _distributed = true;
        _distributed_size = _layout_data.size;
    }

    _layout_data.min_size = reset_min;
    _layout_data.size_hint = reset_hint;

    const bool reverse = _direction == RightToLeft || _direction == BottomToTop;
    // Kept in 64 bits so that steps past the int32_t range do not wrap before saturatedInt()
    // narrows them.
    int64_t pos = along(geom.getMin());
    if (reverse)
        pos += along(geom.size());
    const int32_t cross_pos = across(geom.getMin());
    const int32_t cross_size = across(geom.size());

    for (const LayoutEntry& e : _layout_items) {
        if (!e.isVisible())
            continue;
        // Reversed boxes walk back from the far edge. From 100, sizes 40 and 55 with paddings 0
        // and 5 start at 60 and 0, leaving the gap between 55 and 60.
        if (reverse)
            pos -= int64_t(e.size) + e.padding;
        else
            pos += e.padding;
        const int32_t p = saturatedInt(pos);
        const LayoutSize min_corner = fromAlongAcross(p, cross_pos);
        const LayoutSize max_corner = fromAlongAcross(saturatedAdd(p, e.size), saturatedAdd(cross_pos, cross_size));
        e.item->setGeometry(LayoutRect(min_corner, max_corner));
        if (!reverse)
            pos += e.size;
    }
}

}  // namespace keelson::canvas
