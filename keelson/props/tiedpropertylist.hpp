#pragma once
// A list of the nodes an owner tied to its own variables or methods, so that they can be
// untied together. Owners call Untie before the tied object goes away; should one forget,
// the destructor unties what is left (and warns), so no node keeps calling into a destroyed
// owner.
//
// Threads: main thread, like the tree.

#include "keelson/props/props.hpp"

#include <string_view>
#include <utility>

namespace keelson {

class TiedPropertyList : public PropertyList
{
public:
    TiedPropertyList() = default;
    explicit TiedPropertyList(KSPropertyNode* root) : _root(root) {}
    TiedPropertyList(const TiedPropertyList&) = delete;
    TiedPropertyList& operator=(const TiedPropertyList&) = delete;
    virtual ~TiedPropertyList();

    void setRoot(KSPropertyNode* root) { _root = root; }
    /// The node `path`[`index`] below the global root (the property handles' default root),
    /// made when missing, becomes the root; without a global root the list has none.
    void setRoot(std::string_view path, int index);
    KSPropertyNode* getRoot() const { return _root.get(); }

    /// Ties the node and remembers it; a failure is logged and the list stays as it was.
    template <typename T>
    KSPropertyNode_ptr Tie(KSPropertyNode* node, const KSRawValue<T>& rawValue, bool useDefault = true)
    {
        if (node->tie(rawValue, useDefault))
            push_back(node);
        else
            logTieFailure(node);
        return node;
    }

    /// Ties the node at `path` below the root (made when missing) to a pointer.
    template <typename T>
    KSPropertyNode_ptr Tie(std::string_view path, T* ptr, bool useDefault = true)
    {
        return Tie(_root->getNode(path, true), KSRawValuePointer<T>(ptr), useDefault);
    }

    /// Ties the node at `path` below the root to an object's member getter and setter.
    template <typename C, typename T>
    KSPropertyNode_ptr Tie(std::string_view path, C* obj, T (C::*getter)() const,
                           void (C::*setter)(T) = nullptr, bool useDefault = true)
    {
        return Tie(_root->getNode(path, true), KSRawValueMethods<C, T>(*obj, getter, setter), useDefault);
    }

    /// The same with an index handed to the getter and setter.
    template <typename C, typename T>
    KSPropertyNode_ptr Tie(std::string_view path, C* obj, int index, T (C::*getter)(int) const,
                           void (C::*setter)(int, T) = nullptr, bool useDefault = true)
    {
        return Tie(_root->getNode(path, true),
                   KSRawValueMethodsIndexed<C, T>(*obj, index, getter, setter), useDefault);
    }

    /// The same with the node chosen by name and node index below the root.
    template <typename C, typename T>
    KSPropertyNode_ptr Tie(std::string_view name, int nodeIndex, C* obj, int index, T (C::*getter)(int) const,
                           void (C::*setter)(int, T) = nullptr, bool useDefault = true)
    {
        return Tie(_root->getNode(name, nodeIndex, true),
                   KSRawValueMethodsIndexed<C, T>(*obj, index, getter, setter), useDefault);
    }

    /// Ties the node at `path` below the root to a variable that reads take in place and a
    /// function object that writes go through (see KSRawValueReadDirect).
    template <typename T, typename Write>
    KSPropertyNode_ptr TieReadDirect(std::string_view path, const T* source, Write write, bool useDefault = true)
    {
        return Tie(_root->getNode(path, true), ksRawReadDirect<T>(source, std::move(write)), useDefault);
    }

    /// The same with the node chosen by name and node index below the root.
    template <typename T, typename Write>
    KSPropertyNode_ptr TieReadDirect(std::string_view name, int nodeIndex, const T* source, Write write,
                                     bool useDefault = true)
    {
        return Tie(_root->getNode(name, nodeIndex, true), ksRawReadDirect<T>(source, std::move(write)), useDefault);
    }

    /// Ties the node at `path` below the root to a free getter and setter function.
    template <typename T>
    KSPropertyNode_ptr Tie(std::string_view path, T (*getter)(), void (*setter)(T) = nullptr,
                           bool useDefault = true)
    {
        return Tie(_root->getNode(path, true), KSRawValueFunctions<T>(getter, setter), useDefault);
    }

    /// Unties and forgets every remembered node, the last tied first.
    void Untie();

private:
    static void logTieFailure(KSPropertyNode* node);
    KSPropertyNode_ptr _root;
};

} // namespace keelson

using keelson::TiedPropertyList;
