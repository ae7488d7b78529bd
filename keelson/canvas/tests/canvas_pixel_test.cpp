// Canvases drawn for real under a private X server, their textures read back: clear
// colours, the coordinate frame, the order of canvases, when cameras draw (counted by a
// draw callback), text placement and the pre-order bin.

#include "canvas_fixture.hpp"

#include "keelson/canvas/canvas_image_callback.hpp"
#include "keelson/canvas/elements/image.hpp"
#include "keelson/canvas/elements/text.hpp"
#include "keelson/canvas/probe/offscreen_viewer.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/misc/tests/display_suite.hpp"

#include <osg/Geode>
#include <osg/Geometry>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace keelson::canvas;

namespace osg {
inline std::ostream& operator<<(std::ostream& out, const Vec4ub& v)
{
    return out << int(v[0]) << "," << int(v[1]) << "," << int(v[2]) << "," << int(v[3]);
}
} // namespace osg

namespace {

// The GL driver keeps a few blocks for the life of the process; they are not ours.
struct DriverAllocations {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler disabler;
#endif
};

struct Counter : osg::Camera::DrawCallback {
    explicit Counter(std::vector<int>* log, int id) : log(log), id(id) {}
    void operator()(osg::RenderInfo&) const override { log->push_back(id); }
    std::vector<int>* log;
    int id;
};

// A filled, unlit quad of one colour from (x0, y0) to (x1, y1).
osg::ref_ptr<osg::Geode> quad(float x0, float y0, float x1, float y1, const osg::Vec4& color)
{
    osg::ref_ptr<osg::Geometry> g =
        osg::createTexturedQuadGeometry(osg::Vec3(x0, y0, 0), osg::Vec3(x1 - x0, 0, 0), osg::Vec3(0, y1 - y0, 0));
    osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
    colors->push_back(color);
    g->setColorArray(colors, osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g);
    return geode;
}

// Texel (x, y) with y counted from the top, as bytes.
osg::Vec4ub texel(const osg::Image& image, int x, int y)
{
    const unsigned char* p = image.data(x, image.t() - 1 - y);
    return {p[0], p[1], p[2], p[3]};
}

class CanvasPixels : public keelson::testing::DisplaySuite
{
protected:
    void SetUp() override
    {
        DisplaySuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        keelson::canvas::testing::registerLeaf();
        offscreen = OffscreenViewer::create();
        ASSERT_TRUE(offscreen) << "no offscreen context on " << display->name();
        setSystemAdapter(std::make_shared<ProbeAdapter>(sourceFontDir(), offscreen->root.get()));
        props = new KSPropertyNode;
        mgr = std::make_unique<CanvasMgr>(props);
        mgr->init();
    }
    void TearDown() override
    {
        if (mgr)
            mgr->shutdown();
        mgr.reset();
        setSystemAdapter(nullptr);
        offscreen.reset();
    }
    CanvasPtr canvas(int w, int h, const std::string& background)
    {
        CanvasPtr c = mgr->createCanvas();
        c->getProps()->setIntValue("size[0]", w);
        c->getProps()->setIntValue("size[1]", h);
        c->getProps()->setStringValue("background", background);
        return c;
    }
    void frame()
    {
        mgr->update(1.0 / 60);
        offscreen->frame();
    }
    osg::ref_ptr<osg::Image> read(const CanvasPtr& c) { return offscreen->readBack(c->getTexture()); }

    DriverAllocations driver;
    std::unique_ptr<OffscreenViewer> offscreen;
    KSPropertyNode_ptr props;
    std::unique_ptr<CanvasMgr> mgr;
};

} // namespace

