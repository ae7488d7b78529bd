// The redout overlay as the scene sees it: the switch, the camera and the colour it writes.
#include "src/Scenery/redout.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgUtil/UpdateVisitor>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <sstream>

namespace {

class RedoutTest : public avtest::GlobalsTest
{
protected:
    // One update traversal, as the viewer runs it.
    void update(osg::Switch* overlay)
    {
        // A fresh visitor for each call stands in for a frame, so a property set in a test shows
        // in the overlay only after the next call.
        osgUtil::UpdateVisitor visitor;
        overlay->accept(visitor);
    }
    // Precondition: the tree is switch, camera, geode and geometry, with a Vec4Array for colours.
    // The casts are not checked here, so a change to that shape has to be followed here too.
    static osg::Vec4 colour(osg::Switch* overlay)
    {
        auto* camera = dynamic_cast<osg::Camera*>(overlay->getChild(0));
        auto* geode = dynamic_cast<osg::Geode*>(camera->getChild(0));
        auto* geometry = geode->getDrawable(0)->asGeometry();
        return (*dynamic_cast<osg::Vec4Array*>(geometry->getColorArray()))[0];
    }
};

TEST_F(RedoutTest, AlphaShowsTheTintAndZeroHidesIt)
{
    osg::ref_ptr<osg::Switch> overlay = avBuildRedoutSwitch();
    ASSERT_EQ(overlay->getNumChildren(), 1u);
    EXPECT_TRUE(avGetNode("/sim/rendering/redout/alpha") != nullptr);
    auto* camera = dynamic_cast<osg::Camera*>(overlay->getChild(0));
    ASSERT_NE(camera, nullptr);
    // These three settings make it an overlay: drawn after the main scene, placed independently of
    // the viewer's camera, and clearing nothing, so the picture underneath survives.
    EXPECT_EQ(camera->getRenderOrder(), osg::Camera::POST_RENDER);
    EXPECT_EQ(camera->getReferenceFrame(), osg::Transform::ABSOLUTE_RF);
    EXPECT_EQ(camera->getClearMask(), 0u);

    avSetDouble("/sim/rendering/redout/alpha", 0.5);
    update(overlay.get());
    EXPECT_TRUE(overlay->getValue(0));
    EXPECT_EQ(colour(overlay.get()), osg::Vec4(1, 0, 0, 0.5f));

    // The scene as a file says the same.
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("osgt");
    ASSERT_NE(writer, nullptr);
    std::ostringstream dump;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setPluginStringData("fileType", "Ascii");
    ASSERT_TRUE(writer->writeNode(*overlay, dump, options.get()).success());
    EXPECT_NE(dump.str().find("1 0 0 0.5"), std::string::npos) << dump.str();

    // Blue changes together with the hiding on purpose: if the update still wrote the colour, it
    // would read (1, 0, 1, 0) instead of the old tint.
    avSetDouble("/sim/rendering/redout/blue", 1.0);
    avSetDouble("/sim/rendering/redout/alpha", 0.0);
    update(overlay.get());
    EXPECT_FALSE(overlay->getValue(0));
    EXPECT_EQ(colour(overlay.get()), osg::Vec4(1, 0, 0, 0.5f)) << "a hidden overlay's colour is not touched";
    // A negative alpha hides the overlay as zero does, so a mere "not zero" check would not be
    // enough.
    avSetDouble("/sim/rendering/redout/alpha", -1.0);
    update(overlay.get());
    EXPECT_FALSE(overlay->getValue(0));
}

} // namespace
