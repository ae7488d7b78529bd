// Building compositors from trees: which buffers and passes exist, their cameras' settings,
// resizing, and what bad content does.

#include "compositor_fixture.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"

#include <gmock/gmock.h>

#include <osg/Texture2D>
#include <osgViewer/Renderer>

namespace keelson::compositor::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Feeds small XML descriptions through the compositor's build step and checks what comes out:
// buffers with their textures, passes with their cameras, slaves in the view, and the text that
// was logged. Most tests share one path: text goes to the fixture's build, the result is looked up
// by name or index, and the log is taken for the message that explains whatever was left out. The
// view, viewport and properties belong to the fixture, so a test that needs other values sets them
// before it builds. The helper here writes the smallest quad pass, with extra pasted in as raw XML
// after the type.
std::string quad(const std::string& name, const std::string& extra = "")
{
    return "<pass><name>" + name + "</name><type>quad</type>" + extra + "</pass>";
}

// The order number is ten times the pass's position in the tree, counted before conditions are
// applied. Here "c" stands at position 2 and would have had 20, so "d" at position 3 keeps 30
// whether or not "c" is built.
TEST_F(CompositorTest, PassesBehindAFalseConditionLeaveTheirOrderNumberUnused)
{
    osg::ref_ptr<Compositor> c =
        build(quad("a") + quad("b") + quad("c", "<condition><false/></condition>") + quad("d"));
    ASSERT_EQ(c->getNumPasses(), 3u);
    const int expected[] = {0, 10, 30};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c->getPass(i)->camera->getRenderOrder(), osg::Camera::POST_RENDER);
        EXPECT_EQ(c->getPass(i)->camera->getRenderOrderNum(), expected[i]);
    }
    EXPECT_EQ(view->getNumSlaves(), 3u);
    // An index into the built passes has no gaps, unlike the order numbers: "d" is at index 2
    // although its order number is 30.
    EXPECT_EQ(c->getPass("d"), c->getPass(2));
    EXPECT_EQ(c->getPass("c"), nullptr);
}