TEST_F(CanvasPixels, BackgroundsAreTheClearColourOfEveryTexel)
{
    std::ifstream in(std::string(KS_TEST_DIR) + "/data/color_reference.txt");
    int r, g, b, a;
    ASSERT_TRUE(in >> r >> g >> b >> a);
    struct Case {
        const char* background;
        osg::Vec4ub want;
    };
    const Case cases[] = {
        {"#ff0000", {255, 0, 0, 255}},
        {"rgba(0,128,255,0.5)", osg::Vec4ub(r, g, b, a)},
    };
    for (const Case& c : cases) {
        CanvasPtr cv = canvas(256, 256, c.background);
        frame();
        osg::ref_ptr<osg::Image> image = read(cv);
        ASSERT_TRUE(image && image->data());
        ASSERT_EQ(image->s(), 256);
        int off = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const osg::Vec4ub t = texel(*image, x, y);
                for (int k = 0; k < 4; ++k)
                    off += std::abs(int(t[k]) - int(c.want[k])) > 1;
            }
        EXPECT_EQ(off, 0) << c.background;
    }
}

TEST_F(CanvasPixels, AQuadAtTheOriginLandsInTheTopLeftTexel)
{
    // One texel: small enough for small-feature culling to drop it, which a canvas must not.
    CanvasPtr cv = canvas(32, 16, "#000000");
    cv->getRootGroup()->getSceneNode()->addChild(quad(0, 0, 1, 1, {1, 1, 1, 1}));
    frame();
    osg::ref_ptr<osg::Image> image = read(cv);
    ASSERT_TRUE(image && image->data());
    EXPECT_EQ(texel(*image, 0, 0), osg::Vec4ub(255, 255, 255, 255));
    EXPECT_EQ(texel(*image, 1, 0), osg::Vec4ub(0, 0, 0, 255));
    EXPECT_EQ(texel(*image, 0, 1), osg::Vec4ub(0, 0, 0, 255));
    EXPECT_EQ(texel(*image, 0, 15), osg::Vec4ub(0, 0, 0, 255));
}

TEST_F(CanvasPixels, CanvasesDrawInIndexOrderAndOnlyWhenSeenAndChanged)
{
    props->getChild("texture", 1, true);
    props->getChild("texture", 0, true);
    std::vector<int> draws;
    for (int i : {1, 0}) {
        CanvasPtr c = mgr->getCanvas(static_cast<size_t>(i));
        c->getProps()->setIntValue("size[0]", 8);
        c->getProps()->setIntValue("size[1]", 8);
    }
    mgr->update(0);  // builds both targets
    for (int i : {0, 1})
        mgr->getCanvas(static_cast<size_t>(i))->renderTarget().getCamera()->setPostDrawCallback(new Counter(&draws, i));
    offscreen->frame();
    EXPECT_EQ(draws, (std::vector<int>{0, 1}));

    // Nobody shows canvas 0: it stops; a write makes it changed but it waits to be seen.
    CanvasPtr c = mgr->getCanvas(0);
    draws.clear();
    for (int i = 0; i < 3; ++i)
        frame();
    c->getProps()->setFloatValue("group/tf/t[0]", 2);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_TRUE(draws.empty());
    // Something that shows it is culled: drawn in the frame after, once.
    osg::ref_ptr<osg::Group> shown = new osg::Group;
    shown->setCullCallback(c->getCullCallback().get());
    offscreen->root->addChild(shown);
    for (int i = 0; i < 4; ++i)
        frame();
    EXPECT_EQ(draws, (std::vector<int>{0}));
    offscreen->root->removeChild(shown);

    // Always rendering: drawn in every frame it changed, not in the others.
    draws.clear();
    c->getProps()->setBoolValue("render-always", true);
    frame();
    c->getProps()->setFloatValue("group/tf/t[0]", 3);
    frame();
    frame();
    EXPECT_EQ(draws, (std::vector<int>{0, 0}));
}

TEST_F(CanvasPixels, CenteredTextHasItsInkCentredOnThePosition)
{
    CanvasPtr cv = canvas(256, 128, "#000000");
    KSPropertyNode* t = cv->getProps()->getChild("text", 0, true);
    t->setStringValue("font", "DejaVuSans.ttf");
    t->setFloatValue("character-size", 32);
    t->setIntValue("font-resolution", 32);
    t->setStringValue("alignment", "center-center");
    t->setStringValue("fill", "#ffffff");
    t->setStringValue("text", "Hello");
    t->setFloatValue("tf/t[0]", 128);
    t->setFloatValue("tf/t[1]", 64);
    frame();
    osg::ref_ptr<osg::Image> image = read(cv);
    ASSERT_TRUE(image && image->data());
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < image->t(); ++y)
        for (int x = 0; x < image->s(); ++x) {
            const double w = texel(*image, x, y)[0] / 255.0;
            sx += w * (x + 0.5);
            sy += w * (y + 0.5);
            sw += w;
        }
    ASSERT_GT(sw, 100);
    EXPECT_NEAR(sx / sw, 128, 2);
    EXPECT_NEAR(sy / sw, 64, 2);
}

