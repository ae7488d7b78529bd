// A small scene for the animation tests: named objects under a root group, a property tree
// for their values, animation elements given as XML text, and update traversals on a
// driven clock.
#pragma once

#include "model_test_support.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"

#include <gtest/gtest.h>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgUtil/UpdateVisitor>

#include <string>
#include <vector>

namespace anim_test {

inline KSSharedPtr<KSPropertyNode> element(const std::string& xml)
{
    const std::string text = "<PropertyList>" + xml + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(text.data(), int(text.size()), node.get());
    return node;
}

inline osg::ref_ptr<osg::Geode> object(const std::string& name, const std::vector<osg::Vec3>& points = {{0, 0, 0}})
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(new osg::Vec3Array(points.begin(), points.end()));
    g->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, GLsizei(points.size())));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(g.get());
    return geode;
}

// A visitor whose eye stands where the test puts it.
class EyeVisitor : public osg::NodeVisitor
{
public:
    explicit EyeVisitor(const osg::Vec3& eye) : eye(eye) {}
    osg::Vec3 getEyePoint() const override { return eye; }
    osg::Vec3 eye;
};

struct Scene {
    Scene()
    {
        root = new osg::Group;
        context.modelNode = root;
        context.modelRoot = props.get();
        context.path = "test-model.xml";
        stamp = new osg::FrameStamp;
    }
    osg::Geode* add(const std::string& name, const std::vector<osg::Vec3>& points = {{0, 0, 0}})
    {
        osg::ref_ptr<osg::Geode> geode = object(name, points);
        root->addChild(geode.get());
        return geode.get();
    }
    void animate(const std::string& xml)
    {
        context.configNode = element(xml);
        ASSERT_TRUE(KSAnimation::animate(context)) << xml;
    }
    void update(double t = 0)
    {
        stamp->setSimulationTime(t);
        osgUtil::UpdateVisitor visitor;
        visitor.setFrameStamp(stamp.get());
        root->accept(visitor);
    }
    template <typename T>
    T* child(unsigned i = 0)
    {
        return dynamic_cast<T*>(root->getChild(i));
    }
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<osg::FrameStamp> stamp;
    KSModelLoadContext context;
};

// True when a message of the log contains `text`.
inline bool logged(const std::vector<std::string>& messages, const std::string& text)
{
    for (const std::string& m : messages)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace anim_test
