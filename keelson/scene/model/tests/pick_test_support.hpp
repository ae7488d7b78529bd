// What the pick, knob and touch tests share: a model of named quads (texture coordinates
// across each), animations applied to it from XML text, and commands that step or record
// properties below the model's root.
#pragma once

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/pick_events.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osgGA/GUIEventAdapter>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace pick_test {

inline KSSharedPtr<KSPropertyNode>& root()
{
    static KSSharedPtr<KSPropertyNode> node;
    return node;
}

// "test-adjust": adds the argument's "offset" (1 when none) to the property it names.
inline bool adjust(const KSPropertyNode* arg, KSPropertyNode*)
{
    KSPropertyNode* node = root()->getNode(arg->getStringValue("property"), true);
    node->setDoubleValue(node->getDoubleValue() + arg->getDoubleValue("offset", 1));
    return true;
}

// "test-xy": copies the argument's "x" and "y" to /test/x and /test/y.
inline bool recordXY(const KSPropertyNode* arg, KSPropertyNode*)
{
    root()->setDoubleValue("test/x", arg->getDoubleValue("x", -1));
    root()->setDoubleValue("test/y", arg->getDoubleValue("y", -1));
    return true;
}

inline std::string adjustBinding(const std::string& path)
{
    return "<binding><command>test-adjust</command><property>" + path + "</property></binding>";
}

/// A unit quad in the x-z plane (y = 0), texture coordinates (0, 0) to (1, 1).
inline osg::ref_ptr<osg::Geode> quad(const std::string& name)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    for (const auto& [x, z] : {std::pair{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}}) {
        v->push_back(osg::Vec3(x, 0, z));
        t->push_back(osg::Vec2(x, z));
    }
    geometry->setVertexArray(v.get());
    geometry->setTexCoordArray(0, t.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(geometry.get());
    return geode;
}

// The values of the "print" lines of a replay, in order (0 for an empty one).
inline std::vector<double> printed(const std::string& output)
{
    std::vector<double> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string value = line.substr(line.find(" = ") + 3);
        values.push_back(value.empty() ? 0 : std::stod(value));
    }
    return values;
}

class PickTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KSCommandMgr::instance()->addCommand("test-adjust", &adjust);
        KSCommandMgr::instance()->addCommand("test-xy", &recordXY);
        freshModel();
    }
    /// A new model and property root, as for a test of its own.
    void freshModel()
    {
        root() = new KSPropertyNode;
        model = new osg::Group;
        model->addChild(quad("door"));
        model->addChild(quad("knob"));
    }
    void TearDown() override
    {
        KSCommandMgr::instance()->removeCommand("test-adjust");
        KSCommandMgr::instance()->removeCommand("test-xy");
        root() = nullptr;
    }

    /// Applies one "animation" element (XML text of its children) to the model.
    bool animate(const std::string& body)
    {
        return ksAnimateFromText(model.get(), root().get(), "<PropertyList>" + body + "</PropertyList>");
    }

    /// Replays an event script; what its "print" lines wrote.
    std::string replay(const std::string& events, int* bad = nullptr)
    {
        std::ostringstream out;
        std::istringstream in(events);
        KSPickEventScript script(model.get(), root().get(), &out);
        const int skipped = script.run(in);
        if (bad)
            *bad = skipped;
        return out.str();
    }

    double value(const std::string& path) const { return root()->getDoubleValue(path); }

    osg::ref_ptr<osg::Group> model;
};

} // namespace pick_test
