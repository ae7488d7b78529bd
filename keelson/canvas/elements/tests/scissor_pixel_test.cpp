// The clip drawn for real: under a private X server, a bare camera draws a full-window quad
// below an element whose clip is a box; the pixels read back must equal Cairo's painting of
// that box (reference made by make_scissor_reference.py).

#include "test_element.hpp"

#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <gtest/gtest.h>
#include <osg/Geometry>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using keelson::canvas::testing::Rooted;
using keelson::canvas::testing::TestElement;

namespace {

// The GL driver keeps a few blocks for the life of the process; they are not ours.
struct DriverAllocations {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler disabler;
#endif
};

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class ScissorPixels : public keelson::testing::DisplaySuite
{
};

} // namespace

TEST_F(ScissorPixels, ClippedQuadEqualsCairosClippedPaint)
{
    DriverAllocations driver;
    osg::ref_ptr<osg::Image> reference =
        osgDB::readImageFile(std::string(KS_TEST_DIR) + "/data/scissor_reference.png");
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->s(), kWidth);
    ASSERT_EQ(reference->t(), kHeight);

    KSPropertyNode_ptr root(new KSPropertyNode);
    Rooted<TestElement> el(root->getChild("element", 0, true));
    osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
        osg::Vec3(0, 0, 0), osg::Vec3(kWidth, 0, 0), osg::Vec3(0, kHeight, 0));
    osg::ref_ptr<osg::Vec4Array> white = new osg::Vec4Array;
    white->push_back({1, 1, 1, 1});
    quad->setColorArray(white, osg::Array::BIND_OVERALL);
    quad->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    el->setDrawable(quad.get());
    root->setStringValue("element/clip", "rect(10, 50, 40, 20)");

    osg::ref_ptr<osg::GraphicsContext> gc = ksCreatePbufferContext(kWidth, kHeight);
    ASSERT_TRUE(gc) << "no offscreen context on " << display->name();

    osgViewer::Viewer viewer;
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* camera = viewer.getCamera();
    camera->setGraphicsContext(gc.get());
    camera->setViewport(0, 0, kWidth, kHeight);
    camera->setClearColor({0, 0, 0, 1});
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // Canvas coordinates: origin top left, y down, as Cairo's.
    camera->setProjectionMatrixAsOrtho(0, kWidth, kHeight, 0, -1, 1);
    camera->setViewMatrix(osg::Matrix::identity());
    viewer.setCameraManipulator(nullptr);
    viewer.setSceneData(el.sceneNode.get());
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(kWidth, kHeight, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    camera->attach(osg::Camera::COLOR_BUFFER, image.get());
    viewer.realize();
    ASSERT_TRUE(viewer.isRealized());
    viewer.frame();

    int differing = 0;
    // GL rows run bottom up; the reference is read in whichever order its loader gives.
    const bool referenceTopDown = reference->getOrigin() == osg::Image::TOP_LEFT;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const osg::Vec4 got = image->getColor(x, y);
            const osg::Vec4 want = reference->getColor(x, referenceTopDown ? kHeight - 1 - y : y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(got[c] - want[c]) > 0.01f)
                    ++differing;
        }
    EXPECT_EQ(differing, 0);
    viewer.setSceneData(nullptr);
}