TEST_F(CanvasPixels, SiblingsDrawInChildOrderInThePreOrderBin)
{
    // Red, green and blue over each other, red and blue sharing a state: grouping leaves by
    // state would draw blue before green. In child order the top-left texel is blue.
    CanvasPtr cv = canvas(16, 16, "#000000");
    osg::MatrixTransform* node = cv->getRootGroup()->getSceneNode();
    osg::ref_ptr<osg::StateSet> shared = new osg::StateSet, other = new osg::StateSet;
    shared->setMode(GL_BLEND, osg::StateAttribute::ON);
    other->setMode(GL_DITHER, osg::StateAttribute::ON);
    const osg::Vec4 colors[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        osg::ref_ptr<osg::Geode> q = quad(0, 0, 16, 16, colors[i]);
        q->setStateSet(i == 1 ? other.get() : shared.get());
        node->addChild(q);
    }
    frame();
    osg::ref_ptr<osg::Image> image = read(cv);
    ASSERT_TRUE(image && image->data());
    EXPECT_EQ(texel(*image, 0, 0), osg::Vec4ub(0, 0, 255, 255));
}

// Red, green and blue quads, each in an element group of its own, red and blue sharing a
// state: by state, blue would come before green. Everything below an element settles in the
// pre-order bin, below a canvas's root group as below a root group whose own node chose
// another bin (as the desktop's does), so in child order the top-left texel is blue.
TEST_F(CanvasPixels, ElementsDrawInChildOrderBelowEveryBinTheyAreIn)
{
    osg::ref_ptr<osg::StateSet> shared = new osg::StateSet, other = new osg::StateSet;
    shared->setMode(GL_BLEND, osg::StateAttribute::ON);
    other->setMode(GL_DITHER, osg::StateAttribute::ON);
    const osg::Vec4 colors[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    // Fills `group` with three element groups, nested as deep as `depth`, each holding a quad.
    const auto fill = [&](Group& group, int depth) {
        for (int i = 0; i < 3; ++i) {
            GroupPtr inner = group.createChild<Group>("q" + std::to_string(i));
            for (int d = 1; d < depth; ++d)
                inner = inner->createChild<Group>("deeper");
            osg::ref_ptr<osg::Geode> q = quad(0, 0, 16, 16, colors[i]);
            q->setStateSet(i == 1 ? other.get() : shared.get());
            inner->getSceneNode()->addChild(q);
        }
    };
    for (int depth = 1; depth <= 3; ++depth) {
        SCOPED_TRACE("nested " + std::to_string(depth) + " deep");
        CanvasPtr cv = canvas(16, 16, "#000000");
        fill(*cv->getRootGroup(), depth);
        frame();
        osg::ref_ptr<osg::Image> image = read(cv);
        ASSERT_TRUE(image && image->data());
        EXPECT_EQ(texel(*image, 0, 0), osg::Vec4ub(0, 0, 255, 255)) << "below the root group";

        // A root group whose own node chose another bin before its children came.
        CanvasPtr own = canvas(16, 16, "#000000");
        own->getRootGroup()->getSceneNode()->getOrCreateStateSet()->setRenderBinDetails(
            1000, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
        fill(*own->getRootGroup(), depth);
        frame();
        image = read(own);
        ASSERT_TRUE(image && image->data());
        EXPECT_EQ(texel(*image, 0, 0), osg::Vec4ub(0, 0, 255, 255)) << "below a group of its own bin";
    }
}

namespace {

struct Receiver : CanvasImageReadyListener {
    explicit Receiver(std::vector<std::pair<Receiver*, osg::Image*>>* log) : log(log) {}
    void imageReady(osg::ref_ptr<osg::Image> image) override
    {
        log->emplace_back(this, image.get());
        images.push_back(image);
    }
    std::vector<std::pair<Receiver*, osg::Image*>>* log;
    std::vector<osg::ref_ptr<osg::Image>> images;
};

} // namespace

TEST_F(CanvasPixels, SubscribersGetOneImageOfWhatTheCanvasDrewAfterTheInterval)
{
    double now = 100;
    CanvasImageCallback::setClock([&now] { return now; });
    CanvasPtr cv = canvas(48, 24, "#000000");
    cv->getRootGroup()->getSceneNode()->addChild(quad(0, 0, 12, 6, {0, 1, 0, 1}));
    frame();
    std::vector<std::pair<Receiver*, osg::Image*>> log;
    Receiver first(&log), second(&log), gone(&log);

    // The first subscription switches render-to-image on and answers false.
    EXPECT_FALSE(cv->subscribe(&first));
    EXPECT_TRUE(cv->getProps()->getBoolValue("render-to-image"));
    EXPECT_EQ(cv->getProps()->getIntValue("status") & Canvas::CREATE_PENDING, Canvas::CREATE_PENDING);
    frame();
    EXPECT_TRUE(cv->subscribe(&first));
    EXPECT_TRUE(cv->subscribe(&gone));
    EXPECT_TRUE(cv->subscribe(&second));
    cv->unsubscribe(&gone);

    // Draws within 0.125 s of the callback's making deliver nothing.
    now += 0.1;
    frame();
    EXPECT_TRUE(log.empty());
    // Nothing shows the canvas and nothing changed: it draws all the same while a
    // subscriber waits.
    now += 0.025;
    frame();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, &second);
    EXPECT_EQ(log[1].first, &first);
    EXPECT_EQ(log[0].second, log[1].second);
    osg::Image* image = log[0].second;
    EXPECT_EQ(image->s(), 48);
    EXPECT_EQ(image->t(), 24);
    EXPECT_EQ(image->getPixelFormat(), static_cast<GLenum>(GL_RGB));

    // The image is the texture, row for row.
    osg::ref_ptr<osg::Image> texture = read(cv);
    ASSERT_TRUE(texture && texture->data());
    int off = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x)
            for (int k = 0; k < 3; ++k)
                off += image->data(x, y)[k] != texture->data(x, y)[k];
    EXPECT_EQ(off, 0);
    EXPECT_EQ(texel(*texture, 0, 0), osg::Vec4ub(0, 255, 0, 255));

    // One image per subscription.
    now += 1;
    cv->enableRendering(true);
    frame();
    EXPECT_EQ(log.size(), 2u);
    CanvasImageCallback::setClock(nullptr);
}

