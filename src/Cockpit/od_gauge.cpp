/*
 * Shows a new texture on those parts of a 3D model that match a placement's filters. A visitor
 * walks the branch and notes the parent, geode and texture unit of each match; replaceTextures()
 * then puts a group with an overriding texture above each noted geode and returns a placement for
 * it. The walk must be finished before the graph is changed, because OpenSceneGraph iterates over
 * the very child lists that the change edits. replaceAircraftTexture() finds the aircraft's branch
 * and hands over to replaceTexture().
 */
#include "src/Cockpit/od_gauge.hpp"

#include "src/Main/globals.hpp"
#include "src/Scenery/scenery.hpp"

#include "keelson/canvas/object_placement.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/scene/material/effect_geode.hpp"

#include <osg/NodeVisitor>

#include <string_view>
#include <tuple>
#include <vector>

namespace {

bool isPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The file name of a path as osgDB::getSimpleFileName has it: all after the last slash or
// backslash.
std::string_view simpleFileName(std::string_view path)
{
    // Scans back from the end: "a/b\c.rgb" gives "c.rgb", a path without a separator is returned
    // whole, and one that ends in a separator gives an empty name.
    size_t start = path.size();
    while (start > 0 && !isPathSeparator(path[start - 1]))
        --start;
    return path.substr(start);
}

// Whether the file name of `path` is `name` (itself a file name, without a separator), letter
// case ignored. The search asks this of every texture of the model, so it compares the path's
// last characters in place, where taking the file name first (a scan of the whole path, and a
// copy) cost a third of the search.
bool hasSimpleFileName(std::string_view path, std::string_view name)
{
    // Needed before the subtraction below, which is unsigned and would wrap for a path shorter
    // than the name.
    if (path.size() < name.size())
        return false;
    const size_t start = path.size() - name.size();
    // The name must start right after a separator or at the path's start. Otherwise "old_hsi.rgb"
    // would match "hsi.rgb": start is 4 and the character before it is "_".
    if (start > 0 && !isPathSeparator(path[start - 1]))
        return false;
    return keelson::strutils::iequals(path.substr(start), name);
}

// The name an object goes by: its own, or, for an unnamed group that a pick animation
// wrapped, the name of the group above the wrapper.
std::string effectiveName(const osg::Group* group)
{
    // A group without parents keeps its empty name, since getParent(0) below needs at least one.
    if (!group->getName().empty() || group->getNumParents() == 0)
        return group->getName();
    const osg::Group* wrapper = group->getParent(0);
    if (wrapper->getName() == "pick render group" && wrapper->getNumParents())
        return wrapper->getParent(0)->getName();
    return group->getName();
}

// Used in two steps: accept() fills _pending, then replaceTextures() works it off. The new texture
// and the cull callback are held as plain pointers, so the caller must keep both alive until the
// second step is done.
class ReplaceStaticTextureVisitor : public osg::NodeVisitor
{
public:
    ReplaceStaticTextureVisitor(KSPropertyNode* placement, osg::Texture2D* texture, osg::NodeCallback* cullCallback,
                                const keelson::canvas::CanvasWeakPtr& canvas)
        : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN),
          _tex_name(simpleFileName(placement->getStringValue("texture", ""))),
          _node_name(placement->getStringValue("node", "")),
          _parent_name(placement->getStringValue("parent", "")),
          _node(placement),
          _new_texture(texture),
          _cull_callback(cullCallback),
          _canvas(canvas)
    {
        if (_tex_name.empty() && _node_name.empty() && _parent_name.empty())
            KS_LOG(KS_OPENGL, KS_WARN, "No filter criterion for replacing texture.  Every texture will be replaced!");
    }

