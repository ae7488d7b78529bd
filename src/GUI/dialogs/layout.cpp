#include "src/GUI/dialogs/layout.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_listener.hpp"

#include <plib/pu.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::function<float(const char*)> measureWidth;
int layoutUnit = 5;

int unitFor(int pointSize) { return static_cast<int>(pointSize * (1.0 / 3.0) + 0.999); }

// The keys a widget's layout reads and writes. A layout asks each widget for a dozen of them
// several times over; looking each up by name among the widget's children was most of the
// work, so one walk over the children finds them all (the first of each name, as a lookup by
// name would), and the geometry written back goes to the nodes found or made once.
enum Key {
    kEnabled, kPadding, kDefaultPadding, kLabel, kLegend, kLayout, kWidth, kHeight, kPrefWidth, kPrefHeight,
    kPsw, kPsh, kHalign, kValign, kVertical, kStretch, kEqual, kRow, kCol, kRowspan, kColspan,
    kPw, kPh, kBx, kBy, kBw, kBh, kX, kY, kStretchShare, kKeyCount
};
constexpr const char* kKeyNames[kKeyCount] = {
    "enabled", "padding", "default-padding", "label", "legend", "layout", "width", "height", "pref-width",
    "pref-height", "_psw", "_psh", "halign", "valign", "vertical", "stretch", "equal", "row", "col", "rowspan",
    "colspan", "__pw", "__ph", "__bx", "__by", "__bw", "__bh", "x", "y", "__stretch"};

int keyOf(const std::string& name)
{
    // By length, then first letter: a widget's children are matched without hashing a name.
    constexpr size_t kLongest = 16;
    static const std::array<std::vector<int>, kLongest> byLength = [] {
        std::array<std::vector<int>, kLongest> table;
        for (int k = 0; k < kKeyCount; ++k)
            table[std::strlen(kKeyNames[k])].push_back(k);
        return table;
    }();
    if (name.empty() || name.size() >= kLongest)
        return -1;
    // Names this short are told apart within a character or two: compared in place rather
    // than by a library call per candidate.
    const char* text = name.data();
    for (int k : byLength[name.size()]) {
        const char* key = kKeyNames[k];
        size_t i = 0;
        while (i < name.size() && key[i] == text[i])
            ++i;
        if (i == name.size())
            return k;
    }
    return -1;
}

/// The kinds of widget the layout tells apart; the lists measure alike.
enum Kind { kDialogKind, kGroupKind, kFrameKind, kTextKind, kButtonKind, kCheckboxKind, kRadioKind, kInputKind,
            kComboKind, kSelectKind, kSliderKind, kListKind, kHRuleKind, kVRuleKind, kEmberKind, kOtherKind };

Kind kindOf(const std::string& name)
{
    // Asked once per widget of every layout: a name is told apart by its length and first
    // letter before any comparison, which costs less than hashing it.
    struct Entry {
        std::string_view name;
        Kind kind;
    };
    static constexpr Entry kinds[] = {
        {"", kDialogKind},         {"dialog", kDialogKind},         {"group", kGroupKind},
        {"frame", kFrameKind},     {"text", kTextKind},             {"button", kButtonKind},
        {"checkbox", kCheckboxKind}, {"radio", kRadioKind},         {"input", kInputKind},
        {"combo", kComboKind},     {"select", kSelectKind},         {"slider", kSliderKind},
        {"list", kListKind},       {"airport-list", kListKind},     {"property-list", kListKind},
        {"dial", kListKind},       {"waypointlist", kListKind},     {"hrule", kHRuleKind},
        {"vrule", kVRuleKind},     {"ember", kEmberKind}};
    const std::string_view wanted(name);
    for (const Entry& e : kinds)
        if (e.name.size() == wanted.size() && (wanted.empty() || e.name[0] == wanted[0]) && e.name == wanted)
            return e.kind;
    return kOtherKind;
}

/// Hears whether anything was added to or removed from the dialog whose records the layout
/// keeps (see WidgetTable), or the dialog went away. It hears the structure only, so the
/// stores below stay on their plain path.
class StructureWatch : public KSPropertyChangeListener
{
public:
    StructureWatch() : KSPropertyChangeListener(false) {}
    ~StructureWatch() override { unwatch(); }

