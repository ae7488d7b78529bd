/*
 * Breaks a walk over a scene graph into small overridable steps, so that a subclass replaces just
 * the level it cares about. In the two state visitors a node passes its state set down through the
 * apply overloads, from state set to attribute list to single attribute, where the last handler
 * does nothing until overridden. Both use the all-children mode, so switched-off branches are
 * covered too. A state set shared by several nodes is handled again at each of them.
 */
#include "keelson/scene/util/visitor_bases.hpp"

namespace keelson {

NodeAndDrawableVisitor::NodeAndDrawableVisitor(osg::NodeVisitor::TraversalMode mode)
    : osg::NodeVisitor(mode)
{
}

NodeAndDrawableVisitor::NodeAndDrawableVisitor(osg::NodeVisitor::VisitorType type,
                                               osg::NodeVisitor::TraversalMode mode)
    : osg::NodeVisitor(type, mode)
{
}

void NodeAndDrawableVisitor::apply(osg::Node& node) { traverse(node); }

void NodeAndDrawableVisitor::apply(osg::Drawable&) {}

// The base class's traverse is not virtual, so this one hides it: calls made through this class or
// its subclasses reach drawables this way, calls through an osg::NodeVisitor reference do not.
void NodeAndDrawableVisitor::traverse(osg::Node& node)
{
    const TraversalMode mode = getTraversalMode();
    if (mode == TRAVERSE_NONE)
        return;
    if (mode == TRAVERSE_PARENTS) {
        osg::NodeVisitor::traverse(node);
        return;
    }
    if (osg::Geode* geode = node.asGeode()) {
        // Calling apply directly instead of accept leaves the drawable off the node path and its
        // node mask untested.
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            apply(*geode->getDrawable(i));
        // Drawables are children of the geode, so going on to the base traversal would visit them
        // a second time.
        return;
    }
    osg::NodeVisitor::traverse(node);
}

KSStateAttributeVisitor::KSStateAttributeVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

void KSStateAttributeVisitor::apply(osg::StateSet::RefAttributePair&) {}

void KSStateAttributeVisitor::apply(osg::StateSet::AttributeList& list)
{
    // The pair goes down by reference, so an override can change it in place, but it must not
    // erase the entry being visited.
    for (auto& entry : list)
        apply(entry.second);
}

void KSStateAttributeVisitor::apply(osg::StateSet* stateSet)
{
    if (stateSet)
        apply(stateSet->getAttributeList());
}

void KSStateAttributeVisitor::apply(osg::Node& node)
{
    apply(node.getStateSet());
    traverse(node);
}

void KSStateAttributeVisitor::apply(osg::Geode& node)
{
    // A geode's children are its drawables: their state sets are handled here, so the
    // geode is not traversed further.
    for (unsigned i = 0; i < node.getNumDrawables(); ++i)
        apply(node.getDrawable(i)->getStateSet());
    apply(node.getStateSet());
}

void KSStateAttributeVisitor::apply(osg::Drawable& drawable) { apply(drawable.getStateSet()); }

KSTextureStateAttributeVisitor::KSTextureStateAttributeVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

void KSTextureStateAttributeVisitor::apply(int, osg::StateSet::RefAttributePair&) {}

void KSTextureStateAttributeVisitor::apply(int textureUnit, osg::StateSet::AttributeList& list)
{
    for (auto& entry : list)
        apply(textureUnit, entry.second);
}

void KSTextureStateAttributeVisitor::apply(osg::StateSet::TextureAttributeList& list)
{
    // The position in the list is the texture unit; a unit without attributes has an empty list
    // and leads to no call.
    for (size_t unit = 0; unit < list.size(); ++unit)
        apply(int(unit), list[unit]);
}

void KSTextureStateAttributeVisitor::apply(osg::StateSet* stateSet)
{
    if (stateSet)
        apply(stateSet->getTextureAttributeList());
}

void KSTextureStateAttributeVisitor::apply(osg::Node& node)
{
    apply(node.getStateSet());
    traverse(node);
}

void KSTextureStateAttributeVisitor::apply(osg::Geode& node)
{
    // A geode's children are its drawables: their state sets are handled here, so the
    // geode is not traversed further.
    for (unsigned i = 0; i < node.getNumDrawables(); ++i)
        apply(node.getDrawable(i)->getStateSet());
    apply(node.getStateSet());
}

void KSTextureStateAttributeVisitor::apply(osg::Drawable& drawable) { apply(drawable.getStateSet()); }

} // namespace keelson
