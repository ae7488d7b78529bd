#pragma once
// AVPropertyManager: the Tessim library's view of the property tree. Every path is taken
// below the executive's property root ("/fdm/tessim" in the simulator) unless it starts with
// "/". It ties properties to the models' variables and accessors, remembers every tie, and
// unties them all (Unbind) before the models that own the accessors are destroyed, so models
// never untie their own properties.
//
// Errors: a path the tree refuses raises the tree's path error (a std::string) out of
// GetNode; a tie that cannot be made is reported on standard error and the caller goes on.
// Threads: the thread that runs the executive.

#include "keelson/props/props.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace Tessim {

class AVPropertyManager
{
public:
    explicit AVPropertyManager(KSPropertyNode* root);
    ~AVPropertyManager();
    AVPropertyManager(const AVPropertyManager&) = delete;
    AVPropertyManager& operator=(const AVPropertyManager&) = delete;

    KSPropertyNode* GetRoot() const { return _root.get(); }
    /// The node at `path`, made with its missing parents when `create` is set. Reports
    /// "No node found" on standard error when there is none.
    KSPropertyNode* GetNode(const std::string& path, bool create = false);
    /// The node `path` with index `index` ("path[index]"), reported like GetNode.
    KSPropertyNode* GetNode(const std::string& path, int index, bool create);
    /// Whether a node exists at `path` (one leading "-" ignored); never creates or prints.
    bool HasNode(const std::string& path) const;

    /// Ties `path` to a variable.
    template <typename T>
    void Tie(const std::string& path, T* pointer, bool useDefault = true)
    {
        TieRaw(path, KSRawValuePointer<T>(pointer), true, true, useDefault, false, pointer);
    }
    /// Ties `path` to an object's getter and setter (either may be null).
    template <typename C, typename T>
    void Tie(const std::string& path, C* obj, T (C::*getter)() const, void (C::*setter)(T) = nullptr,
             bool useDefault = true)
    {
        TieRaw(path, KSRawValueMethods<C, T>(*obj, getter, setter), getter != nullptr, setter != nullptr,
               useDefault, false, obj);
    }
    /// The same with a fixed index handed to the getter and setter.
    template <typename C, typename T>
    void Tie(const std::string& path, C* obj, int index, T (C::*getter)(int) const,
             void (C::*setter)(int, T) = nullptr, bool useDefault = true)
    {
        TieRaw(path, KSRawValueMethodsIndexed<C, T>(*obj, index, getter, setter), getter != nullptr,
               setter != nullptr, useDefault, true, obj);
    }

    /// Ties `path` to an accessor of the caller's own (one whose setter can refuse a value).
    template <typename T>
    void TieAccessor(const std::string& path, const KSRawValue<T>& raw, bool readable, bool writable,
                     const void* owner, bool useDefault = true)
    {
        TieRaw(path, raw, readable, writable, useDefault, false, owner);
    }

    void Untie(const std::string& path);
    void Untie(KSPropertyNode* node);
    /// Unties every property tied to `owner`'s variables or methods; an owner that may go
    /// before the executive calls it first thing in its destructor.
    void UntieOwner(const void* owner);
    /// Unties every property tied through this manager.
    void Unbind();
    size_t NumTied() const { return _tied.size(); }

    /// Attribute switches of an existing node (reported on standard error when it is missing).
    void SetArchivable(const std::string& path, bool on);
    void SetReadable(const std::string& path, bool on);
    void SetWritable(const std::string& path, bool on);

    /// White space to "-", and upper case to lower case when `lowercase` is set.
    static std::string ToPropertyName(const std::string& text, bool lowercase);

private:
    template <typename T>
    void TieRaw(const std::string& path, const KSRawValue<T>& raw, bool readable, bool writable, bool useDefault,
                bool indexed, const void* owner)
    {
        KSPropertyNode* node = GetNode(path, true);
        if (!node) {
            std::cerr << "Could not get or create property " << path << std::endl;
            return;
        }
        if (!node->tie(raw, useDefault)) {
            std::cerr << "Failed to tie property " << path << (indexed ? " to indexed object methods" : " to object methods")
                      << std::endl;
            return;
        }
        if (!writable)
            node->setAttribute(KSPropertyNode::WRITE, false);
        if (!readable)
            node->setAttribute(KSPropertyNode::READ, false);
        _tied.push_back({node, owner});
        if (AVTesBase::DebugLevel & 0x20)
            std::cout << path << std::endl;
    }

    KSPropertyNode_ptr _root;
    struct Tied {
        KSPropertyNode_ptr node;
        const void* owner;
    };
    std::vector<Tied> _tied;
};

/// The property-name helpers of the library's node view.
std::string GetFullPath(const KSPropertyNode* node);
std::string GetPathWithoutPrefix(const KSPropertyNode* node, const std::string& prefix);
std::string GetReadableName(const KSPropertyNode* node);

} // namespace Tessim
