/*
 * Fills a table of binding lists from a configuration node and fires one of them when a button
 * changes state. init starts the recursive readBindings at combination 0, and update later indexes
 * the same table directly. The state kept from the previous update tells a new press from a held
 * one.
 */
#include "src/Input/button.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

namespace {

struct ModifierBlock {
    const char* name;
    int bit;
};

constexpr ModifierBlock kBlocks[] = {
    {"mod-up", AVCommonInput::KEYMOD_RELEASED}, {"mod-shift", AVCommonInput::KEYMOD_SHIFT},
    {"mod-ctrl", AVCommonInput::KEYMOD_CTRL},   {"mod-alt", AVCommonInput::KEYMOD_ALT},
    {"mod-meta", AVCommonInput::KEYMOD_META},   {"mod-super", AVCommonInput::KEYMOD_SUPER},
    {"mod-hyper", AVCommonInput::KEYMOD_HYPER},
};

KSPropertyNode* globalRoot() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

} // namespace

// Each level ORs its bit into the index, so the nesting order does not matter: mod-up inside
// mod-shift gives 2 | 1 = 3, as does the reverse. Lists are only appended to, so reading a node
// twice doubles its bindings.
void AVCommonInput::readBindings(KSPropertyNode* node, BindingTable& table, int modifiers, const std::string& module)
{
    if (!node)
        return;
    BindingList& list = table[size_t(modifiers & (kModifierCombinations - 1))];
    for (KSPropertyNode_ptr& child : node->getChildren("binding")) {
        if (!module.empty() && std::string_view(child->getStringValue("command", "")) == "ember")
            child->setStringValue("module", module);
        list.push_back(new KSBinding(child.get(), globalRoot()));
    }
    for (const ModifierBlock& block : kBlocks)
        if (KSPropertyNode* sub = node->getChild(block.name, 0))
            readBindings(sub, table, modifiers | block.bit, module);
}

AVButton::AVButton() = default;
AVButton::~AVButton() = default;

void AVButton::init(KSPropertyNode* node, const std::string& name, const std::string& module)
{
    if (!node) {
        KS_LOG(KS_INPUT, KS_DEBUG, "No bindings for button " << name);
        return;
    }
    repeatable = node->getBoolValue("repeatable", repeatable);
    readBindings(node, bindings, 0, module);
}

void AVButton::update(int modifiers, bool pressed, int x, int y)
{
    const size_t index = size_t(modifiers & (kModifierCombinations - 1));
    if (pressed) {
        if (lastState == 0 || repeatable) {
            KS_LOG(KS_INPUT, KS_DEBUG, "Button has been pressed");
            fireBindingList(bindings[index], double(x), double(y));
        }
    } else if (lastState != 0) {
        KS_LOG(KS_INPUT, KS_DEBUG, "Button has been released");
        // The modifiers of this call count, not those of the press: a press with shift fires list
        // 2, but if shift is let go first the release fires list 1 instead of 3.
        fireBindingList(bindings[index | KEYMOD_RELEASED], double(x), double(y));
    }
    lastState = pressed ? 1 : 0;
}
