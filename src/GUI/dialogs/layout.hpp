#pragma once
// Measures and arranges the widgets of a dialog description: every widget node gets its
// preferred size (__pw, __ph), its cell (__bx, __by, __bw, __bh) and its geometry (x, y,
// width, height, relative to its parent, y upwards) written back into the tree. Containers
// ("dialog" for the nameless root, "group", "frame") lay out their widget children as an
// hbox, a vbox or a table. The measuring font and the size unit derived from it are shared by
// every layout; main thread only.

#include "keelson/props/props.hpp"

#include <functional>
#include <memory>
#include <string>

class puFont;

class AVDialogLayout
{
public:
    /// Text widths come from the font at its size and slant; the unit is pointSize / 3
    /// rounded up (5 at 15 points, 4 at 12).
    static void setMeasureFont(const puFont& font, int pointSize);
    /// The same with a width function of the caller's (the tools and tests measure without
    /// a font library).
    static void setMeasure(std::function<float(const char*)> width, int pointSize);
    static int unit();

    explicit AVDialogLayout(KSPropertyNode* node) : _node(node) {}

    /// While one lives, the layout calls made share what they learn of each widget: a
    /// preferredSize and the arrange after it read each widget's keys and measure it once.
    /// Between them the tree may change only through the layout itself. Without one, each
    /// call measures afresh. A pass made inside another joins it. What a layout learns of a
    /// dialog's shape (which children are widgets, which are keys) serves the next layout of
    /// the same dialog while nothing has been added to it or removed from it; values are
    /// always read anew.
    class Pass
    {
    public:
        Pass();
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        struct Table;
        std::unique_ptr<Table> _table;
    };

    /// The preferred size including the padding; 0 x 0 for a disabled or script widget.
    void preferredSize(int& w, int& h);
    /// Places the widget in the cell and lays out its children.
    void arrange(int x, int y, int w, int h);
    static int stringWidth(const char* text);
    int widgetPadding() const;

    /// Table indices at or above this are refused (a hostile description cannot size the
    /// tables).
    static constexpr int kMaxTableIndex = 1000;

private:
    KSPropertyNode_ptr _node;
};