    void watch(KSPropertyNode* node)
    {
        if (node == _node)
            return;
        unwatch();
        _node = node;
        node->addChangeListener(this);
    }
    void unwatch()
    {
        if (_node) {
            KSPropertyNode* node = _node;
            _node = nullptr;
            node->removeChangeListener(this);
        }
    }
    KSPropertyNode* watched() const { return _node; }

    void childAdded(KSPropertyNode*, KSPropertyNode*) override { heard(); }
    void childRemoved(KSPropertyNode*, KSPropertyNode*) override { heard(); }
    void unregisterProperty(KSPropertyNode* node) override
    {
        KSPropertyChangeListener::unregisterProperty(node);
        if (node == _node) { // the dialog went away (or the watch was taken off)
            _node = nullptr;
            changed = true;
        }
    }

    /// Set when the watched structure changed; the layout's own keys made are not changes.
    /// Told on the thread that made the change, so the flag is atomic.
    std::atomic<bool> changed = false;
    bool ownWrite = false;

private:
    void heard()
    {
        if (!ownWrite)
            changed = true;
    }
    KSPropertyNode* _node = nullptr;
};

StructureWatch& structureWatch()
{
    static StructureWatch watch;
    return watch;
}

/// What one layout knows of a widget: its node, its kind, its keys, its widget children (a
/// run of the table's child list), its padding and preferred size once worked out, and the
/// widget of its parent when it was reached from there.
struct Widget {
    KSPropertyNode* node = nullptr;
    Widget* parent = nullptr;
    Kind kind = kOtherKind;
    std::array<KSPropertyNode*, kKeyCount> keys{};
    uint32_t firstChild = 0, childCount = 0;
    bool sized = false, padded = false;
    int w = 0, h = 0, padding = 0;

    KSPropertyNode* operator[](Key k) const { return keys[k]; }
    int intOr(Key k, int fallback) const { return keys[k] ? keys[k]->getIntValue() : fallback; }
    bool boolOr(Key k, bool fallback) const { return keys[k] ? keys[k]->getBoolValue() : fallback; }
    bool container() const { return kind == kDialogKind || kind == kGroupKind || kind == kFrameKind; }
    /// Enabled and not a script: the widgets the layout measures and places.
    bool measured() const { return kind != kEmberKind && boolOr(kEnabled, true); }
    void write(Key k, int value)
    {
        if (!keys[k]) {
            // The record knows of the key it makes: not a change to the dialog's shape.
            struct Own {
                StructureWatch& watch = structureWatch();
                Own() { watch.ownWrite = true; }
                ~Own() { watch.ownWrite = false; }
            } own;
            keys[k] = node->getChild(kKeyNames[k], 0, true);
        }
        keys[k]->setIntValue(value);
    }
};

/// A widget child in the table's list: its node, and its widget once a layout has reached it
/// (so a container finds its children's widgets without looking them up again).
struct ChildEntry {
    KSPropertyNode* node;
    Widget* widget;
};

// One call of preferredSize or arrange, with the calls it makes, knows each widget once.
// Nothing a layout writes changes a widget's keys, padding or preferred size before that
// widget itself is placed, so the first answers serve the later questions of the same call.
//
// A dialog's layout asks for each widget a dozen times, so the table is kept from one layout
// to the next: its widgets lie in blocks that stay put (the layout holds a widget while it
// looks up others), the children of all of them in one list, and a widget is found by its node
// in an open-addressed index. Nothing is allocated once a dialog of that size has been laid
// out.
//
// What a widget's record holds of the tree's shape (its kind, which children are its keys and
// which are widgets) is found by walking its children, and that walk over thousands of nodes
// was most of a layout's time. So when the same dialog is laid out again and nothing was added
// to or removed from it since, the records are kept and only what each layout works out afresh
// (sizes, paddings) is forgotten; the values are always read from the nodes. A listener that
// hears the dialog's structure only (the stores below stay on their plain path) tells when a
// node comes or goes, or the dialog itself goes away. A layout that reaches a widget outside
// the dialog it started from is not kept.
class WidgetTable
{
public:
    void clear()
    {
        _used = 0;
        _count = 0;
        _children.clear();
        std::fill(_slots.begin(), _slots.end(), Slot{});
        _root = nullptr;
        _foreign = false;
    }

