#include "src/FDM/Zelsim/property_root.hpp"

#include "keelson/props/props.hpp"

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

} // namespace zelsim
