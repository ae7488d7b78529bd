#include "src/GUI/dialogs/layout.hpp"

#include "keelson/debug/logstream.hpp"

#include <plib/pu.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

std::function<float(const char*)> measureWidth;
int layoutUnit = 5;

int unitFor(int pointSize) { return static_cast<int>(pointSize * (1.0 / 3.0) + 0.999); }

std::vector<KSPropertyNode*> widgetChildren(KSPropertyNode* node)
{
    std::vector<KSPropertyNode*> out;
    for (int i = 0; i < node->nChildren(); ++i) {
        KSPropertyNode* child = node->getChild(i);
        const std::string& name = child->getNameString();
        if (child->nChildren() > 0 || name == "hrule" || name == "vrule")
            out.push_back(child);
    }
    return out;
}

struct TableCell {
    KSPropertyNode* node;
    int w, h, row, col, rowspan, colspan;
};

// While an arrangement runs, each widget is measured once: a box or table asks its children
// their sizes and then places them, and each placed container asks its own children again.
// Nothing an arrangement writes changes a widget's preferred size before that widget itself
// is placed, so the first answer serves the later questions of the same arrangement.
using MeasuredSizes = std::unordered_map<const KSPropertyNode*, std::pair<int, int>>;
MeasuredSizes* arrangementSizes = nullptr;

} // namespace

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

std::string AVDialogLayout::kind() const
{
    const std::string& name = _node->getNameString();
    return name.empty() ? std::string("dialog") : name;
}

bool AVDialogLayout::isContainer() const
{
    const std::string k = kind();
    return k == "dialog" || k == "group" || k == "frame";
}

bool AVDialogLayout::measured() const { return _node->getBoolValue("enabled", true) && kind() != "ember"; }

int AVDialogLayout::widgetPadding() const
{
    if (_node->getChild("padding"))
        return _node->getIntValue("padding");
    KSPropertyNode* parent = _node->getParent();
    if (parent && parent->getChild("default-padding"))
        return parent->getIntValue("default-padding");
    return isContainer() ? 0 : 4;
}

void AVDialogLayout::preferredSize(int& w, int& h)
{
    if (arrangementSizes) {
        if (auto found = arrangementSizes->find(_node.get()); found != arrangementSizes->end()) {
            w = found->second.first;
            h = found->second.second;
            return;
        }
    }
    measure(w, h);
    if (arrangementSizes)
        arrangementSizes->emplace(_node.get(), std::pair{w, h});
}

void AVDialogLayout::measure(int& w, int& h)
{
    w = h = 0;
    if (!measured())
        return;
    const int U = layoutUnit;
    const int L = _node->getChild("label") ? stringWidth(_node->getStringValue("label")) : 0;
    const int G = _node->getChild("legend") ? stringWidth(_node->getStringValue("legend")) : 0;
    const std::string k = kind();
    if (isContainer()) {
        if (_node->getChild("layout")) {
            const std::string layout = _node->getStringValue("layout");
            if (layout == "hbox")
                boxLayout(false, false, w, h);
            else if (layout == "vbox")
                boxLayout(false, true, w, h);
            else if (layout == "table")
                tableLayout(false, w, h);
        } else {
            w = _node->getChild("width") ? _node->getIntValue("width") : 0;
            h = _node->getChild("height") ? _node->getIntValue("height") : 0;
        }
    } else if (k == "text") {
        w = L;
        h = 3 * U;
    } else if (k == "button") {
        w = L == 0 ? G + 6 * U : G + L + 7 * U;
        h = 6 * U;
    } else if (k == "checkbox" || k == "radio") {
        w = L == 0 ? 3 * U : L + 6 * U;
        h = 3 * U;
    } else if (k == "input" || k == "combo" || k == "select") {
        w = 17 * U;
        h = 6 * U;
    } else if (k == "slider") {
        const bool vertical = _node->getBoolValue("vertical", false);
        w = vertical ? 4 * U : 17 * U;
        h = vertical ? 17 * U : 4 * U;
    } else if (k == "list" || k == "airport-list" || k == "property-list" || k == "dial" || k == "waypointlist") {
        w = h = 12 * U;
    } else if (k == "hrule") {
        h = 1;
    } else if (k == "vrule") {
        w = 1;
    }
    if (_node->getChild("pref-width"))
        w = _node->getIntValue("pref-width");
    if (_node->getChild("pref-height"))
        h = _node->getIntValue("pref-height");
    const int p = widgetPadding();
    w += 2 * p;
    h += 2 * p;
    _node->setIntValue("__pw", w);
    _node->setIntValue("__ph", h);
}

void AVDialogLayout::arrange(int x, int y, int w, int h)
{
    if (arrangementSizes) {
        place(x, y, w, h);
        return;
    }
    MeasuredSizes sizes;
    arrangementSizes = &sizes;
    struct End {
        ~End() { arrangementSizes = nullptr; }
    } end;
    place(x, y, w, h);
}