    /// A layout begins: the records of the last are kept if they still describe the tree.
    void begin()
    {
        StructureWatch& watch = structureWatch();
        if (!_kept || watch.changed || !_root || watch.watched() != _root)
            clear();
        else
            forgetSizes();
        watch.changed = false;
        _kept = false;
        _entered = false;
    }
    /// The layout that began is over: its records are kept for the next if it stayed inside
    /// one dialog, which is then watched.
    void end()
    {
        StructureWatch& watch = structureWatch();
        if (_root && !_foreign && !watch.changed) {
            watch.watch(_root);
            _kept = true;
        } else {
            watch.unwatch();
            _kept = false;
        }
        watch.changed = false;
    }
    /// A layout call starts from this node: the first of a layout names the dialog (another
    /// one than the kept records describe empties the table); a later one that needs a new
    /// record reaches outside it.
    void entered(const KSPropertyNode* node, bool made)
    {
        if (made && node != _root)
            _foreign = true;
    }
    void enter(KSPropertyNode* node)
    {
        if (_entered)
            return;
        _entered = true;
        if (node != _root) {
            clear();
            _root = node;
        }
    }

    /// The widget of the node; `made` tells whether it was added (and must be filled in).
    Widget& find(const KSPropertyNode* node, bool& made)
    {
        if (2 * (_count + 1) > _slots.size())
            grow();
        size_t i = slotOf(node);
        for (; _slots[i].node; i = (i + 1) & (_slots.size() - 1))
            if (_slots[i].node == node) {
                made = false;
                return *_slots[i].widget;
            }
        Widget* widget = fresh();
        _slots[i] = {node, widget};
        ++_count;
        made = true;
        return *widget;
    }

    std::vector<ChildEntry>& children() { return _children; }

private:
    void forgetSizes()
    {
        for (size_t i = 0; i < _used; ++i) {
            Widget& w = _blocks[i / kBlock][i % kBlock];
            w.sized = w.padded = false;
        }
    }

    static constexpr size_t kBlock = 256;
    struct Slot {
        const KSPropertyNode* node = nullptr;
        Widget* widget = nullptr;
    };

    size_t slotOf(const KSPropertyNode* node) const
    {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(node)) * 0x9E3779B97F4A7C15ull) >> _shift);
    }
    void grow()
    {
        std::vector<Slot> old(_slots.size() < 64 ? 128 : 2 * _slots.size());
        old.swap(_slots);
        _shift = 64 - __builtin_ctzll(_slots.size());
        for (const Slot& slot : old)
            if (slot.node) {
                size_t i = slotOf(slot.node);
                while (_slots[i].node)
                    i = (i + 1) & (_slots.size() - 1);
                _slots[i] = slot;
            }
    }
    Widget* fresh()
    {
        if (_used == _blocks.size() * kBlock)
            _blocks.push_back(std::make_unique<Widget[]>(kBlock));
        Widget* widget = &_blocks[_used / kBlock][_used % kBlock];
        ++_used;
        *widget = Widget{};
        return widget;
    }

    std::vector<std::unique_ptr<Widget[]>> _blocks;
    size_t _used = 0;
    std::vector<Slot> _slots;
    int _shift = 64;
    size_t _count = 0;
    std::vector<ChildEntry> _children;
    KSPropertyNode* _root = nullptr;       // the dialog the records describe
    bool _foreign = false;                 // a record was made outside it
    bool _kept = false;                    // the last layout's records may serve the next
    bool _entered = false;                 // the layout under way has named its dialog
};

WidgetTable* currentWidgets = nullptr;

