/*
 * Divides a layout's rectangle among its items and walks the item list through itemAt and takeAt,
 * which the concrete layouts supply. A new rectangle arrives in contentsRectChanged, which runs
 * doLayout and then drops the dirty flag. distribute works on one axis: it reads limits, stretch
 * and flags from the entries and writes padding, size and the done bit back into them, keeping
 * nothing in the layout itself.
 */
#include "keelson/canvas/layout/layout.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>

namespace keelson::canvas {

int32_t LayoutEntry::hfw(int32_t w) const
{
    // The flag stored in the entry decides, not the item, so it must be current when this is
    // called. Without it the width is ignored.
    return (flags & HAS_HFW) ? item->heightForWidth(w) : item->sizeHint().y();
}

int32_t LayoutEntry::mhfw(int32_t w) const
{
    return (flags & HAS_HFW) ? item->minimumHeightForWidth(w) : item->minimumSize().y();
}

LayoutRect Layout::alignmentRect(const LayoutRect& geom) const
{
    // A filling layout takes the whole cell even beyond its maximum size, and distribute then
    // places the excess. The base version would shrink it to the maximum and centre it.
    return alignment() == AlignFill ? geom : LayoutItem::alignmentRect(geom);
}

void Layout::clear()
{
    // Ends only because itemAt gives null past the end and takeAt really removes the entry, moving
    // the next one to index 0.
    while (itemAt(0))
        takeAt(0);
}

void Layout::removeItem(const LayoutItemRef& item)
{
    for (std::size_t i = 0;; ++i) {
        // This reference keeps the item alive while takeAt drops the layout's own.
        LayoutItemRef at = itemAt(i);
        if (!at)
            return;
        if (at == item) {
            takeAt(i);
            return;
        }
    }
}

void Layout::contentsRectChanged(const LayoutRect& rect)
{
    doLayout(rect);
    // With the flag down, a later setGeometry that yields the same rectangle skips the layout
    // pass.
    _flags &= ~LAYOUT_DIRTY;
}

namespace {

void markDone(LayoutEntry& e, bool done)
{
    if (done)
        e.flags |= LayoutEntry::LAYOUT_DONE;
    else
        e.flags &= ~LayoutEntry::LAYOUT_DONE;
}

}  // namespace

// The totals in `space` must match the visible entries, since the room to share is computed from
// them and not summed again here. Hidden entries are skipped throughout and keep their old padding
// and size.
void Layout::distribute(std::vector<LayoutEntry>& items, const LayoutEntry& space) const
{
    const int32_t num_children = static_cast<int32_t>(items.size());
    // Locals, not members: the compiler keeps them in registers across the entries' writes.
    int32_t num_not_done = 0, sum_stretch = 0, space_stretch = 0, space_left = 0;

    KS_LOG(KS_GUI, KS_DEBUG,
           "Layout::distribute(" << space.size << "px for " << num_children << " items, s.t."
                                 << " min=" << space.min_size << ", hint=" << space.size_hint
                                 << ", max=" << space.max_size << ")");

    if (space.size < space.min_size) {
        // Too little room: every visible item gets its minimum, in order, and the layout
        // overflows its rectangle. Said at the debug level: a box too small for its items is
        // laid out again at every resize, and a warning each time flooded the log.
        KS_LOG(KS_GUI, KS_DEBUG, "Layout: not enough size (not implemented)");
        for (LayoutEntry& e : items) {
            if (!e.isVisible())
                continue;
            e.size = e.min_size;
            e.padding = e.padding_fixed;
            markDone(e, true);
        }
    } else if (space.size < space.max_size) {
        const bool less_then_hint = space.size < space.size_hint;
        sum_stretch = 0;
        space_stretch = 0;
        // Entries start at their minimum and grow towards the hint, or start at the hint and grow
        // towards the maximum. With min 60, hint 120 and size 100, the start is the minimum and 40
        // is left to share.
        space_left = saturatedInt(int64_t(space.size) - (less_then_hint ? space.min_size : space.size_hint));

        for (int32_t i = 0; i < num_children; ++i) {
            LayoutEntry& e = items[i];
            if (!e.isVisible())
                continue;
            e.size = less_then_hint ? e.min_size : e.size_hint;
            e.padding = e.padding_fixed;
            const bool done = e.size >= (less_then_hint ? e.size_hint : e.max_size);
            // Flags outlive a pass, so the bit is written both ways. An entry already at its limit
            // takes no part in the sharing.
            markDone(e, done);
            if (done)
                continue;
            ++num_not_done;
            if (e.stretch > 0) {
                sum_stretch = saturatedAdd(sum_stretch, e.stretch);
                // Sum of the current sizes of the stretching entries; together with space_left it
                // is what they divide by stretch factor.
                space_stretch = saturatedAdd(space_stretch, e.size);
            }
        }

        while (space_left > 0) {
            // Also guards the division below against zero.
            if (num_not_done <= 0) {
                KS_LOG(KS_GUI, KS_WARN, "space left, but no more items?");
                break;
            }
            // At least 1, so the loop still advances with fewer pixels than entries: 10px for
            // three entries gives 3 each, and the last pixel goes to the first entry in the next
            // round.
            const int32_t space_per_element = std::max(1, space_left / num_not_done);

            for (int32_t i = 0; i < num_children; ++i) {
                LayoutEntry& e = items[i];
                if (!e.isVisible())
                    continue;
                if (e.flags & LayoutEntry::LAYOUT_DONE)
                    continue;

                bool became_done = false;
                if (sum_stretch > 0 && e.stretch == 0) {
                    // While stretchable items remain, the others keep their size.
                    markDone(e, became_done = true);
                } else {
                    const int64_t limit = less_then_hint ? e.size_hint : e.max_size;
                    int64_t new_size;
                    if (sum_stretch > 0) {
                        // The target is the entry's share of the whole stretch space, not an
                        // increment. Sizes 10 and 30 with stretch 1 and 3 and 60 left: the first
                        // gets 1 * (40 + 60) / 4 = 25, the second 3 * (55 + 45) / 4 = 75.
                        new_size = int64_t(e.stretch) * (int64_t(space_stretch) + space_left) / sum_stretch;
                        if (e.size < new_size && new_size < limit) {
                            space_stretch = saturatedInt(int64_t(space_stretch) + new_size - e.size);
                        } else {
                            // An entry at its limit, or already as large as its share, leaves the
                            // pool with its stretch and its old size, so the remaining entries
                            // divide only what is still theirs. It never shrinks.
                            markDone(e, became_done = true);
                            sum_stretch -= e.stretch;
                            space_stretch = saturatedInt(int64_t(space_stretch) - e.size);
                            new_size = new_size >= limit ? limit : e.size;
                        }
                    } else {
                        // The cap at space_left matters when the minimum step of 1 would hand out
                        // more than remains.
                        new_size = int64_t(e.size) + std::min(space_per_element, space_left);
                        if (new_size >= limit) {
                            markDone(e, became_done = true);
                            new_size = limit;
                        }
                    }
                    // Needs the old e.size, so it must come before the assignment below; after a
                    // capped entry only the pixels really used are taken off.
                    space_left = saturatedInt(int64_t(space_left) + e.size - new_size);
                    e.size = saturatedInt(new_size);
                }

                if (became_done) {
                    --num_not_done;
                    // The last stretchable item finished: share what is left afresh.
                    if (sum_stretch <= 0 && e.stretch > 0)
                        break;
                }
            }
        }
    } else {
        // Every entry gets its maximum here; only the excess is still to be placed.
        space_left = saturatedInt(int64_t(space.size) - space.max_size);
        int32_t num_align = 0;
        // The aligned entries must be counted before the second walk, because a single one of them
        // anywhere means that no gaps are added.
        for (const LayoutEntry& e : items) {
            if (!e.isVisible())
                continue;
            ++num_not_done;
            if (e.flags & LayoutEntry::ALIGNED)
                ++num_align;
        }
        KS_LOG(KS_GUI, KS_DEBUG,
               "Distributing excess space: not_done=" << num_not_done << ", num_align=" << num_align
                                                      << ", space_left=" << space_left);
        for (LayoutEntry& e : items) {
            if (!e.isVisible())
                continue;
            e.padding = e.padding_fixed;
            e.size = e.max_size;
            int32_t space_add = 0;
            if (e.flags & LayoutEntry::ALIGNED) {
                // The item aligns itself inside its larger cell.
                space_add = space_left / num_align;
                --num_align;
                e.size = saturatedAdd(e.max_size, space_add);
            } else if (num_align <= 0) {
                // One more gap than entries, so the last share stays free after the final item.
                // With 30px and two entries: 30 / 3 = 10 before the first, 20 / 2 = 10 before the
                // second, 10 at the end.
                space_add = space_left / (num_not_done + 1);
                --num_not_done;
                e.padding = saturatedAdd(e.padding, space_add);
            }
            space_left -= space_add;
        }
    }

    // Checked once up front so that the walk over the entries costs nothing when debug output is
    // off.
    if (ksLogStream().wouldLog(KS_GUI, KS_DEBUG)) {
        KS_LOG(KS_GUI, KS_DEBUG, "distribute:");
        for (int32_t i = 0; i < num_children; ++i) {
            const LayoutEntry& e = items[i];
            if (e.isVisible())
                KS_LOG(KS_GUI, KS_DEBUG, i << ") pad=" << e.padding << ", size= " << e.size);
            else
                KS_LOG(KS_GUI, KS_DEBUG, i << ") [hidden]");
        }
    }
}

}  // namespace keelson::canvas