TEST_F(CanvasPixels, AnImageShowingAnotherCanvasDrawsItAsItIs)
{
    CanvasPtr shown = canvas(32, 16, "#0000ff");
    shown->getRootGroup()->getSceneNode()->addChild(quad(0, 0, 8, 4, {0, 1, 0, 1}));
    CanvasPtr viewer = canvas(32, 16, "#000000");
    viewer->getProps()->setBoolValue("render-always", true);
    KSPropertyNode* node = viewer->getProps()->addChild("image", 0, false);
    auto* image = dynamic_cast<Image*>(viewer->getRootGroup()->getChild(node).get());
    ASSERT_TRUE(image);
    frame();
    image->showCanvas(shown);
    frame();
    frame();
    osg::ref_ptr<osg::Image> want = read(shown), got = read(viewer);
    ASSERT_TRUE(want && want->data() && got && got->data());
    EXPECT_EQ(texel(*want, 0, 0), osg::Vec4ub(0, 255, 0, 255));
    EXPECT_EQ(texel(*want, 31, 15), osg::Vec4ub(0, 0, 255, 255));
    int off = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            off += texel(*want, x, y) != texel(*got, x, y);
    EXPECT_EQ(off, 0) << texel(*got, 0, 0) << " " << texel(*got, 31, 15) << " " << texel(*got, 0, 15);
}
