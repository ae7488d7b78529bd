#include "src/GUI/dialogs/layout.hpp"

#include "keelson/debug/logstream.hpp"

#include <plib/pu.h>

#include <algorithm>
#include <array>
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

/// What one layout knows of a widget: its kind, its keys, its widget children (a run of the
/// table's child list), its preferred size once measured.
struct Widget {
    Kind kind = kOtherKind;
    std::array<KSPropertyNode*, kKeyCount> keys{};
    uint32_t firstChild = 0, childCount = 0;
    bool sized = false;
    int w = 0, h = 0;

    KSPropertyNode* operator[](Key k) const { return keys[k]; }
    int intOr(Key k, int fallback) const { return keys[k] ? keys[k]->getIntValue() : fallback; }
    bool boolOr(Key k, bool fallback) const { return keys[k] ? keys[k]->getBoolValue() : fallback; }
    void write(KSPropertyNode* node, Key k, int value)
    {
        if (!keys[k])
            keys[k] = node->getChild(kKeyNames[k], 0, true);
        keys[k]->setIntValue(value);
    }
};

// One call of preferredSize or arrange, with the calls it makes, knows each widget once.
// Nothing a layout writes changes a widget's keys or preferred size before that widget itself
// is placed, so the first answers serve the later questions of the same call.
//
// A dialog's layout asks for each widget a dozen times, so the table is kept from one layout
// to the next and only emptied: its widgets lie in blocks that stay put (the layout holds a
// widget while it looks up others), the children of all of them in one list, and a widget is
// found by its node in an open-addressed index. Nothing is allocated once a dialog of that
// size has been laid out.
class WidgetTable
{
public:
    void clear()
    {
        _used = 0;
        _count = 0;
        _children.clear();
        std::fill(_slots.begin(), _slots.end(), Slot{});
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

    size_t childCount(const Widget& w) const { return w.childCount; }
    /// Read afresh each time: the list grows as widgets are added.
    KSPropertyNode* child(const Widget& w, size_t i) const { return _children[w.firstChild + i]; }
    std::vector<KSPropertyNode*>& children() { return _children; }

private:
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
    std::vector<KSPropertyNode*> _children;
};

WidgetTable* currentWidgets = nullptr;

Widget& widgetOf(KSPropertyNode* node)
{
    bool made = false;
    Widget& w = currentWidgets->find(node, made);
    if (made) {
        w.kind = kindOf(node->getNameString());
        const int count = node->nChildren();
        std::vector<KSPropertyNode*>& list = currentWidgets->children();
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
                list.push_back(child);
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

/// Gives a call the widget table unless a pass or an outer call has it.
class Scope
{
public:
    Scope()
    {
        if (!currentWidgets) {
            static WidgetTable shared;
            shared.clear();
            currentWidgets = &shared;
            _own = true;
        }
    }
    ~Scope()
    {
        if (_own)
            currentWidgets = nullptr;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool _own = false;
};

struct TableCell {
    KSPropertyNode* node;
    int w, h, row, col, rowspan, colspan;
};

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

bool AVDialogLayout::isContainer() const
{
    Scope scope;
    const Kind k = widgetOf(_node.get()).kind;
    return k == kDialogKind || k == kGroupKind || k == kFrameKind;
}

bool AVDialogLayout::measured() const
{
    Scope scope;
    const Widget& self = widgetOf(_node.get());
    return self.boolOr(kEnabled, true) && self.kind != kEmberKind;
}

int AVDialogLayout::widgetPadding() const
{
    Scope scope;
    const Widget& self = widgetOf(_node.get());
    if (self[kPadding])
        return self[kPadding]->getIntValue();
    KSPropertyNode* parent = _node->getParent();
    if (parent) {
        const Widget& up = widgetOf(parent);
        if (up[kDefaultPadding])
            return up[kDefaultPadding]->getIntValue();
    }
    return isContainer() ? 0 : 4;
}

void AVDialogLayout::preferredSize(int& w, int& h)
{
    Scope scope;
    Widget& self = widgetOf(_node.get());
    if (!self.sized) {
        measure(w, h);
        self.sized = true;
        self.w = w;
        self.h = h;
    }
    w = self.w;
    h = self.h;
}

void AVDialogLayout::measure(int& w, int& h)
{
    w = h = 0;
    if (!measured())
        return;
    Widget& self = widgetOf(_node.get());
    const int U = layoutUnit;
    const int L = self[kLabel] ? stringWidth(self[kLabel]->getStringValue()) : 0;
    const int G = self[kLegend] ? stringWidth(self[kLegend]->getStringValue()) : 0;
    const Kind k = self.kind;
    if (isContainer()) {
        if (self[kLayout]) {
            const std::string layout = self[kLayout]->getStringValue();
            if (layout == "hbox")
                boxLayout(false, false, w, h);
            else if (layout == "vbox")
                boxLayout(false, true, w, h);
            else if (layout == "table")
                tableLayout(false, w, h);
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
    const int p = widgetPadding();
    w += 2 * p;
    h += 2 * p;
    self.write(_node.get(), kPw, w);
    self.write(_node.get(), kPh, h);
}

void AVDialogLayout::arrange(int x, int y, int w, int h)
{
    Scope scope;
    place(x, y, w, h);
}

void AVDialogLayout::place(int x, int y, int w, int h)
{
    if (!measured())
        return;
    Widget& self = widgetOf(_node.get());
    KSPropertyNode* node = _node.get();
    self.write(node, kBx, x);
    self.write(node, kBy, y);
    self.write(node, kBw, w);
    self.write(node, kBh, h);
    const int p = widgetPadding();
    const int cx = x + p, cy = y + p, aw = w - 2 * p, ah = h - 2 * p;
    int pw = 0, ph = 0;
    preferredSize(pw, ph);
    pw -= 2 * p;
    ph -= 2 * p;
    if (self[kPsw])
        pw = self[kPsw]->getIntValue();
    if (self[kPsh])
        ph = self[kPsh]->getIntValue();

    const Kind k = self.kind;
    const bool container = isContainer();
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
    self.write(node, kX, gx);
    self.write(node, kY, gy);
    self.write(node, kWidth, gw);
    self.write(node, kHeight, gh);

    if (container && self[kLayout]) {
        const std::string layout = self[kLayout]->getStringValue();
        int ow = 0, oh = 0;
        if (layout == "hbox")
            boxLayout(true, false, ow, oh);
        else if (layout == "vbox")
            boxLayout(true, true, ow, oh);
        else if (layout == "table")
            tableLayout(true, ow, oh);
    }
}

void AVDialogLayout::boxLayout(bool apply, bool vertical, int& w, int& h)
{
    Widget& self = widgetOf(_node.get());
    const WidgetTable& table = *currentWidgets;
    const size_t count = table.childCount(self);
    std::vector<int> along(count, 0);
    int total = 0, maxAcross = 0, stretchCount = 0, eqA = 0, eqC = 0, eqSum = 0, nEq = 0;
    for (size_t i = 0; i < count; ++i) {
        KSPropertyNode* child = table.child(self, i);
        const Widget& c = widgetOf(child);
        if (!c.boolOr(kEnabled, true))
            continue;
        AVDialogLayout cl(child);
        int cw = 0, ch = 0;
        cl.preferredSize(cw, ch);
        const int a = vertical ? ch : cw;
        const int across = vertical ? cw : ch;
        along[i] = a;
        total += a;
        maxAcross = std::max(maxAcross, across);
        if (c.boolOr(kStretch, false)) {
            ++stretchCount;
        } else if (c.boolOr(kEqual, false)) {
            const int q = cl.widgetPadding();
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
        KSPropertyNode* child = table.child(self, i);
        Widget& c = widgetOf(child);
        if (!c.boolOr(kEnabled, true))
            continue;
        AVDialogLayout cl(child);
        int size = along[i];
        if (c.boolOr(kEqual, false)) {
            const int q = cl.widgetPadding();
            size = eqA + 2 * q;
            c.write(child, vertical ? kPsh : kPsw, eqA);
            c.write(child, vertical ? kPsw : kPsh, eqC);
        }
        if ((allStretch || c.boolOr(kStretch, false)) && left > 0) {
            const int share = extra / left;
            extra -= share;
            --left;
            size += share;
            c.write(child, kStretchShare, share);
        }
        if (vertical)
            cl.arrange(0, pos, across, size);
        else
            cl.arrange(pos, 0, size, across);
        pos += size;
    }
}

void AVDialogLayout::tableLayout(bool apply, int& w, int& h)
{
    Widget& self = widgetOf(_node.get());
    std::vector<TableCell> cells;
    const WidgetTable& table = *currentWidgets;
    for (size_t i = 0; i < table.childCount(self); ++i) {
        KSPropertyNode* child = table.child(self, i);
        const Widget& c = widgetOf(child);
        TableCell cell{child, 0, 0, c.intOr(kRow, 0), c.intOr(kCol, 0), c.intOr(kRowspan, 1), c.intOr(kColspan, 1)};
        // Cells outside the table, or sized by hostile text, are refused.
        if (cell.row < 0 || cell.col < 0 || cell.rowspan < 1 || cell.colspan < 1 || cell.row >= kMaxTableIndex
            || cell.col >= kMaxTableIndex || cell.rowspan > kMaxTableIndex || cell.colspan > kMaxTableIndex) {
            KS_LOG(KS_GUI, KS_ALERT, "table cell " << child->getPath() << " refused: row " << cell.row << ", col "
                                                   << cell.col << ", rowspan " << cell.rowspan << ", colspan "
                                                   << cell.colspan);
            continue;
        }
        AVDialogLayout(child).preferredSize(cell.w, cell.h);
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
    const int p = widgetPadding();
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
        AVDialogLayout(c.node).arrange(colPos[c.col], rowPos[c.row], colPos[c.col + c.colspan] - colPos[c.col],
                                       rowPos[c.row + c.rowspan] - rowPos[c.row]);
}