Widget& widgetOf(KSPropertyNode* node, bool* madeNow = nullptr)
{
    bool made = false;
    Widget& w = currentWidgets->find(node, made);
    if (madeNow)
        *madeNow = made;
    if (made) {
        w.node = node;
        w.kind = kindOf(node->getNameString());
        const int count = node->nChildren();
        std::vector<ChildEntry>& list = currentWidgets->children();
        w.firstChild = uint32_t(list.size());
        // The walk reads each child's index, name and child count, which lie on three cache
        // lines of a node the last pass touched long ago: asked for all at once, the misses
        // overlap instead of each waiting on the branch the one before decided.
        for (int i = 0; i < count; ++i) {
            const char* child = reinterpret_cast<const char*>(node->getChild(i));
            __builtin_prefetch(child);
            __builtin_prefetch(child + 64);
            __builtin_prefetch(child + 128);
        }
        for (int i = 0; i < count; ++i) {
            KSPropertyNode* child = node->getChild(i);
            const std::string& name = child->getNameString();
            const bool rule = name.size() == 5 && name[1] == 'r' && (name == "hrule" || name == "vrule");
            if (rule || child->nChildren() > 0)
                list.push_back({child, nullptr});
            if (child->getIndex() == 0) {
                const int k = keyOf(name);
                if (k >= 0 && !w.keys[k])
                    w.keys[k] = child;
            }
        }
        w.childCount = uint32_t(list.size()) - w.firstChild;
    }
    return w;
}

/// The widget a layout call starts from.
Widget& entryOf(KSPropertyNode* node)
{
    currentWidgets->enter(node);
    bool made = false;
    Widget& w = widgetOf(node, &made);
    currentWidgets->entered(node, made);
    return w;
}

/// The widget of a container's i-th widget child, looked up once and then kept in the list.
Widget& childOf(Widget& parent, size_t i)
{
    ChildEntry& entry = currentWidgets->children()[parent.firstChild + i];
    if (entry.widget)
        return *entry.widget;
    Widget& child = widgetOf(entry.node);
    if (!child.parent)
        child.parent = &parent;
    // Read afresh: making the child's widget grows the list.
    currentWidgets->children()[parent.firstChild + i].widget = &child;
    return child;
}

