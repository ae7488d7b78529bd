/*
 * Splices a graph with a stack of result lists: handling a group opens a list, its children push
 * their results into it, and the closed list decides whether the group is kept or copied. The
 * outcome goes into the parent's list and into a replacement map that later visits consult first.
 * The bottom list ends up holding the root's result, which getResult reads after the traversal.
 */
#include "keelson/scene/util/splicing_visitor.hpp"

namespace keelson {

osg::Group* copyGroupWithChildren(osg::Group* group, const NodeList& children)
{
    auto* copy = static_cast<osg::Group*>(group->clone(osg::CopyOp()));
    // The shallow clone starts with the source's own children, so without this they would stay in
    // front of the new ones. Only the copy's list is emptied.
    copy->removeChildren(0, copy->getNumChildren());
    for (const auto& child : children)
        copy->addChild(child.get());
    return copy;
}

osg::Group* copyGroupIfChanged(osg::Group* group, const NodeList& children)
{
    // Comparing the counts first keeps every getChild index below in range.
    bool same = group->getNumChildren() == children.size();
    for (size_t i = 0; same && i < children.size(); ++i)
        same = group->getChild(unsigned(i)) == children[i].get();
    return same ? group : copyGroupWithChildren(group, children);
}

SplicingVisitor::SplicingVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { _results.emplace_back(); }

void SplicingVisitor::reset() { _results.clear(); }

void SplicingVisitor::apply(osg::Node& node)
{
    osg::NodeVisitor::traverse(node);
    pushNode(&node);
}

void SplicingVisitor::apply(osg::Group& node)
{
    // A group met again through another parent reuses its first result, so sharing survives the
    // splice.
    if (osg::Node* replacement = replacementOf(node)) {
        pushNode(replacement);
        return;
    }
    NodeList children = collectChildren(node);
    pushResult(&node, &node, children);
}

osg::Node* SplicingVisitor::replacementOf(const osg::Node& node) const
{
    auto it = _replacements.find(&node);
    return it == _replacements.end() ? nullptr : it->second.get();
}

osg::Node* SplicingVisitor::pushNode(osg::Node* node)
{
    if (node && !_results.empty())
        _results.back().emplace_back(node);
    return node;
}

osg::Node* SplicingVisitor::pushResult(osg::Node* node, osg::Node* replacement)
{
    if (!_results.empty())
        _results.back().emplace_back(replacement);
    recordReplacement(node, replacement);
    return replacement;
}

osg::Node* SplicingVisitor::pushResult(osg::Node* node, osg::Node* replacement, const NodeList& children)
{
    // A fresh copy has no other owner yet; this reference keeps it alive until it is pushed and
    // recorded.
    osg::ref_ptr<osg::Node> result;
    // With children A and B, where B became C, the list {A, C} differs from the group's own and
    // yields a copy; {A, B} yields the group itself.
    if (replacement == node) {
        osg::Group* group = node->asGroup();
        result = group ? copyGroupIfChanged(group, children) : node;
    } else {
        result = replacement;
        // A replacement that is not a group drops the children.
        if (osg::Group* group = replacement->asGroup())
            for (const auto& child : children)
                group->addChild(child.get());
    }
    return pushResult(node, result.get());
}

bool SplicingVisitor::recordReplacement(osg::Node* node, osg::Node* replacement)
{
    if (!_replacements.emplace(node, replacement).second)
        return false;
    // Keeps the node alive, so its address, the map's key, cannot be reused by a different node
    // during the splice.
    _recorded.emplace_back(node);
    return true;
}

NodeList SplicingVisitor::collectChildren(osg::Node& node)
{
    // While this list is on top, the children's pushes land in it; popping it makes the parent's
    // list current again.
    _results.emplace_back();
    osg::NodeVisitor::traverse(node);
    NodeList children = std::move(_results.back());
    _results.pop_back();
    return children;
}

osg::ref_ptr<osg::Node> SplicingVisitor::getResult()
{
    if (_results.empty() || _results.front().empty())
        return nullptr;
    const NodeList& first = _results.front();
    if (first.size() == 1)
        return first.front();
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (const auto& node : first)
        group->addChild(node.get());
    return group;
}

} // namespace keelson
