#include "keelson/scene/material/effect_cull_visitor.hpp"

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/util/light.hpp"

#include <typeinfo>

namespace keelson {

EffectCullVisitor::EffectCullVisitor(const std::string& scheme) : _scheme(scheme) {}

EffectCullVisitor::EffectCullVisitor(const EffectCullVisitor& rhs)
    : osg::Object(rhs), osgUtil::CullVisitor(rhs), _scheme(rhs._scheme)
{
}

EffectCullVisitor::~EffectCullVisitor() = default;

void EffectCullVisitor::apply(osg::Node& node)
{
    if (auto* light = dynamic_cast<KSLight*>(&node)) {
        _lights.emplace_back(light);
        return;
    }
    osgUtil::CullVisitor::apply(node);
}

namespace {

// How many children ahead a plain group's walk asks for a child's memory, and how much of it:
// the node's bound, masks, callbacks, state set and children list.
constexpr unsigned int kPrefetchDistance = 4;
constexpr size_t kPrefetchBytes = sizeof(osg::Group);

inline void prefetchNode(const osg::Node* node)
{
    const char* bytes = reinterpret_cast<const char*>(node);
    for (size_t offset = 0; offset < kPrefetchBytes; offset += 64)
        __builtin_prefetch(bytes + offset);
}

} // namespace

void EffectCullVisitor::apply(osg::Group& node)
{
    // Only a plain group is walked here (a subclass may traverse its own way); the stock walk
    // is the same but meets each child cold: wide groups of small nodes, as scenery and model
    // groups hold, spend most of their cull waiting for memory.
    const TraversalMode mode = getTraversalMode();
    if (typeid(node) != typeid(osg::Group) || (mode != TRAVERSE_ALL_CHILDREN && mode != TRAVERSE_ACTIVE_CHILDREN)) {
        osgUtil::CullVisitor::apply(node);
        return;
    }
    if (isCulled(node))
        return;
    pushCurrentMask();
    osg::StateSet* ss = node.getStateSet();
    if (ss)
        pushStateSet(ss);
    if (osg::Callback* callback = node.getCullCallback()) {
        callback->run(&node, this);
    } else {
        // The count is read again each time round, as the stock walk does: a child's callback
        // may change its parent's children.
        for (unsigned int i = 0; i < node.getNumChildren(); ++i) {
            if (i + kPrefetchDistance < node.getNumChildren())
                prefetchNode(node.getChild(i + kPrefetchDistance));
            osg::Node* child = node.getChild(i);
            if (typeid(*child) == typeid(EffectGeode)) {
                // What the effect geode's accept does, without the two virtual calls through
                // it: most children of a model's groups are effect geodes.
                if (validNodeMask(*child)) {
                    pushOntoNodePath(child);
                    apply(static_cast<osg::Geode&>(*child));
                    popFromNodePath();
                }
            } else {
                child->accept(*this);
            }
        }
    }
    if (ss)
        popStateSet();
    popCurrentMask();
}

void EffectCullVisitor::apply(osg::Geode& node)
{
    if (isCulled(node))
        return;
    // A geode of either exact class is told by its type alone: the cast, which the rest need,
    // asks the whole class hierarchy before it fails on a plain geode, and models hold many.
    const std::type_info& type = typeid(node);
    EffectGeode* geode = nullptr;
    if (type == typeid(EffectGeode))
        geode = static_cast<EffectGeode*>(&node);
    else if (type != typeid(osg::Geode))
        geode = dynamic_cast<EffectGeode*>(&node);
    Effect* effect = geode ? geode->getEffect() : nullptr;
    if (!effect) {
        osgUtil::CullVisitor::apply(node);
        return;
    }
    Technique* technique = effect->selectTechnique(getRenderInfo(), _scheme);
    if (!technique)
        return;
    osg::StateSet* ss = geode->getStateSet();
    if (ss)
        pushStateSet(ss);
    const bool cullingActive = geode->isCullingActive();
    const auto end = geode->drawablesEnd();
    for (auto position = geode->drawablesBegin(); position != end;)
        position = technique->cullDrawableBatch(position, end, this, cullingActive);
    if (ss)
        popStateSet();
}

void EffectCullVisitor::reset()
{
    _lights.clear();
    osgUtil::CullVisitor::reset();
}

} // namespace keelson
