/*
 * Until a lookup succeeds, _node holds the base to search from and _path the text; success puts
 * the result in _node and clears _path, while failure leaves both for a retry.
 */
#include "keelson/props/property_handle.hpp"

#include "keelson/debug/exception.hpp"

namespace keelson {

namespace {
KSPropertyNode* defaultRoot = nullptr;
}

void PropertyHandleBase::setDefaultRoot(KSPropertyNode* root)
{
    defaultRoot = root;
}

KSPropertyNode* PropertyHandleBase::getDefaultRoot()
{
    return defaultRoot;
}

KSPropertyNode* PropertyHandleBase::node(bool create)
{
    if (!_path)
        return _node;
    KSPropertyNode* base = _node ? _node : defaultRoot;
    if (!base)
        return nullptr;  // nothing to resolve against yet; try again later
    KSPropertyNode* found = base->getNode(_path, create);
    if (found) {
        _node = found;
        _path = nullptr;
    }
    return found;
}

KSPropertyNode* PropertyHandleBase::getOrThrow()
{
    const char* path = _path;
    KSPropertyNode* base = _node;
    KSPropertyNode* found = node(false);
    // Also taken while a handle without a base has no default root, or has neither path nor node.
    if (!found) {
        // getPath(false) writes every index: base /a with path b gives /a[0]/b.
        std::string lookup = base ? base->getPath(false) + "/" + (path ? path : "") : std::string(path ? path : "");
        throw ks_exception("Unknown property:" + lookup);
    }
    return found;
}

} // namespace keelson
