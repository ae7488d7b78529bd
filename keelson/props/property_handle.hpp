#pragma once
// A property named once and resolved on first use: objects made before the tree is filled
// keep a relative path, and the first successful lookup replaces it by the node.
//
// The handle holds no count on the node. Threads: main thread; the default root is set at
// start-up and cleared at shutdown.

#include "keelson/props/props.hpp"

namespace keelson {

class PropertyHandleBase
{
public:
    PropertyHandleBase() = default;
    /// `path` is not copied: it must outlive the handle's resolution (a literal, usually).
    explicit PropertyHandleBase(const char* path) : _path(path) {}
    PropertyHandleBase(KSPropertyNode* base, const char* path) : _path(path), _node(base) {}

    /// The root that handles without a base node resolve below.
    static void setDefaultRoot(KSPropertyNode* root);
    static KSPropertyNode* getDefaultRoot();

    /// The node, resolving the path on first use; null when it is not (yet) there and not created.
    KSPropertyNode* node(bool create = false);
    /// As node(false); throws ks_exception "Unknown property:<path>" when there is none.
    KSPropertyNode* getOrThrow();

    bool isResolved() const { return _path == nullptr; }

private:
    const char* _path = nullptr;
    KSPropertyNode* _node = nullptr;
};

} // namespace keelson
