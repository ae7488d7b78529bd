/*
 * Looks up nodes below the root and keeps the list of ties that decides what this manager may
 * untie. A tie enters the list when a property is tied and leaves it through one of the Untie
 * calls or Unbind, which release the node before dropping the entry. The free functions at the end
 * turn a node into text by walking its parents.
 */
#include "src/FDM/Tessim/property_manager.hpp"

#include <algorithm>
#include <cctype>

namespace Tessim {

AVPropertyManager::AVPropertyManager(KSPropertyNode* root) : _root(root) {}

AVPropertyManager::~AVPropertyManager() { Unbind(); }

KSPropertyNode* AVPropertyManager::GetNode(const std::string& path, bool create)
{
    KSPropertyNode* node = _root->getNode(path, create);
    if (!node)
        std::cerr << "AVPropertyManager::GetNode() No node found for " << path << std::endl;
    return node;
}

// Unlike the lookup without an index, this one catches the tree's path error, so a refused path is
// reported and gives null just as a missing node does.
KSPropertyNode* AVPropertyManager::GetNode(const std::string& path, int index, bool create)
{
    KSPropertyNode* node = nullptr;
    try {
        node = _root->getNode(path, index, create);
    } catch (const std::string&) {
    }
    if (!node)
        std::cerr << "AVPropertyManager::GetNode() No node found for " << path << "[" << index << "]" << std::endl;
    return node;
}

namespace {

// Shared by the three attribute setters. The node is looked up without being created, and both a
// missing node and a refused path end in the caller's message with nothing changed.
void setAttribute(KSPropertyNode* root, const std::string& path, KSPropertyNode::Attribute which, bool on,
                  const char* missing)
{
    KSPropertyNode* node = nullptr;
    try {
        node = root->getNode(path);
    } catch (const std::string&) {
    }
    if (!node) {
        std::cerr << missing << path << std::endl;
        return;
    }
    node->setAttribute(which, on);
}

} // namespace

void AVPropertyManager::SetArchivable(const std::string& path, bool on)
{
    setAttribute(_root.get(), path, KSPropertyNode::ARCHIVE, on, "Attempt to set archive flag for non-existent property ");
}

void AVPropertyManager::SetReadable(const std::string& path, bool on)
{
    setAttribute(_root.get(), path, KSPropertyNode::READ, on, "Attempt to set read flag for non-existant property ");
}

void AVPropertyManager::SetWritable(const std::string& path, bool on)
{
    setAttribute(_root.get(), path, KSPropertyNode::WRITE, on, "Attempt to set write flag for non-existant property ");
}

bool AVPropertyManager::HasNode(const std::string& path) const
{
    std::string_view p(path);
    // Only one sign is dropped, so "-fcs/gain" asks about fcs/gain.
    if (!p.empty() && p.front() == '-')
        p.remove_prefix(1);
    try {
        return static_cast<const KSPropertyNode*>(_root.get())->getNode(p) != nullptr;
    } catch (const std::string&) {
        return false;
    }
}

void AVPropertyManager::Untie(const std::string& path)
{
    KSPropertyNode* node = nullptr;
    try {
        node = _root->getNode(path);
    } catch (const std::string&) {
    }
    if (!node) {
        std::cerr << "Attempt to untie a non-existant property." << path << std::endl;
        return;
    }
    // Only nodes in the list may be untied: a property tied by other code is reported and keeps
    // its tie.
    auto it = std::find_if(_tied.begin(), _tied.end(), [node](const Tied& t) { return t.node == node; });
    if (it == _tied.end()) {
        std::cerr << "Failed to untie property " << path << std::endl
                  << "Tessim is not the owner of this property." << std::endl;
        return;
    }
    node->untie();
    _tied.erase(it);
    if (AVTesBase::DebugLevel & 0x20)
        std::cout << "Untied " << path << std::endl;
}

// Takes the node directly and says nothing when it is not in the list, so a repeated call does no
// harm.
void AVPropertyManager::Untie(KSPropertyNode* node)
{
    auto it = std::find_if(_tied.begin(), _tied.end(), [node](const Tied& t) { return t.node == node; });
    if (it == _tied.end())
        return;
    node->untie();
    _tied.erase(it);
}

void AVPropertyManager::Unbind()
{
    // Ties are released in the reverse of the order they were made, and the list is cleared only
    // after the last one, so the handles keep the nodes alive throughout.
    for (auto it = _tied.rbegin(); it != _tied.rend(); ++it) {
        it->node->untie();
        if (AVTesBase::DebugLevel & 0x20)
            std::cout << "Untied " << GetFullPath(it->node.get()) << std::endl;
    }
    _tied.clear();
}

void AVPropertyManager::UntieOwner(const void* owner)
{
    for (auto it = _tied.begin(); it != _tied.end();) {
        if (it->owner == owner) {
            it->node->untie();
            // Erasing moves the later entries down, so the loop goes on from the iterator erase
            // returns and advances by itself only when nothing was removed.
            it = _tied.erase(it);
        } else {
            ++it;
        }
    }
}

std::string AVPropertyManager::ToPropertyName(const std::string& text, bool lowercase)
{
    std::string out = text;
    for (char& ch : out) {
        // The character functions need a value in the range of unsigned char; a plain char may be
        // negative for bytes beyond ASCII.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (lowercase && std::isupper(c))
            ch = static_cast<char>(std::tolower(c));
        else if (std::isspace(c))
            ch = '-';
    }
    // "Left Aileron" becomes "left-aileron" with lowercase set and "Left-Aileron" without it.
    return out;
}

std::string GetFullPath(const KSPropertyNode* node)
{
    std::string path;
    // Walks from the node upward, putting each name in front. The root has no parent and adds no
    // name, so the root itself, like a null node, gives "/".
    for (const KSPropertyNode* n = node; n && n->getParent(); n = n->getParent())
        path = "/" + n->getDisplayName(true) + path;
    return path.empty() ? "/" : path;
}

std::string GetPathWithoutPrefix(const KSPropertyNode* node, const std::string& prefix)
{
    std::string path = GetFullPath(node);
    // Only a match at the start is cut, and the slash after it stays: "/fdm/tessim/fcs/gain"
    // without "/fdm/tessim" is "/fcs/gain". A path that does not match comes back whole.
    if (path.compare(0, prefix.size(), prefix) == 0)
        path.erase(0, prefix.size());
    return path;
}

std::string GetReadableName(const KSPropertyNode* node)
{
    std::string name = node->getNameString();
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

} // namespace Tessim