/// Gives a call the widget table unless a pass or an outer call has it.
class Scope
{
public:
    Scope()
    {
        if (!currentWidgets) {
            static WidgetTable shared;
            shared.begin();
            currentWidgets = &shared;
            _own = true;
        }
    }
    ~Scope()
    {
        if (_own) {
            currentWidgets->end();
            currentWidgets = nullptr;
        }
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool _own = false;
};

struct TableCell {
    Widget* widget;
    int w, h, row, col, rowspan, colspan;
};

/// The padding around a widget: its own, else its parent's default, else 4 for a leaf.
int paddingOf(Widget& self)
{
    if (!self.padded) {
        if (self[kPadding]) {
            self.padding = self[kPadding]->getIntValue();
        } else {
            // A widget reached from its container reads the container's record; the one a
            // layout starts from asks its parent, which lies outside the dialog's records.
            const KSPropertyNode* fallback = nullptr;
            if (self.parent) {
                fallback = self.parent->keys[kDefaultPadding];
            } else if (const KSPropertyNode* parent = self.node->getParent()) {
                fallback = parent->getChild(kKeyNames[kDefaultPadding], 0);
            }
            self.padding = fallback ? fallback->getIntValue() : self.container() ? 0 : 4;
        }
        self.padded = true;
    }
    return self.padding;
}

void preferredSizeOf(Widget& self, int& w, int& h);
void place(Widget& self, int x, int y, int w, int h);

void boxLayout(Widget& self, bool apply, bool vertical, int& w, int& h)
{
    const size_t count = self.childCount;
    std::vector<int> along(count, 0);
    int total = 0, maxAcross = 0, stretchCount = 0, eqA = 0, eqC = 0, eqSum = 0, nEq = 0;
    for (size_t i = 0; i < count; ++i) {
        Widget& c = childOf(self, i);
        if (!c.boolOr(kEnabled, true))
            continue;
        int cw = 0, ch = 0;
        preferredSizeOf(c, cw, ch);
        const int a = vertical ? ch : cw;
        const int across = vertical ? cw : ch;
        along[i] = a;
        total += a;
        maxAcross = std::max(maxAcross, across);
        if (c.boolOr(kStretch, false)) {
            ++stretchCount;
        } else if (c.boolOr(kEqual, false)) {
            const int q = paddingOf(c);
            eqA = std::max(eqA, a - 2 * q);
            eqC = std::max(eqC, across - 2 * q);
            eqSum += a - 2 * q;
            ++nEq;
        }
    }
    if (stretchCount == 0)
        stretchCount = static_cast<int>(count);
    const bool allStretch = stretchCount == static_cast<int>(count);
    total += eqA * nEq - eqSum;

    if (!apply) {
        w = vertical ? maxAcross : total;
        h = vertical ? total : maxAcross;
        return;
    }
    const int length = self.intOr(vertical ? kHeight : kWidth, 0);
    const int across = self.intOr(vertical ? kWidth : kHeight, 0);
    int extra = std::max(0, length - total);
    int left = stretchCount;
    int pos = 0;
    for (size_t n = 0; n < count; ++n) {
        const size_t i = vertical ? count - 1 - n : n;
        Widget& c = childOf(self, i);
        if (!c.boolOr(kEnabled, true))
            continue;
        int size = along[i];
        if (c.boolOr(kEqual, false)) {
            const int q = paddingOf(c);
            size = eqA + 2 * q;
            c.write(vertical ? kPsh : kPsw, eqA);
            c.write(vertical ? kPsw : kPsh, eqC);
        }
        if ((allStretch || c.boolOr(kStretch, false)) && left > 0) {
            const int share = extra / left;
            extra -= share;
            --left;
            size += share;
            c.write(kStretchShare, share);
        }
        if (vertical)
            place(c, 0, pos, across, size);
        else
            place(c, pos, 0, size, across);
        pos += size;
    }
}

void tableLayout(Widget& self, bool apply, int& w, int& h)
{
    std::vector<TableCell> cells;
    for (size_t i = 0; i < self.childCount; ++i) {
        Widget& c = childOf(self, i);
        TableCell cell{&c, 0, 0, c.intOr(kRow, 0), c.intOr(kCol, 0), c.intOr(kRowspan, 1), c.intOr(kColspan, 1)};
        // Cells outside the table, or sized by hostile text, are refused.
        if (cell.row < 0 || cell.col < 0 || cell.rowspan < 1 || cell.colspan < 1
            || cell.row >= AVDialogLayout::kMaxTableIndex || cell.col >= AVDialogLayout::kMaxTableIndex
            || cell.rowspan > AVDialogLayout::kMaxTableIndex || cell.colspan > AVDialogLayout::kMaxTableIndex) {
            KS_LOG(KS_GUI, KS_ALERT, "table cell " << c.node->getPath() << " refused: row " << cell.row << ", col "
                                                   << cell.col << ", rowspan " << cell.rowspan << ", colspan "
                                                   << cell.colspan);
            continue;
        }
        preferredSizeOf(c, cell.w, cell.h);
        cells.push_back(cell);
    }
    int rows = 0, cols = 0;
    for (const TableCell& c : cells) {
        rows = std::max(rows, c.row + c.rowspan);
        cols = std::max(cols, c.col + c.colspan);
    }
    std::vector<int> rowH(rows, 0), colW(cols, 0);
    for (TableCell& c : cells)
        c.row = rows - c.row - c.rowspan;
    for (const TableCell& c : cells) {
        if (c.rowspan < 2)
            rowH[c.row] = std::max(rowH[c.row], c.h);
        if (c.colspan < 2)
            colW[c.col] = std::max(colW[c.col], c.w);
    }
    auto spread = [](std::vector<int>& sizes, int first, int span, int wanted) {
        int have = 0;
        for (int j = 0; j < span; ++j)
            have += sizes[first + j];
        int d = wanted - have;
        if (d <= 0)
            return;
        for (int j = 0; j < span; ++j) {
            const int share = d / (span - j);
            sizes[first + j] += share;
            d -= share;
        }
    };
    for (const TableCell& c : cells) {
        if (c.rowspan > 1)
            spread(rowH, c.row, c.rowspan, c.h);
        if (c.colspan > 1)
            spread(colW, c.col, c.colspan, c.w);
    }
    int sumH = 0, sumW = 0;
    for (int v : rowH)
        sumH += v;
    for (int v : colW)
        sumW += v;
    if (!apply) {
        w = sumW;
        h = sumH;
        return;
    }
    const int p = paddingOf(self);
    auto share = [](std::vector<int>& sizes, int extra) {
        const int n = static_cast<int>(sizes.size());
        for (int i = 0; i < n; ++i) {
            const int s = extra / (n - i);
            sizes[i] += s;
            extra -= s;
        }
    };
    share(rowH, self.intOr(kHeight, 0) - 2 * p - sumH);
    share(colW, self.intOr(kWidth, 0) - 2 * p - sumW);
    std::vector<int> rowPos(rows + 1, 0), colPos(cols + 1, 0);
    for (int i = 0; i < rows; ++i)
        rowPos[i + 1] = rowPos[i] + rowH[i];
    for (int i = 0; i < cols; ++i)
        colPos[i + 1] = colPos[i] + colW[i];
    for (const TableCell& c : cells)
        place(*c.widget, colPos[c.col], rowPos[c.row], colPos[c.col + c.colspan] - colPos[c.col],
              rowPos[c.row + c.rowspan] - rowPos[c.row]);
}

/// Lays out a container's children by its layout key (`apply` places them, else measures).
void layoutChildren(Widget& self, bool apply, int& w, int& h)
{
    const std::string_view layout = self[kLayout]->getStringValue();
    if (layout == "hbox")
        boxLayout(self, apply, false, w, h);
    else if (layout == "vbox")
        boxLayout(self, apply, true, w, h);
    else if (layout == "table")
        tableLayout(self, apply, w, h);
}

void measure(Widget& self, int& w, int& h)
{
    w = h = 0;
    if (!self.measured())
        return;
    const int U = layoutUnit;
    const int L = self[kLabel] ? AVDialogLayout::stringWidth(self[kLabel]->getStringValue()) : 0;
    const int G = self[kLegend] ? AVDialogLayout::stringWidth(self[kLegend]->getStringValue()) : 0;
    const Kind k = self.kind;
    if (self.container()) {
        if (self[kLayout]) {
            layoutChildren(self, false, w, h);
        } else {
            w = self.intOr(kWidth, 0);
            h = self.intOr(kHeight, 0);
        }
    } else if (k == kTextKind) {
        w = L;
        h = 3 * U;
    } else if (k == kButtonKind) {
        w = L == 0 ? G + 6 * U : G + L + 7 * U;
        h = 6 * U;
    } else if (k == kCheckboxKind || k == kRadioKind) {
        w = L == 0 ? 3 * U : L + 6 * U;
        h = 3 * U;
    } else if (k == kInputKind || k == kComboKind || k == kSelectKind) {
        w = 17 * U;
        h = 6 * U;
    } else if (k == kSliderKind) {
        const bool vertical = self.boolOr(kVertical, false);
        w = vertical ? 4 * U : 17 * U;
        h = vertical ? 17 * U : 4 * U;
    } else if (k == kListKind) {
        w = h = 12 * U;
    } else if (k == kHRuleKind) {
        h = 1;
    } else if (k == kVRuleKind) {
        w = 1;
    }
    if (self[kPrefWidth])
        w = self[kPrefWidth]->getIntValue();
    if (self[kPrefHeight])
        h = self[kPrefHeight]->getIntValue();
    const int p = paddingOf(self);
    w += 2 * p;
    h += 2 * p;
    self.write(kPw, w);
    self.write(kPh, h);
}

void preferredSizeOf(Widget& self, int& w, int& h)
{
    if (!self.sized) {
        measure(self, w, h);
        self.sized = true;
        self.w = w;
        self.h = h;
    }
    w = self.w;
    h = self.h;
}

void place(Widget& self, int x, int y, int w, int h)
{
    if (!self.measured())
        return;
    self.write(kBx, x);
    self.write(kBy, y);
    self.write(kBw, w);
    self.write(kBh, h);
    const int p = paddingOf(self);
    const int cx = x + p, cy = y + p, aw = w - 2 * p, ah = h - 2 * p;
    int pw = 0, ph = 0;
    preferredSizeOf(self, pw, ph);
    pw -= 2 * p;
    ph -= 2 * p;
    if (self[kPsw])
        pw = self[kPsw]->getIntValue();
    if (self[kPsh])
        ph = self[kPsh]->getIntValue();

    const Kind k = self.kind;
    const bool container = self.container();
    // The alignments as views: most widgets take the default, and a named one is compared
    // without copying it.
    std::string_view halign = container || k == kHRuleKind ? "fill" : "center";
    std::string_view valign = container || k == kVRuleKind ? "fill" : "center";
    if (self[kHalign])
        halign = self[kHalign]->getStringValue();
    if (self[kValign])
        valign = self[kValign]->getStringValue();

    int gx = cx, gw = aw, gy = cy, gh = ah;
    if (halign == "left") {
        gw = pw;
    } else if (halign == "right") {
        gw = pw;
        gx = x + w - pw - p;
    } else if (halign == "center") {
        gx = cx + (aw - pw) / 2;
        gw = pw;
    }
    if (valign == "bottom") {
        gh = ph;
    } else if (valign == "top") {
        gh = ph;
        gy = y + h - ph - p;
    } else if (valign == "center") {
        gy = cy + (ah - ph) / 2;
        gh = ph;
    }

    const int U = layoutUnit;
    if (k == kTextKind) {
        gx -= 5;
        gw = 0;
    } else if (k == kInputKind || k == kComboKind || k == kSelectKind) {
        gy += (gh - 6 * U) / 2;
        gh = 6 * U;
    } else if (k == kCheckboxKind || k == kRadioKind) {
        gw = 3 * U;
        gy += (gh - 3 * U) / 2;
        gh = 3 * U;
    } else if (k == kSliderKind) {
        if (self.boolOr(kVertical, false)) {
            gx += (gw - 4 * U) / 2;
            gw = 4 * U;
        } else {
            gy += (gh - 4 * U) / 2;
            gh = 4 * U;
        }
    }
    self.write(kX, gx);
    self.write(kY, gy);
    self.write(kWidth, gw);
    self.write(kHeight, gh);

    if (container && self[kLayout]) {
        int ow = 0, oh = 0;
        layoutChildren(self, true, ow, oh);
    }
}

} // namespace