    using osg::NodeVisitor::apply;
    // Does not traverse further, so nothing below a geode is looked at. Geodes without an effect
    // or without a default state set have no texture to compare and are passed over.
    void apply(osg::Geode& node) override
    {
        auto* geode = dynamic_cast<keelson::EffectGeode*>(&node);
        keelson::Effect* effect = geode ? geode->getEffect() : nullptr;
        osg::StateSet* state = effect ? effect->getDefaultStateSet() : nullptr;
        if (!state || node.getNumParents() == 0)
            return;
        osg::Group* parent = node.getParent(0);
        if (!_node_name.empty() && effectiveName(parent) != _node_name)
            return;
        if (!_parent_name.empty() && !underNamedParent())
            return;
        const unsigned units = static_cast<unsigned>(state->getTextureAttributeList().size());
        for (unsigned unit = 0; unit < units; ++unit) {
            auto* texture = dynamic_cast<osg::Texture2D*>(state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
            // The image is needed for its file name below, and a unit that already has the new
            // texture is left as it is.
            if (!texture || !texture->getImage() || texture == _new_texture)
                continue;
            if (!_tex_name.empty()
                && !hasSimpleFileName(texture->getImage()->getFileName(), _tex_name))
                continue;
            // Returns at the first matching unit, so a geode is noted once per visit even if
            // several of its units match.
            _pending.emplace_back(parent, geode, static_cast<int>(unit));
            return;
        }
    }

    keelson::canvas::Placements replaceTextures()
    {
        keelson::canvas::Placements placements;
        placements.reserve(_pending.size());
        for (const auto& [parent, geode, unit] : _pending) {
            // The geode is attached to its new group before it leaves the parent, and _pending
            // holds a reference as well, so it is not deleted in between. The group goes to the
            // end of the parent's children.
            osg::ref_ptr<osg::Group> group = new osg::Group;
            group->setName("canvas texture group");
            group->addChild(geode.get());
            parent->removeChild(geode.get());
            parent->addChild(group.get());
            if (_cull_callback)
                group->setCullCallback(_cull_callback);
            osg::StateSet* state = group->getOrCreateStateSet();
            // OVERRIDE lets the group's texture win over the one in the state below it; without it
            // the geode's own texture would still show.
            state->setTextureAttribute(unit, _new_texture, osg::StateAttribute::OVERRIDE);
            state->setTextureMode(unit, GL_TEXTURE_2D, osg::StateAttribute::ON);
            placements.push_back(std::make_shared<keelson::canvas::ObjectPlacement>(_node.get(), group.get(), _canvas));
            KS_LOG(KS_OPENGL, KS_INFO, "Replaced texture '" << _tex_name << "'" << " for object '" << parent->getName()
                                            << "'" << (_parent_name.empty() ? "" : " with parent '" + _parent_name + "'"));
        }
        // Drops the references to the old parents and geodes, and a second call finds nothing to
        // replace.
        _pending.clear();
        return placements;
    }

private:
    // The parent filter, searched upward from just above the geode, but never beyond the
    // first unnamed group: the model ends there.
    bool underNamedParent() const
    {
        const osg::NodePath& path = getNodePath();
        // The path ends with the geode itself, so the search starts at size - 2, its direct
        // parent; the object's own group can therefore satisfy the parent filter too.
        for (int i = static_cast<int>(path.size()) - 2; i >= 0; --i) {
            const osg::Node* entry = path[static_cast<size_t>(i)];
            // Checked before the name, so the group directly below an unnamed one cannot match.
            // With an unnamed root, then "cockpit", then "panel", then the geode, "panel" is found
            // but "cockpit" is not.
            if (entry->getNumParents() && entry->getParent(0)->getName().empty())
                return false;
            if (entry->getName() == _parent_name)
                return true;
        }
        return false;
    }

    const std::string _tex_name, _node_name, _parent_name;
    KSPropertyNode_ptr _node;
    osg::Texture2D* _new_texture;
    osg::NodeCallback* _cull_callback;
    std::vector<std::tuple<osg::ref_ptr<osg::Group>, osg::ref_ptr<osg::Geode>, int>> _pending;
    keelson::canvas::CanvasWeakPtr _canvas;
};

} // namespace

AVODGauge::~AVODGauge() = default;

keelson::canvas::Placements AVODGauge::replaceTexture(osg::Node* branch, KSPropertyNode* placement,
                                                      osg::Texture2D* newTexture, osg::NodeCallback* cullCallback,
                                                      const keelson::canvas::CanvasWeakPtr& canvas)
{
    if (!branch || !placement || !newTexture)
        return {};
    ReplaceStaticTextureVisitor visitor(placement, newTexture, cullCallback, canvas);
    branch->accept(visitor);
    return visitor.replaceTextures();
}

keelson::canvas::Placements AVODGauge::replaceAircraftTexture(KSPropertyNode* placement, osg::Texture2D* newTexture,
                                                              osg::NodeCallback* cullCallback,
                                                              const keelson::canvas::CanvasWeakPtr& canvas)
{
    // Missing globals, scenery or aircraft all end as a null branch, for which replaceTexture()
    // returns an empty list.
    auto* scenery = theGlobalState ? dynamic_cast<aerovane::AVScenery*>(theGlobalState->getScenery()) : nullptr;
    osg::Group* aircraft = scenery ? scenery->getAircraftBranch() : nullptr;
    return replaceTexture(aircraft, placement, newTexture, cullCallback, canvas);
}
