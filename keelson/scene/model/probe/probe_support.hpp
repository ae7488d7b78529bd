#pragma once
// What the model probes share: finding a node by name, printing the vertices below a node in
// the frame of a given matrix, setting "path=value" properties and running update frames on
// a driven clock.

#include "keelson/props/props.hpp"

#include <osg/FrameStamp>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/Switch>
#include <osg/NodeVisitor>
#include <osg/Transform>
#include <osgUtil/UpdateVisitor>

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
        t.computeLocalToWorldMatrix(m, this);
        _matrices.push_back(m);
        traverse(t);
        _matrices.pop_back();
    }
    void apply(osg::Geometry& g) override
    {
        if (const auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray()))
            for (const osg::Vec3& p : *v) {
                const osg::Vec3d w = osg::Vec3d(p) * _matrices.back();
                std::cout << w.x() << " " << w.y() << " " << w.z() << "\n";
            }
    }

private:
    std::vector<osg::Matrix> _matrices;
};

/// Sets each "path=value" entry below `root`; false at the first entry without "=".
inline bool setProperties(KSPropertyNode* root, const std::vector<std::string>& sets)
{
    for (const std::string& set : sets) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos)
            return false;
        root->setStringValue(set.substr(0, eq), set.substr(eq + 1));
    }
    return true;
}

/// Runs `frames` update traversals of `scene`, 1/60 s apart.
inline void runFrames(osg::Node& scene, int frames)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    for (int frame = 0; frame < frames; ++frame) {
        stamp->setFrameNumber(frame);
        stamp->setSimulationTime(frame / 60.0);
        stamp->setReferenceTime(frame / 60.0);
        osgUtil::UpdateVisitor update;
        update.setFrameStamp(stamp.get());
        scene.accept(update);
    }
}

/// Runs an update traversal at simulation time 0, then `frames` more evenly spaced up to
/// `endTime`.
inline void runFramesUntil(osg::Node& scene, int frames, double endTime)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    for (int frame = 0; frame <= frames; ++frame) {
        const double t = frames > 0 ? endTime * frame / frames : 0.0;
        stamp->setFrameNumber(frame);
        stamp->setSimulationTime(t);
        stamp->setReferenceTime(t);
        osgUtil::UpdateVisitor update;
        update.setFrameStamp(stamp.get());
        scene.accept(update);
    }
}

/// Prints each switch with the positions of the children it has on, and each range node
/// with the distances of its children.
inline void printSwitches(osg::Node& scene)
{
    struct Print : osg::NodeVisitor {
        Print() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Switch& sw) override
        {
            std::cout << "switch \"" << sw.getName() << "\" on:";
            for (unsigned i = 0; i < sw.getNumChildren(); ++i)
                if (sw.getValue(i))
                    std::cout << " " << i;
            std::cout << "\n";
            traverse(sw);
        }
        void apply(osg::LOD& lod) override
        {
            std::cout << "range \"" << lod.getName() << "\"";
            for (unsigned i = 0; i < lod.getNumRanges(); ++i)
                std::cout << " [" << lod.getMinRange(i) << ", " << lod.getMaxRange(i) << ")";
            std::cout << "\n";
            traverse(lod);
        }
    } print;
    scene.accept(print);
}

/// Prints the vertices of the object named `name` below `root` in `root`'s frame, starting
/// above the object's own transform; 1 with a message naming `program` when there is none.
inline int printWorld(osg::Node& root, const std::string& name, const char* program)
{
    FindNamed find(name);
    root.accept(find);
    if (!find.found) {
        std::cerr << program << ": no object named \"" << name << "\"\n";
        return 1;
    }
    const osg::MatrixList worlds = find.found->getWorldMatrices(&root);
    osg::Matrix above = worlds.empty() ? osg::Matrix::identity() : worlds.front();
    // The world matrices include the object's own transform; start above it.
    if (auto* t = find.found->asTransform()) {
        osg::Matrix own;
        t->computeLocalToWorldMatrix(own, nullptr);
        above = osg::Matrix::inverse(own) * above;
    }
    PrintVertices print(above);
    find.found->accept(print);
    return 0;
}

} // namespace ksprobe