void AVDialogLayout::place(int x, int y, int w, int h)
{
    if (!measured())
        return;
    _node->setIntValue("__bx", x);
    _node->setIntValue("__by", y);
    _node->setIntValue("__bw", w);
    _node->setIntValue("__bh", h);
    const int p = widgetPadding();
    const int cx = x + p, cy = y + p, aw = w - 2 * p, ah = h - 2 * p;
    int pw = 0, ph = 0;
    preferredSize(pw, ph);
    pw -= 2 * p;
    ph -= 2 * p;
    if (_node->getChild("_psw"))
        pw = _node->getIntValue("_psw");
    if (_node->getChild("_psh"))
        ph = _node->getIntValue("_psh");

    const std::string k = kind();
    const bool container = isContainer();
    std::string halign = container || k == "hrule" ? "fill" : "center";
    std::string valign = container || k == "vrule" ? "fill" : "center";
    if (_node->getChild("halign"))
        halign = _node->getStringValue("halign");
    if (_node->getChild("valign"))
        valign = _node->getStringValue("valign");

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
    if (k == "text") {
        gx -= 5;
        gw = 0;
    } else if (k == "input" || k == "combo" || k == "select") {
        gy += (gh - 6 * U) / 2;
        gh = 6 * U;
    } else if (k == "checkbox" || k == "radio") {
        gw = 3 * U;
        gy += (gh - 3 * U) / 2;
        gh = 3 * U;
    } else if (k == "slider") {
        if (_node->getBoolValue("vertical", false)) {
            gx += (gw - 4 * U) / 2;
            gw = 4 * U;
        } else {
            gy += (gh - 4 * U) / 2;
            gh = 4 * U;
        }
    }
    _node->setIntValue("x", gx);
    _node->setIntValue("y", gy);
    _node->setIntValue("width", gw);
    _node->setIntValue("height", gh);

    if (container && _node->getChild("layout")) {
        const std::string layout = _node->getStringValue("layout");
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
    const std::vector<KSPropertyNode*> children = widgetChildren(_node.get());
    std::vector<int> along(children.size(), 0);
    int total = 0, maxAcross = 0, stretchCount = 0, eqA = 0, eqC = 0, eqSum = 0, nEq = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        KSPropertyNode* child = children[i];
        if (!child->getBoolValue("enabled", true))
            continue;
        AVDialogLayout cl(child);
        int cw = 0, ch = 0;
        cl.preferredSize(cw, ch);
        const int a = vertical ? ch : cw;
        const int c = vertical ? cw : ch;
        along[i] = a;
        total += a;
        maxAcross = std::max(maxAcross, c);
        if (child->getBoolValue("stretch", false)) {
            ++stretchCount;
        } else if (child->getBoolValue("equal", false)) {
            const int q = cl.widgetPadding();
            eqA = std::max(eqA, a - 2 * q);
            eqC = std::max(eqC, c - 2 * q);
            eqSum += a - 2 * q;
            ++nEq;
        }
    }
    if (stretchCount == 0)
        stretchCount = static_cast<int>(children.size());
    const bool allStretch = stretchCount == static_cast<int>(children.size());
    total += eqA * nEq - eqSum;

    if (!apply) {
        w = vertical ? maxAcross : total;
        h = vertical ? total : maxAcross;
        return;
    }
    const int length = _node->getIntValue(vertical ? "height" : "width");
    const int across = _node->getIntValue(vertical ? "width" : "height");
    int extra = std::max(0, length - total);
    int left = stretchCount;
    int pos = 0;
    for (size_t n = 0; n < children.size(); ++n) {
        const size_t i = vertical ? children.size() - 1 - n : n;
        KSPropertyNode* child = children[i];
        if (!child->getBoolValue("enabled", true))
            continue;
        AVDialogLayout cl(child);
        int size = along[i];
        if (child->getBoolValue("equal", false)) {
            const int q = cl.widgetPadding();
            size = eqA + 2 * q;
            child->setIntValue(vertical ? "_psh" : "_psw", eqA);
            child->setIntValue(vertical ? "_psw" : "_psh", eqC);
        }
        if ((allStretch || child->getBoolValue("stretch", false)) && left > 0) {
            const int share = extra / left;
            extra -= share;
            --left;
            size += share;
            child->setIntValue("__stretch", share);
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
    std::vector<TableCell> cells;
    for (KSPropertyNode* child : widgetChildren(_node.get())) {
        TableCell cell{child, 0, 0, child->getIntValue("row", 0), child->getIntValue("col", 0),
                       child->getChild("rowspan") ? child->getIntValue("rowspan") : 1,
                       child->getChild("colspan") ? child->getIntValue("colspan") : 1};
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
    share(rowH, _node->getIntValue("height") - 2 * p - sumH);
    share(colW, _node->getIntValue("width") - 2 * p - sumW);
    std::vector<int> rowPos(rows + 1, 0), colPos(cols + 1, 0);
    for (int i = 0; i < rows; ++i)
        rowPos[i + 1] = rowPos[i] + rowH[i];
    for (int i = 0; i < cols; ++i)
        colPos[i + 1] = colPos[i] + colW[i];
    for (const TableCell& c : cells)
        AVDialogLayout(c.node).arrange(colPos[c.col], rowPos[c.row], colPos[c.col + c.colspan] - colPos[c.col],
                                       rowPos[c.row + c.rowspan] - rowPos[c.row]);
}
