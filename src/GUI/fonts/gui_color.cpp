/*
 * Overlays one colour or a property node on another, in place, so merging a default first and a
 * special colour second lets the second win. A null source changes nothing and answers false.
 */
#include "src/GUI/fonts/gui_color.hpp"

#include "keelson/props/props.hpp"

bool AVGuiColor::merge(const AVGuiColor* other)
{
    if (!other)
        return false;
    bool copied = false;
    auto take = [&copied](float& mine, float theirs) {
        // Zero counts as set: merging (-1, 0, -1, -1) turns green to 0 and keeps the rest.
        if (theirs >= 0.0f) {
            mine = theirs;
            copied = true;
        }
    };
    take(_red, other->_red);
    take(_green, other->_green);
    take(_blue, other->_blue);
    take(_alpha, other->_alpha);
    return copied;
}

bool AVGuiColor::merge(const KSPropertyNode* node)
{
    if (!node)
        return false;
    bool found = false;
    auto take = [node, &found](float& mine, const char* name) {
        if (const KSPropertyNode* child = node->getChild(name)) {
            mine = child->getFloatValue();
            found = true;
        }
    };
    take(_red, "red");
    take(_green, "green");
    take(_blue, "blue");
    take(_alpha, "alpha");
    return found;
}
