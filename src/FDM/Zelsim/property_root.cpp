/*
 * Chooses between a root set from outside and a private fallback tree, created on first use, and
 * checks names for use in paths. Nodes already fetched stay in their old tree when the root
 * changes.
 */
#include "src/FDM/Zelsim/property_root.hpp"

#include "keelson/props/props.hpp"

#include <cctype>
#include <cstdint>

namespace zelsim {

namespace {
KSPropertyNode_ptr& privateRoot()
{
    static KSPropertyNode_ptr root = new KSPropertyNode;
    return root;
}
KSPropertyNode_ptr& currentRoot()
{
    static KSPropertyNode_ptr root;
    return root;
}
} // namespace

KSPropertyNode* propertyRoot()
{
    KSPropertyNode_ptr& current = currentRoot();
    return current ? current.get() : privateRoot().get();
}

void setPropertyRoot(KSPropertyNode* root) { currentRoot() = root; }

bool isPlainPropertyName(const std::string& name)
{
    // The cast matters: passing a negative char to isalpha is undefined.
    if (name.empty() || name.size() > 255 || !(std::isalpha(uint8_t(name[0])) || name[0] == '_'))
        return false;
    for (char ch : name)
        if (!(std::isalnum(uint8_t(ch)) || ch == '_' || ch == '-' || ch == '.'))
            return false;
    return true;
}

} // namespace zelsim
