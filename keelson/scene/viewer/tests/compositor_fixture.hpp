#pragma once
// A compositor built from property-list text into a view of its own (no graphics context),
// with the property root its conditions read and a log that keeps what was said.

#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/tests/test_support.hpp"
#include "keelson/scene/viewer/compositor.hpp"
#include "keelson/scene/viewer/compositor_buffer.hpp"
#include "keelson/scene/viewer/compositor_pass.hpp"

#include <gtest/gtest.h>

#include <osgViewer/View>

#include <string>

namespace keelson::compositor::test {

/// A document's tree.
inline KSSharedPtr<KSPropertyNode> treeOf(const std::string& body)
{
    const std::string xml = "<?xml version=\"1.0\"?><PropertyList>" + body + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    readProperties(xml.data(), int(xml.size()), root.get(), 0, true);
    return root;
}

class CompositorTest : public ::testing::Test
{
protected:
    void SetUp() override { setPropertyRoot(props.get()); }
    void TearDown() override { setPropertyRoot(nullptr); }

    osg::ref_ptr<Compositor> build(const std::string& body)
    {
        KSSharedPtr<KSPropertyNode> root = treeOf(body);
        return Compositor::build(view.get(), nullptr, viewport.get(), root.get(), nullptr);
    }

    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 1920, 1080);
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    keelson::test::LogCapture log{KS_WARN};
};

} // namespace keelson::compositor::test
