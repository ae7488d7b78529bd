// canvas-probe layout FILE.xml: builds the layout a property file describes, places it in
// the file's <size> and prints every item's cell, one a line, indented by depth:
// kind, id, minimum corner, maximum corner, and "hidden" for hidden items.
//
// The file: <size>W H</size> and one <layout>; a layout has <type> (hbox, vbox, or box with
// <direction> 0 to 3), optional <spacing> and <margins> (1 or 4 values) and <item> children
// in order. An item's <type> is item (the default), hbox, vbox, box, spacing (<size> N) or
// stretch; items take <id>, <hint>, <min>, <max> ("W H"), <stretch>, <align> and <hidden>.

#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace keelson::canvas::probe {

namespace {

// A leaf with fixed sizes: the constructor writes the size fields inherited from LayoutItem
// directly, so a box can lay it out without any real content behind it.
class ProbeItem : public LayoutItem
{
public:
    ProbeItem(LayoutSize hint, LayoutSize minimum, LayoutSize maximum)
    {
        _size_hint = hint;
        _min_size = minimum;
        _max_size = maximum;
    }
};

// One node of the printed tree. It pairs a layout item with the kind and id from the file, which
// print() takes from here, and keeps the children in file order.
struct Built {
    LayoutItemRef item;
    std::string kind, id;
    std::vector<Built> children;
};

std::vector<int32_t> numbers(const KSPropertyNode& node, const char* name, const std::string& text)
{
    std::istringstream in(text);
    std::vector<int32_t> out;
    long long v;
    while (in >> v) {
        if (v < INT32_MIN || v > INT32_MAX)
            break;
        out.push_back(static_cast<int32_t>(v));
    }
    // The stream reaches its end only when the whole text was consumed. "4 5" gives {4, 5}, while
    // "4 x" stops at the x before the end and throws, as does an empty text.
    if (!in.eof() || out.empty())
        throw std::runtime_error("bad numbers '" + text + "' in " + name + " of " + node.getPath());
    return out;
}

LayoutSize sizeOf(const KSPropertyNode& node, const char* name, LayoutSize fallback)
{
    if (!node.hasValue(name))
        return fallback;
    const std::string text = node.getStringValue(name);
    // The single word stands for both axes; otherwise exactly two numbers are required, so "100
    // 20" gives {100, 20} and "100" throws.
    if (text == "unbounded")
        return LayoutItem::UnboundedSize;
    const std::vector<int32_t> v = numbers(node, name, text);
    if (v.size() != 2)
        throw std::runtime_error("expected 'W H' in " + std::string(name) + " of " + node.getPath());
    return {v[0], v[1]};
}

// Declared ahead because buildBox() and build() call each other for nested boxes.
Built build(const KSPropertyNode& node, const std::string& type, BoxLayout* parent);

Built buildBox(const KSPropertyNode& node, const std::string& type)
{
    BoxLayout::Direction dir = type == "vbox" ? BoxLayout::TopToBottom : BoxLayout::LeftToRight;
    if (type == "box") {
        const int d = node.getIntValue("direction", 0);
        if (d < 0 || d > 3)
            throw std::runtime_error("direction must be 0 to 3 in " + node.getPath());
        // The number is cast straight to the enum, so files depend on the enumerators' values; the
        // check above keeps it within 0 to 3.
        dir = static_cast<BoxLayout::Direction>(d);
    }
    KSSharedPtr<BoxLayout> box(new BoxLayout(dir));
    if (node.hasValue("spacing"))
        box->setSpacing(node.getIntValue("spacing"));
    if (node.hasValue("margins")) {
        const std::vector<int32_t> m = numbers(node, "margins", node.getStringValue("margins"));
        if (m.size() == 1)
            box->setContentsMargin(m[0]);
        else if (m.size() == 4)
            box->setContentsMargins(m[0], m[1], m[2], m[3]);
        else
            throw std::runtime_error("margins take 1 or 4 values in " + node.getPath());
    }
    Built built{box, type, node.getStringValue("id", ""), {}};
    for (int i = 0; i < node.nChildren(); ++i) {
        const KSPropertyNode* child = node.getChild(i);
        // Other children, such as spacing, margins and id, are settings of the box itself and are
        // skipped here. Each item adds itself to the box inside build(), so file order becomes
        // layout order.
        if (child->getNameString() == "item")
            built.children.push_back(build(*child, child->getStringValue("type", "item"), box.get()));
    }
    return built;
}

// Makes the item for one node and adds it to parent, which is null only for the top layout.
// Without a parent, spacing and stretch have nothing to go into and end in the unknown type error.
Built build(const KSPropertyNode& node, const std::string& type, BoxLayout* parent)
{
    Built built;
    if (type == "hbox" || type == "vbox" || type == "box") {
        built = buildBox(node, type);
    } else if (type == "item") {
        built.item = new ProbeItem(sizeOf(node, "hint", {0, 0}), sizeOf(node, "min", {0, 0}),
                                   sizeOf(node, "max", LayoutItem::UnboundedSize));
        built.kind = type;
        built.id = node.getStringValue("id", "");
    } else if ((type == "spacing" || type == "stretch") && parent) {
        if (type == "spacing")
            parent->addSpacing(node.getIntValue("size", 0));
        else
            parent->addStretch(node.getIntValue("stretch", 0));
        // The box has just created this item itself, so it is fetched back as the last one.
        // Returning here keeps the addItem() below from adding it a second time.
        return {parent->itemAt(parent->count() - 1), type, node.getStringValue("id", ""), {}};
    } else {
        throw std::runtime_error("unknown item type '" + type + "' in " + node.getPath());
    }
    // A nested box arrives here already filled, since buildBox() builds its children first. The
    // top layout has no parent, so its stretch and align are not read.
    if (parent)
        parent->addItem(built.item, node.getIntValue("stretch", 0),
                        static_cast<uint8_t>(node.getIntValue("align", 0)));
    if (node.getBoolValue("hidden", false))
        built.item->setVisible(false);
    return built;
}

// Reads the cells as they stand, so setGeometry() must have run on the top box before. Children
// are indented two spaces more than their parent.
void print(const Built& b, int depth)
{
    const LayoutRect g = b.item->geometry();
    std::cout << std::string(2 * static_cast<size_t>(depth), ' ') << b.kind;
    if (!b.id.empty())
        std::cout << " " << b.id;
    std::cout << " " << g.l() << " " << g.t() << " " << g.r() << " " << g.b();
    if (!b.item->isVisible())
        std::cout << " hidden";
    std::cout << "\n";
    for (const Built& c : b.children)
        print(c, depth + 1);
}

}  // namespace

// Returns the exit status: 0, or 1 after a message on stderr. The whole tree is built before
// anything is printed, so a bad file yields no partial listing.
int layout(const std::string& file)
{
    try {
        KSPropertyNode_ptr root(new KSPropertyNode);
        readProperties(KSPath(file), root.get());
        const KSPropertyNode* top = root->getChild("layout");
        if (!top)
            throw std::runtime_error("no <layout> in " + file);
        const LayoutSize size = sizeOf(*root, "size", {0, 0});
        const Built built = build(*top, top->getStringValue("type", "hbox"), nullptr);
        // A top type of "item" builds without error but is no Layout, so it is rejected here.
        if (!dynamic_cast<Layout*>(built.item.get()))
            throw std::runtime_error("the top <layout> must be a box");
        built.item->setGeometry({0, 0, size.x(), size.y()});
        print(built, 0);
    } catch (const ks_exception& e) {
        std::cerr << "canvas-probe: " << e.getFormattedMessage() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "canvas-probe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace keelson::canvas::probe
