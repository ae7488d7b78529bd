/*
 * Two mechanisms share the list returned by avUserOnlySettings, so a path added there is covered
 * by both. avDropUserOnlySettings cuts the paths out of a separate document tree.
 * AVUserSettingsGuard works on the live tree instead: its constructor copies the listed nodes, and
 * restore() compares them with the tree and undoes the differences. A guard must therefore be
 * constructed before the file is read and restored afterwards.
 */
#include "src/Main/user_settings.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

namespace {

// Equal values (as text) and the same children, below as well.
bool sameTree(const KSPropertyNode* a, const KSPropertyNode* b)
{
    if (a->hasValue() != b->hasValue() || std::string(a->getStringValue()) != b->getStringValue()
        || a->nChildren() != b->nChildren())
        return false;
    for (int i = 0; i < a->nChildren(); ++i) {
        const KSPropertyNode* child = a->getChild(i);
        // Children are paired by name and index, so a different order alone is no difference.
        // Because the counts already agree, finding each child of `a` in `b` also shows that `b`
        // has no extra one.
        const KSPropertyNode* other = b->getChild(child->getNameString(), child->getIndex());
        if (!other || !sameTree(child, other))
            return false;
    }
    return true;
}

// Makes `node` as `kept` was, in place, so that whoever holds the node (a tie, a listener)
// keeps it.
void restoreTree(KSPropertyNode* node, const KSPropertyNode* kept)
{
    // A tied node without a kept value is left alone here, since its value belongs to whoever tied
    // it.
    if (kept->hasValue())
        copyPropertyValue(kept, node);
    else if (node->hasValue() && !node->isTied())
        node->clearValue();
    // Runs from the last child down, because removing child i moves the later ones forward and an
    // upward loop would skip one.
    for (int i = node->nChildren() - 1; i >= 0; --i) {
        const KSPropertyNode* child = node->getChild(i);
        if (!kept->getChild(child->getNameString(), child->getIndex()))
            node->removeChild(i);
    }
    for (int i = 0; i < kept->nChildren(); ++i) {
        const KSPropertyNode* child = kept->getChild(i);
        restoreTree(node->getChild(child->getNameString(), child->getIndex(), true), child);
    }
}

} // namespace

const std::vector<std::string>& avUserOnlySettings()
{
    static const std::vector<std::string> settings = {
        "/sim/tilepull/enabled",
        "/sim/tilepull/http-server",
        "/sim/tilepull/townmesh-server",
        "/sim/tilepull/dns-server",
        "/environment/realwx/enabled",
        "/environment/realwx/metar-url",
        "/sim/multiplay/txhost",
        "/sim/multiplay/txport",
        "/sim/multiplay/rxhost",
        "/sim/multiplay/rxport",
        "/sim/multiplay/server-list",
        "/sim/multiplay/dns",
        "/sim/package-system/default-catalog",
        "/sim/presets/proxy",
        "/sim/tessim/output-directive-file",
    };
    return settings;
}

void avDropUserOnlySettings(KSPropertyNode* document, const std::string& source)
{
    for (const std::string& path : avUserOnlySettings()) {
        // Without its leading slash the path is looked up relative to `document`:
        // "/sim/presets/proxy" becomes "sim/presets/proxy".
        KSPropertyNode* node = document->getNode(path.substr(1), false);
        if (!node)
            continue;
        KS_LOG(KS_INPUT, KS_WARN, source << " may not set " << path << "; it is left as the user set it");
        node->getParent()->removeChild(node);
    }
}

AVUserSettingsGuard::AVUserSettingsGuard(std::string source) : _source(std::move(source))
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    for (const std::string& path : avUserOnlySettings()) {
        KSPropertyNode_ptr copy;
        if (const KSPropertyNode* node = root->getNode(path, false)) {
            copy = new KSPropertyNode;
            copyProperties(node, copy.get());
        }
        // Absent settings are recorded too, with a null copy, so that restore() can remove a node
        // the file introduced.
        _kept.push_back({path, copy});
    }
}

void AVUserSettingsGuard::restore()
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    for (const Kept& kept : _kept) {
        KSPropertyNode* node = root->getNode(kept.path, false);
        if (!node && !kept.copy)
            continue;
        if (node && kept.copy && sameTree(node, kept.copy.get()))
            continue;
        KS_LOG(KS_INPUT, KS_WARN, _source << " may not set " << kept.path << "; it is left as the user set it");
        if (!kept.copy)
            node->getParent()->removeChild(node);
        else
            restoreTree(node ? node : root->getNode(kept.path, true), kept.copy.get());
    }
}
