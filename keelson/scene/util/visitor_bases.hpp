#pragma once
// Bases of the scene-graph visitors the model code derives from.
//
// NodeAndDrawableVisitor reaches drawables as well as nodes: a geode's drawables go to the
// drawable handler, in index order, in place of the geode's own traversal.
// KSStateAttributeVisitor reaches every state attribute of every state set of a graph, and
// KSTextureStateAttributeVisitor every texture attribute, unit by unit. A geode's drawables'
// state sets come first, in drawable order, then the geode's own.
//
// Threads: a visitor is made, run over a graph no other thread changes, and dropped.

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/StateSet>

namespace keelson {

class NodeAndDrawableVisitor : public osg::NodeVisitor
{
public:
    explicit NodeAndDrawableVisitor(osg::NodeVisitor::TraversalMode mode);
    NodeAndDrawableVisitor(osg::NodeVisitor::VisitorType type, osg::NodeVisitor::TraversalMode mode);

    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
    /// Called for each drawable of a visited geode; does nothing here.
    void apply(osg::Drawable& drawable) override;
    /// The traversal of `node` this visitor's mode asks for, with drawables.
    void traverse(osg::Node& node);
};

class KSStateAttributeVisitor : public osg::NodeVisitor
{
public:
    KSStateAttributeVisitor();

    using osg::NodeVisitor::apply;
    virtual void apply(osg::StateSet::RefAttributePair& pair);
    virtual void apply(osg::StateSet::AttributeList& list);
    /// Null state sets are ignored.
    virtual void apply(osg::StateSet* stateSet);
    void apply(osg::Node& node) override;
    /// The drawables' state sets, then the geode's; the drawables are not visited again.
    void apply(osg::Geode& node) override;
    /// A drawable outside a geode.
    void apply(osg::Drawable& drawable) override;
};

class KSTextureStateAttributeVisitor : public osg::NodeVisitor
{
public:
    KSTextureStateAttributeVisitor();

    using osg::NodeVisitor::apply;
    virtual void apply(int textureUnit, osg::StateSet::RefAttributePair& pair);
    virtual void apply(int textureUnit, osg::StateSet::AttributeList& list);
    virtual void apply(osg::StateSet::TextureAttributeList& list);
    /// Null state sets are ignored.
    virtual void apply(osg::StateSet* stateSet);
    void apply(osg::Node& node) override;
    void apply(osg::Geode& node) override;
    void apply(osg::Drawable& drawable) override;
};

} // namespace keelson