TEST(CullMask, TextsInEveryBaseAndWhatIsNotANumber)
{
    // The prefix picks the base, so 0377 is octal: 3*64 + 7*8 + 7 = 255. Leading blanks and text
    // after the number are accepted, but text with no number at its start gives no mask.
    // 0x100000000 is one past the largest 32-bit value and is refused, not cut down to 0; "-1" is
    // refused too, where C's strtoul would wrap it round.
    const struct {
        const char* text;
        std::optional<uint32_t> mask;
    } cases[] = {
        {"0x00ff", 255u},      {"255", 255u},          {"0377", 255u},        {"  0x10 and more", 16u},
        {"0xffffffff", ~0u},   {"0", 0u},              {"mask", std::nullopt}, {"", std::nullopt},
        {"-1", std::nullopt},  {"0x100000000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCullMask(c.text), c.mask) << c.text;
}

TEST_F(CompositorTest, CullMaskSetsAllEyesAndABadOneSkipsOnlyItsPass)
{
    // The good passes stand on both sides of the bad one, which shows that the build goes on after
    // it. The log counts from 0 in the tree, so the bad pass is number 1.
    osg::ref_ptr<Compositor> c =
        build(quad("a", "<cull-mask>0377</cull-mask>") + quad("bad", "<cull-mask>all</cull-mask>") + quad("b"));
    ASSERT_EQ(c->getNumPasses(), 2u);
    const osg::Camera* camera = c->getPass("a")->camera.get();
    EXPECT_EQ(c->getPass("a")->cullMask, 255u);
    EXPECT_EQ(camera->getCullMask(), 255u);
    // OSG keeps the masks for the left and right eye apart from the main one, and setting the main
    // mask leaves them alone. Stereo culling would otherwise still see everything.
    EXPECT_EQ(camera->getCullMaskLeft(), 255u);
    EXPECT_EQ(camera->getCullMaskRight(), 255u);
    // A pass without a cull-mask element gets all 32 bits.
    EXPECT_EQ(c->getPass("b")->cullMask, 0xffffffffu);
    EXPECT_THAT(log.take(), HasSubstr("Pass 1 has a cull-mask 'all' that is not a 32-bit number"));
}

TEST_F(CompositorTest, ScreenSizedBufferSizesThePassAndFollowsResizes)
{
    // Each pass has one attachment and no viewport element, so its viewport comes from that
    // buffer. The three buffers cover both sides following the screen, neither side, and the width
    // alone.
    osg::ref_ptr<Compositor> c = build(R"(
        <buffer><name>half</name><type>2d</type><width>screen</width><height>screen</height>
          <screen-width-scale>0.5</screen-width-scale><screen-height-scale>0.5</screen-height-scale>
          <format>rgba8</format></buffer>
        <buffer><name>fixed</name><type>2d</type><width>1024</width><height>512</height><format>rgba8</format></buffer>
        <buffer><name>wide</name><type>2d</type><width>screen</width><height>512</height><format>rgba8</format></buffer>
        <pass><name>half</name><type>quad</type><attachment><buffer>half</buffer></attachment></pass>
        <pass><name>fixed</name><type>quad</type><attachment><buffer>fixed</buffer></attachment></pass>
        <pass><name>wide</name><type>quad</type><attachment><buffer>wide</buffer></attachment></pass>)");
    ASSERT_EQ(c->getNumPasses(), 3u);
    auto viewportOf = [&](const char* name) {
        const osg::Viewport* v = c->getPass(name)->camera->getViewport();
        return std::vector<double>{v->x(), v->y(), v->width(), v->height()};
    };
    // The screen measures 1920 by 1080 here, and half of each side is 960 by 540.
    EXPECT_EQ(viewportOf("half"), (std::vector<double>{0, 0, 960, 540}));
    EXPECT_EQ(c->getPass("half")->viewportWidthScale, 0.5f);
    EXPECT_EQ(viewportOf("fixed"), (std::vector<double>{0, 0, 1024, 512}));
    // A side that follows the screen without a scale element gets scale 1, while a side given in
    // pixels gets scale 0.
    EXPECT_EQ(c->getBuffer("wide")->widthScale, 1.0f);
    EXPECT_EQ(c->getBuffer("wide")->heightScale, 0.0f);
    EXPECT_EQ(viewportOf("wide"), (std::vector<double>{0, 0, 1920, 0}));

    // The compositor holds this same viewport object, so changing it is enough to give the new
    // size, but nothing follows until resized is called. Then 1280 * 0.5 = 640 and 720 * 0.5 =
    // 360.
    viewport->setViewport(0, 0, 1280, 720);
    c->resized();
    EXPECT_EQ(viewportOf("half"), (std::vector<double>{0, 0, 640, 360}));
    // The texture has to change along with the pass's viewport, or the pass would draw to an area
    // that doesn't match its target.
    const auto* texture = dynamic_cast<osg::Texture2D*>(c->getBuffer("half")->texture.get());
    EXPECT_EQ(texture->getTextureWidth(), 640);
    EXPECT_EQ(texture->getTextureHeight(), 360);
    EXPECT_EQ(viewportOf("fixed"), (std::vector<double>{0, 0, 1024, 512}));
    // Only one scale non-zero: not resized.
    EXPECT_EQ(viewportOf("wide"), (std::vector<double>{0, 0, 1920, 0}));
}

TEST_F(CompositorTest, BufferKeysAndTheirDefaults)
{
    // Must be set before the build, since the width of "byprop" is read from this property while
    // the buffer is made.
    props->setIntValue("/sim/rendering/shadow-size", 256);
    osg::ref_ptr<Compositor> c = build(R"(
        <buffer><name>plain</name><type>2d</type><width>16</width><height>16</height></buffer>
        <buffer><name>nearest</name><type>2d</type><width>16</width><height>16</height><format>rgba8</format>
          <min-filter>nearest</min-filter><wrap-s>repeat</wrap-s></buffer>
        <buffer><name>byprop</name><type>2d</type><width><property>/sim/rendering/shadow-size</property></width>
          <height>8</height><format>depth24</format><wrap-s>clamp-to-edge</wrap-s><wrap-t>mirror</wrap-t>
          <border-color>1 0.5 0.25 1</border-color><shadow-comparison>true</shadow-comparison>
          <shadow-compare-func>gequal</shadow-compare-func></buffer>
        <buffer><name>third</name><type>2d</type><width>screen</width><height>screen</height>
          <screen-width-scale>0.333</screen-width-scale><format>r32f</format></buffer>)");
    const osg::Texture* plain = c->getBuffer("plain")->texture.get();
    // A missing format is logged but doesn't cost the buffer: it is made as plain RGBA. The checks
    // after this one show the other defaults, linear filters and clamping to the border.
    EXPECT_EQ(plain->getInternalFormat(), GLint(GL_RGBA));
    EXPECT_EQ(plain->getInternalFormatMode(), osg::Texture::USE_USER_DEFINED_FORMAT);
    EXPECT_EQ(plain->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    EXPECT_EQ(plain->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
    EXPECT_EQ(plain->getWrap(osg::Texture::WRAP_R), osg::Texture::CLAMP_TO_BORDER);
    EXPECT_FALSE(plain->getShadowComparison());
    EXPECT_THAT(log.take(), HasSubstr("Unknown buffer format specified, using RGBA"));

    const osg::Texture* nearest = c->getBuffer("nearest")->texture.get();
    // Only min-filter was given; the magnifying filter takes its value from it.
    EXPECT_EQ(nearest->getFilter(osg::Texture::MAG_FILTER), osg::Texture::NEAREST);
    // Only wrap-s was given, and the other two axes follow it.
    for (auto axis : {osg::Texture::WRAP_S, osg::Texture::WRAP_T, osg::Texture::WRAP_R})
        EXPECT_EQ(nearest->getWrap(axis), osg::Texture::REPEAT);

    const osg::Texture* byprop = c->getBuffer("byprop")->texture.get();
    EXPECT_EQ(byprop->getTextureWidth(), 256);
    EXPECT_EQ(byprop->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    // An axis left out copies the one before it. With clamp-to-edge for S and mirror for T, R
    // becomes mirror and not clamp-to-edge.
    EXPECT_EQ(byprop->getWrap(osg::Texture::WRAP_R), osg::Texture::MIRROR);
    EXPECT_EQ(byprop->getBorderColor(), osg::Vec4d(1, 0.5, 0.25, 1));
    EXPECT_TRUE(byprop->getShadowComparison());
    EXPECT_EQ(byprop->getShadowCompareFunc(), osg::Texture::GEQUAL);
    EXPECT_EQ(byprop->getShadowTextureMode(), osg::Texture::LUMINANCE);

    // 1920 * 0.333 = 639.36, and the fraction is dropped. The height has no scale element, so it
    // counts as 1 and gives the full 1080.
    EXPECT_EQ(c->getBuffer("third")->texture->getTextureWidth(), 639);
    EXPECT_EQ(c->getBuffer("third")->texture->getTextureHeight(), 1080);
}

TEST_F(CompositorTest, BuffersThatCannotBeMadeAreLeftOut)
{
    // Each case spoils one thing. A size that comes out as 0 is refused whatever the cause: a
    // literal 0, a property that doesn't exist, a word other than the exact lower-case "screen",
    // or a 3d buffer with no depth.
    const struct {
        const char* buffer;
        const char* message;
    } cases[] = {
        {"<name>x</name><width>4</width><height>4</height>", "buildBuffer: No type specified"},
        {"<name>x</name><type>4d</type><width>4</width><height>4</height>", "Unknown texture type '4d'"},
        {"<name>x</name><type>2d</type><width>0</width><height>4</height>", "has no size"},
        {"<name>x</name><type>2d</type><width><property>/no/such</property></width><height>4</height>",
         "has no size"},
        {"<name>x</name><type>2d</type><width>Screen</width><height>4</height>", "has no size"},
        {"<name>x</name><type>3d</type><width>4</width><height>4</height>", "has no size"},
        {"<type>2d</type><width>4</width><height>4</height>",
         "Compositor::build: Buffer requires a name to be available to passes. Skipping..."},
    };
    for (const auto& c : cases) {
        // The good buffer comes after the bad one, so finding it proves that the build carried on.
        osg::ref_ptr<Compositor> compositor = build(std::string("<buffer>") + c.buffer + "</buffer>" +
                                                    "<buffer><name>ok</name><type>2d</type><width>4</width>"
                                                    "<height>4</height><format>rgba8</format></buffer>");
        EXPECT_EQ(compositor->getBuffer("x"), nullptr) << c.buffer;
        EXPECT_NE(compositor->getBuffer("ok"), nullptr) << c.buffer;
        EXPECT_THAT(log.take(), HasSubstr(c.message)) << c.buffer;
    }
}

TEST_F(CompositorTest, LaterBufferOfTheSameNameWinsAndAFalseConditionHidesOne)
{
    // Nothing sets /sim/off, so the condition on "hidden" is false and the buffer is treated as if
    // it weren't in the tree. The pass that binds it is still built, and only that binding is
    // lost.
    osg::ref_ptr<Compositor> c = build(R"(
        <buffer><name>b</name><type>2d</type><width>4</width><height>4</height><format>rgba8</format></buffer>
        <buffer><name>b</name><type>2d</type><width>8</width><height>8</height><format>rgba8</format></buffer>
        <buffer><name>hidden</name><condition><property>/sim/off</property></condition>
          <type>2d</type><width>8</width><height>8</height></buffer>
        <pass><name>p</name><type>quad</type><binding><buffer>hidden</buffer><unit>0</unit></binding>
          <binding><buffer>b</buffer><unit>1</unit></binding></pass>)");
    // Both definitions are valid, and the size tells them apart: 8 is the second one's.
    EXPECT_EQ(c->getBuffer("b")->texture->getTextureWidth(), 8);
    EXPECT_EQ(c->getBuffer("hidden"), nullptr);
    const osg::StateSet* ss = c->getPass("p")->camera->getStateSet();
    EXPECT_EQ(ss->getTextureAttribute(1, osg::StateAttribute::TEXTURE), c->getBuffer("b")->texture.get());
    // OVERRIDE makes the pass's texture mode win over state set further down the scene graph,
    // unless that state is protected.
    EXPECT_EQ(ss->getTextureMode(1, GL_TEXTURE_2D), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    // The skipped binding leaves its unit empty. The later binding keeps unit 1 as written and
    // doesn't move down.
    EXPECT_EQ(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
    EXPECT_THAT(log.take(), HasSubstr("PassBuilder::build: Skipping binding 0 in pass 0: Unknown buffer 'hidden'"));
}

TEST_F(CompositorTest, BindingsAndAttachmentsThatCannotBeUsedAreSkippedAlone)
{
    // Buffer "b" exists in every case, so the binding that names it fails for its missing unit
    // alone. The number in each message is the element's position within its own kind, followed by
    // the pass's position.
    const struct {
        const char* element;
        const char* message;
    } cases[] = {
        {"<binding><unit>0</unit></binding>", "Skipping binding 0 in pass 0: No buffer specified"},
        {"<binding><buffer>b</buffer></binding>", "Skipping binding 0 in pass 0: No texture unit specified"},
        {"<binding><buffer>nope</buffer><unit>2</unit></binding>", "Skipping binding 0 in pass 0: Unknown buffer 'nope'"},
        {"<attachment><component>color</component></attachment>", "Skipping attachment 0 in pass 0: No buffer specified"},
        {"<attachment><buffer>nope</buffer></attachment>", "Skipping attachment 0 in pass 0: Unknown buffer 'nope'"},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<Compositor> compositor =
            build(std::string("<buffer><name>b</name><type>2d</type><width>4</width><height>4</height>"
                              "<format>rgba8</format></buffer><pass><name>p</name><type>quad</type>") +
                  c.element + "</pass>");
        // The pass survives the loss of its only binding or attachment.
        EXPECT_EQ(compositor->getNumPasses(), 1u) << c.element;
        EXPECT_THAT(log.take(), HasSubstr(std::string("PassBuilder::build: ") + c.message)) << c.element;
    }
}

TEST_F(CompositorTest, ViewportRulesOfRenderToTexturePasses)
{
    osg::ref_ptr<Compositor> c = build(R"(
        <buffer><name>b</name><type>2d</type><width>1024</width><height>256</height><format>rgba8</format></buffer>
        <buffer><name>d</name><type>2d</type><width>1024</width><height>256</height><format>depth24</format></buffer>
        <pass><name>right-half</name><type>quad</type><viewport><x>0.5</x><width>0.5</width></viewport>
          <attachment><buffer>b</buffer></attachment></pass>
        <pass><name>absolute</name><type>quad</type>
          <viewport><absolute>true</absolute><x>4</x><y>5</y><width>60</width><height>70</height></viewport>
          <attachment><buffer>b</buffer></attachment></pass>
        <pass><name>second</name><type>quad</type><viewport><use-attachment>2</use-attachment><absolute>true</absolute></viewport>
          <attachment><buffer>b</buffer></attachment><attachment><buffer>d</buffer><component>depth</component></attachment></pass>
        <pass><name>nothing</name><type>quad</type>
          <attachment><condition><false/></condition><buffer>b</buffer></attachment></pass>
        <pass><name>window</name><type>quad</type></pass>)");
    ASSERT_EQ(c->getNumPasses(), 5u);
    // Without the absolute flag, the viewport's values are fractions of the attached buffer: 0.5 *
    // 1024 = 512 for both x and width. The height was left out and covers the whole 256.
    const osg::Viewport* half = c->getPass("right-half")->camera->getViewport();
    EXPECT_EQ(half->x(), 512);
    EXPECT_EQ(half->width(), 512);
    EXPECT_EQ(half->height(), 256);
    const osg::Viewport* absolute = c->getPass("absolute")->camera->getViewport();
    EXPECT_EQ((std::vector<double>{absolute->x(), absolute->y(), absolute->width(), absolute->height()}),
              (std::vector<double>{4, 5, 60, 70}));
    // The pass has attachments 0 and 1, so 2 doesn't exist. This affects the sizing of the
    // viewport only; both buffers are still attached, as the next checks show.
    EXPECT_THAT(log.take(), HasSubstr("PassBuilder::build: Can't use attachment 2 to resize the viewport"));
    EXPECT_EQ(c->getPass("second")->camera->getBufferAttachmentMap().size(), 2u);
    EXPECT_EQ(c->getPass("second")->camera->getBufferAttachmentMap().count(osg::Camera::DEPTH_BUFFER), 1u);

    // The pass has an attachment element, but its condition is false. The element's presence alone
    // makes this a render-to-texture pass, so it doesn't fall back to drawing in the window and
    // doesn't take the window's viewport.
    const osg::Camera* nothing = c->getPass("nothing")->camera.get();
    EXPECT_EQ(nothing->getRenderTargetImplementation(), osg::Camera::FRAME_BUFFER_OBJECT);
    EXPECT_TRUE(nothing->getBufferAttachmentMap().empty());
    EXPECT_NE(nothing->getViewport(), viewport.get());

    const osg::Camera* window = c->getPass("window")->camera.get();
    EXPECT_EQ(window->getRenderTargetImplementation(), osg::Camera::FRAME_BUFFER);
    // The pointers are compared, not the sizes: a pass without attachments shares the viewport
    // object itself and so sees changes to it directly.
    EXPECT_EQ(window->getViewport(), viewport.get());
    EXPECT_EQ(window->getDrawBuffer(), GLenum(GL_BACK));
}

TEST_F(CompositorTest, ClearSettings)
{
    // A null mask stands for no clear-mask element, which clears colour and depth. An element that
    // is there but empty clears nothing. Words may be separated by blanks or tabs, in any order
    // and repeated; an unknown word such as "accum" adds no bit.
    const struct {
        const char* mask;
        GLbitfield bits;
    } cases[] = {
        {nullptr, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT},
        {"", 0},
        {"accum", 0},
        {"stencil color", GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT},
        {" depth\tdepth ", GL_DEPTH_BUFFER_BIT},
    };
    for (const auto& c : cases) {
        // The null case has to be tested first, because building a std::string from a null pointer
        // is undefined.
        const std::string mask = c.mask ? std::string("<clear-mask>") + c.mask + "</clear-mask>" : "";
        osg::ref_ptr<Compositor> compositor = build(quad("p", mask + "<clear-color>0.1 0.2 0.3 0.4</clear-color>"
                                                                     "<clear-depth>0.5</clear-depth><clear-stencil>3</clear-stencil>"));
        const osg::Camera* camera = compositor->getPass("p")->camera.get();
        EXPECT_EQ(camera->getClearMask(), c.bits) << (c.mask ? c.mask : "(none)");
        EXPECT_EQ(camera->getClearColor(), osg::Vec4f(0.1f, 0.2f, 0.3f, 0.4f));
        EXPECT_EQ(camera->getClearDepth(), 0.5);
        EXPECT_EQ(camera->getClearStencil(), 3);
    }
}

TEST_F(CompositorTest, PassesThatCannotBeMadeAreLeftOutAndTheRestBuilt)
{
    osg::ref_ptr<Compositor> c = build(
        "<pass><name>a</name></pass><pass><name>b</name><type>deferred</type></pass>"
        "<pass><type>quad</type></pass>"
        "<pass><name>cube</name><type>scene</type><cubemap-face>6</cubemap-face></pass>"
        "<pass><name>cond</name><type>quad</type><condition><equals><property>/a</property></equals></condition></pass>"
        "<pass><name>last</name><type>scene</type></pass>");
    // The two passes are the quad without a name and "last". A missing name is only reported,
    // while a missing or unknown type, a bad cubemap face or an unreadable condition drops the
    // pass.
    ASSERT_EQ(c->getNumPasses(), 2u);
    EXPECT_NE(c->getPass("last"), nullptr);
    const std::string said = log.take();
    EXPECT_THAT(said, HasSubstr("buildPass: Unspecified pass type"));
    EXPECT_THAT(said, HasSubstr("buildPass: Unknown pass type 'deferred'"));
    EXPECT_THAT(said, HasSubstr("PassBuilder::build: Pass 2 has no name. It won't be addressable by name!"));
    EXPECT_THAT(said, HasSubstr("Pass 'cube' has cubemap-face 6, not 0 to 5"));
    // An equals needs two things to compare and has one here. The path in the message counts from
    // 0, so pass[4] is the fifth pass.
    EXPECT_THAT(said, HasSubstr("Compositor: condition at /pass[4]/condition[0] cannot be read"));
}

TEST_F(CompositorTest, EveryCullTraversalOfAPassUsesTheEffectVisitorOfItsScheme)
{
    osg::ref_ptr<Compositor> c = build("<pass><name>s</name><type>scene</type><effect-scheme>night</effect-scheme></pass>");
    auto* renderer = dynamic_cast<osgViewer::Renderer*>(c->getPass("s")->camera->getRenderer());
    ASSERT_NE(renderer, nullptr);
    // OSG's renderer keeps two scene views and switches between them, so that one can be culled
    // while the other is drawn. Replacing the visitors in just one would leave every other frame
    // without the scheme.
    for (unsigned i = 0; i < 2; ++i) {
        osgUtil::SceneView* sceneView = renderer->getSceneView(i);
        for (osgUtil::CullVisitor* cv :
             {sceneView->getCullVisitor(), sceneView->getCullVisitorLeft(), sceneView->getCullVisitorRight()}) {
            auto* effectVisitor = dynamic_cast<EffectCullVisitor*>(cv);
            ASSERT_NE(effectVisitor, nullptr);
            EXPECT_EQ(effectVisitor->getScheme(), "night");
        }
        // A cull visitor carries state through its traversal, so the left eye needs one of its
        // own.
        EXPECT_NE(sceneView->getCullVisitorLeft(), sceneView->getCullVisitor());
    }
}

TEST_F(CompositorTest, DestroyingTheCompositorTakesItsCamerasOutOfTheView)
{
    // A slave that the compositor didn't add. It goes in first, so it also shows that removing the
    // pass cameras doesn't rely on their starting at slave 0.
    osg::ref_ptr<osg::Camera> own = new osg::Camera;
    view->addSlave(own.get(), false);
    osg::ref_ptr<Compositor> c = build(quad("a") + quad("b"));
    EXPECT_EQ(view->getNumSlaves(), 3u);
    // This drops the last reference, so the destructor runs here. That works only as long as
    // neither the view nor the pass cameras hold a counted reference back to the compositor.
    c = nullptr;
    ASSERT_EQ(view->getNumSlaves(), 1u);
    EXPECT_EQ(view->getSlave(0)._camera, own);
}

TEST_F(CompositorTest, WithoutAViewEveryPassIsDroppedAndSaysSo)
{
    // Kept in a shared pointer because build is handed a bare pointer, and the tree has to outlive
    // the call.
    KSSharedPtr<KSPropertyNode> root = treeOf(quad("a") + quad("b"));
    osg::ref_ptr<Compositor> c = Compositor::build(nullptr, nullptr, viewport.get(), root.get(), nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getNumPasses(), 0u);
    const std::string said = log.take();
    const std::string message = "Compositor::addPass: Couldn't add camera as a slave to the view. View doesn't exist!";
    // The first and last places of the message differ only if it was logged at least twice, once
    // for each pass. Found once, or not at all, the two searches would return the same value.
    EXPECT_NE(said.find(message), said.rfind(message));
}

TEST_F(CompositorTest, FilesThatAreMissingOrBrokenGiveNoCompositor)
{
    // The file names below are looked up relative to this directory.
    ResourceManager::instance()->addBasePath(KSPath(KS_TEST_DIR "/data"), 0);
    EXPECT_EQ(Compositor::build(view.get(), nullptr, viewport.get(), "missing.xml", nullptr), nullptr);
    // The extension is added to whatever name is given, so callers leave it out. A name that
    // already has it ends up with two.
    EXPECT_THAT(log.take(), HasSubstr("Compositor::build: Could not find file 'missing.xml.xml'"));
    EXPECT_EQ(Compositor::build(view.get(), nullptr, viewport.get(), "broken", nullptr), nullptr);
    EXPECT_THAT(log.take(), HasSubstr("Compositor::build: Failed to parse file '"));
    osg::ref_ptr<Compositor> two = Compositor::build(view.get(), nullptr, viewport.get(), "two-quads", nullptr);
    ASSERT_NE(two, nullptr);
    // The name comes from inside the file, with a blank, and not from the file name, which has a
    // hyphen.
    EXPECT_EQ(two->getName(), "two quads");
    EXPECT_EQ(two->getNumPasses(), 2u);
    // The resource manager is shared by the whole process, so the base path added above would stay
    // in force for later tests.
    ResourceManager::reset();
}

} // namespace
} // namespace keelson::compositor::test