struct AVDialogLayout::Pass::Table {
    Scope scope;
};

AVDialogLayout::Pass::Pass() : _table(std::make_unique<Table>()) {}

AVDialogLayout::Pass::~Pass() = default;

void AVDialogLayout::setMeasureFont(const puFont& font, int pointSize)
{
    puFont copy = font;
    measureWidth = [copy](const char* text) { return copy.getFloatStringWidth(text); };
    layoutUnit = unitFor(pointSize);
}

void AVDialogLayout::setMeasure(std::function<float(const char*)> width, int pointSize)
{
    measureWidth = std::move(width);
    layoutUnit = unitFor(pointSize);
}

int AVDialogLayout::unit() { return layoutUnit; }

int AVDialogLayout::stringWidth(const char* text)
{
    if (!text)
        return 0;
    if (!measureWidth)
        measureWidth = [](const char* t) { return puGetDefaultLegendFont().getFloatStringWidth(t); };
    return static_cast<int>(measureWidth(text) + 0.999f);
}

int AVDialogLayout::widgetPadding() const
{
    Scope scope;
    return paddingOf(entryOf(_node.get()));
}

void AVDialogLayout::preferredSize(int& w, int& h)
{
    Scope scope;
    preferredSizeOf(entryOf(_node.get()), w, h);
}

void AVDialogLayout::arrange(int x, int y, int w, int h)
{
    Scope scope;
    place(entryOf(_node.get()), x, y, w, h);
}
