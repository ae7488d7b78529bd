/*
 * Both visitors enter all children, those switched off included, and are run by passing them to a
 * node's accept: one remembers a match, the other keeps a stack of matrices as it descends.
 */
#pragma once
// Node visitors the model probes share: finding a node by name, and printing the vertices
// below a node in the frame of a given matrix.

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Transform>

#include <iostream>
#include <string>
#include <vector>

namespace ksprobe {

class FindNamed : public osg::NodeVisitor
{
public:
    explicit FindNamed(const std::string& name) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _name(name) {}
    void apply(osg::Node& node) override
    {
        // The walk goes on after a match, but only the first in depth-first order is kept, parents
        // before children.
        if (!found && node.getName() == _name)
            found = &node;
        traverse(node);
    }
    osg::Node* found = nullptr;

private:
    std::string _name;
};

class PrintVertices : public osg::NodeVisitor
{
public:
    explicit PrintVertices(const osg::Matrix& m) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { _matrices.push_back(m); }
    using osg::NodeVisitor::apply;
    void apply(osg::Transform& t) override
    {
        osg::Matrix m = _matrices.back();
        // Extends a copy of the parent's matrix, or replaces it for a transform with an absolute
        // reference frame; the pop below restores the parent's for siblings.
        t.computeLocalToWorldMatrix(m, this);
        _matrices.push_back(m);
        traverse(t);
        _matrices.pop_back();
    }
    void apply(osg::Geometry& g) override
    {
        // Vertices of another array type, or none, print nothing.
        if (const auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray()))
            for (const osg::Vec3& p : *v) {
                const osg::Vec3d w = osg::Vec3d(p) * _matrices.back();
                std::cout << w.x() << " " << w.y() << " " << w.z() << "\n";
            }
    }

private:
    std::vector<osg::Matrix> _matrices;
};

} // namespace ksprobe
