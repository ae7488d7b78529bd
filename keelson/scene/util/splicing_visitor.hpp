#pragma once
// Rebuilds a scene graph bottom-up with some nodes replaced, for graphs that may be shared
// (a cached model, a node under several parents). A replaced node stands in every place the
// old one stood; a group is copied only when one of its children changed, so unchanged
// subgraphs stay shared with the source and the source itself is never changed.
//
// Subclasses replace nodes in their handlers with pushResult; every handler leaves exactly
// one node in the current result list for the node it handled, and getResult gives the
// spliced root. A node reached again through another parent is pushed as its recorded
// replacement and not visited twice.
//
// Threads: one visitor per splice, on a graph no other thread changes.

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>

#include <map>
#include <vector>

namespace keelson {

using NodeList = std::vector<osg::ref_ptr<osg::Node>>;

/// `group` itself when its children are exactly `children` in order, else a shallow copy of
/// it holding `children`.
osg::Group* copyGroupIfChanged(osg::Group* group, const NodeList& children);
/// A shallow copy of `group` holding `children` in place of its own.
osg::Group* copyGroupWithChildren(osg::Group* group, const NodeList& children);

class SplicingVisitor : public osg::NodeVisitor
{
public:
    META_NodeVisitor(keelson, SplicingVisitor)
    SplicingVisitor();

    void reset() override;

    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
    void apply(osg::Group& node) override;

    /// The recorded replacement of `node`, or null.
    osg::Node* replacementOf(const osg::Node& node) const;
    /// Appends `node` (when not null) to the current result list.
    osg::Node* pushNode(osg::Node* node);
    /// Appends `replacement` and records it as `node`'s replacement.
    osg::Node* pushResult(osg::Node* node, osg::Node* replacement);
    /// `node` itself as replacement: the group copied if its children changed; otherwise the
    /// replacement with `children` added. Appended and recorded.
    osg::Node* pushResult(osg::Node* node, osg::Node* replacement, const NodeList& children);
    /// Records the pair unless `node` already has a replacement; whether it did.
    bool recordReplacement(osg::Node* node, osg::Node* replacement);
    /// The results of traversing `node`'s children.
    NodeList collectChildren(osg::Node& node);
    /// The spliced graph: null, the one node, or a new group of several.
    osg::ref_ptr<osg::Node> getResult();

private:
    std::vector<NodeList> _results;
    // Replacements by node identity; the recorded nodes are held in _recorded.
    std::map<const osg::Node*, osg::ref_ptr<osg::Node>> _replacements;
    std::vector<osg::ref_ptr<osg::Node>> _recorded;
};

} // namespace keelson
