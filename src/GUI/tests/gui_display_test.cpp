// The GUI with an OpenGL context on a private X server: the texture fonts of the data folder
// loaded by plib, and the start-up operations that run on the GUI's graphics context.

#include "src/GUI/dialogs/layout.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/GUI/gui_init.hpp"

#include "src/Main/av_props.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/tests/window_fixture.hpp"
#include "src/Viewer/window_builder.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"

#include <osg/GraphicsContext>

#include <plib/fnt.h>
#include <plib/pu.h>

#include <cmath>
#include <sstream>

namespace {

/// A small window's context of our own, current while the test runs.
osg::ref_ptr<osg::GraphicsContext> makeContext()
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->width = 64;
    traits->height = 64;
    traits->doubleBuffer = false;
    traits->windowDecoration = false;
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    if (!gc || !gc->realize() || !gc->makeCurrent())
        return nullptr;
    return gc;
}

/// The value after "NAME string:" (or "NAME = ") in glxinfo's report, "" when missing.
std::string glxinfoValue(const std::string& report, const std::string& label)
{
    const size_t at = report.find(label);
    if (at == std::string::npos)
        return {};
    const size_t start = at + label.size();
    return report.substr(start, report.find('\n', start) - start);
}

/// A glyph's advance in units of the point size.
bool advanceOf(fntTexFont* font, int code, float* advance)
{
    float* none = nullptr;
    return font->getGlyph(char(code), advance, none, none, none, none, none, none, none, none);
}

class GuiDisplayTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        saved = keelson::platform::getEnv("AV_FONTS");
        keelson::platform::unsetEnv("AV_FONTS");
        startDisplay("1024x768x24");
        AVFontCache::shutdown();
        guiResetStartup();
    }
    void TearDown() override
    {
        AVFontCache::shutdown(); // deletes its textures while the context is current
        if (context)
            context->releaseContext();
        context = nullptr;
        if (saved)
            keelson::platform::setEnv("AV_FONTS", *saved);
        else
            keelson::platform::unsetEnv("AV_FONTS");
        DisplayTest::TearDown();
    }
    std::optional<std::string> saved;
    osg::ref_ptr<osg::GraphicsContext> context;
};

TEST_F(GuiDisplayTest, GeneratedTextureFontsLoadWithPillowsAdvances)
{
    context = makeContext();
    ASSERT_TRUE(context);
    AVFontCache* cache = AVFontCache::instance();
    // Asked for before the fonts are loaded: the default now, the texture font once loaded.
    puFont* early = cache->getFont("Helvetica.txf", 15, 0);
    EXPECT_EQ(early, &PUFONT_HELVETICA_12);
    ASSERT_TRUE(cache->loadFonts());
    fntTexFont* helvetica = cache->getTexFont("Helvetica.txf", 15, 0);
    ASSERT_NE(helvetica, nullptr);
    EXPECT_NE(cache->getFont("Helvetica.txf", 15, 0), &PUFONT_HELVETICA_12);
    EXPECT_EQ(cache->getFont("Helvetica.txf", 15, 0), cache->getFont("Helvetica.txf", 15, 0));
    puFont* at14 = cache->getFont("Helvetica.txf", 14, 0);
    EXPECT_NE(at14, cache->getFont("Helvetica.txf", 15, 0));
    EXPECT_EQ(at14->getPointSize(), 14.0f);
    EXPECT_EQ(cache->getTexFont("Helvetica.txf", 14, 0), helvetica);

    // The fonts are made at 24 pixels: at point size 24 each advance is Pillow's length of the
    // glyph at 24 pixels, to the pixel the file keeps.
    for (const auto& [file, source] : {std::pair{"Helvetica.txf", "DejaVuSans.ttf"},
                                       std::pair{"typewriter.txf", "DejaVuSansMono.ttf"}}) {
        SCOPED_TRACE(file);
        fntTexFont* font = cache->getTexFont(file);
        ASSERT_NE(font, nullptr);
        std::string lengths;
        ASSERT_EQ(avtest::runTool({"/usr/bin/python3", "-c",
                                   "import sys\nfrom PIL import ImageFont\n"
                                   "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/' + sys.argv[1], 24)\n"
                                   "print(' '.join(repr(f.getlength(chr(c))) for c in "
                                   "list(range(32, 127)) + list(range(160, 256))))",
                                   source},
                                  &lengths),
                  0)
            << lengths;
        std::istringstream in(lengths);
        int checked = 0;
        for (int code = 32; code < 256; code = code == 126 ? 160 : code + 1) {
            double expected = -1;
            in >> expected;
            if (code == ' ')
                continue; // plib's loader leaves the blank out and spaces words itself
            float advance = -1;
            EXPECT_TRUE(advanceOf(font, code, &advance)) << code;
            EXPECT_NEAR(advance * 24, expected, 0.5) << "code " << code;
            ++checked;
        }
        EXPECT_EQ(checked, 94 + 96);
    }
}

/// The program's own window, viewer and camera group, as the start-up has them.
class GuiStartupTest : public GuiDisplayTest
{
protected:
    void openWindow()
    {
        avSetInt("/sim/startup/xsize", 800);
        avSetInt("/sim/startup/ysize", 600);
        avOSOpenWindow(0, nullptr);
        avOSCreateViewer(true);
        avOSInit();
        opened = true;
    }
    void TearDown() override
    {
        if (opened)
            avOSCloseWindow();
        GuiDisplayTest::TearDown();
    }
    bool opened = false;
};

TEST_F(GuiStartupTest, OperationsRunOnTheGuiContextAndRecordOpenGL)
{
    avSetBool("/sim/startup/mouse-pointer", true);
    openWindow();
    ASSERT_NE(aerovane::getGUICamera(aerovane::CameraGroup::getDefault()), nullptr);
    EXPECT_FALSE(guiFinishInit()); // queued
    EXPECT_FALSE(guiFinishInit()); // nothing drew yet
    avOSFrame(nullptr);
    EXPECT_TRUE(guiFinishInit());

    std::string report, limits;
    ASSERT_EQ(avtest::runTool({"glxinfo", "-B"}, &report), 0) << report;
    ASSERT_EQ(avtest::runTool({"glxinfo", "-l"}, &limits), 0);
    EXPECT_EQ(avGetString("/sim/rendering/gl-vendor"), glxinfoValue(report, "OpenGL vendor string: "));
    EXPECT_EQ(avGetString("/sim/rendering/gl-renderer"), glxinfoValue(report, "OpenGL renderer string: "));
    EXPECT_EQ(avGetString("/sim/rendering/gl-version"), glxinfoValue(report, "\nOpenGL version string: "));
    EXPECT_EQ(avGetString("/sim/rendering/gl-shading-language-version"),
              glxinfoValue(report, "\nOpenGL shading language version string: "));
    EXPECT_EQ(std::to_string(avGetInt("/sim/rendering/max-texture-size")),
              glxinfoValue(limits, "GL_MAX_TEXTURE_SIZE = "));
    EXPECT_GT(avGetInt("/sim/rendering/depth-buffer-bits"), 0);

    // PUI's start-up style, pointer and fonts: the GUI font is the locale's default,
    // "typewriter.txf", at 15 points, and the layout measures with it.
    EXPECT_EQ(puGetDefaultStyle(), PUSTYLE_SMALL_SHADED);
    EXPECT_FALSE(puCursorIsHidden());
    puFont legend, label;
    puGetDefaultFonts(&legend, &label);
    EXPECT_EQ(legend.getPointSize(), 15.0f);
    EXPECT_EQ(label.getPointSize(), 15.0f);
    EXPECT_NE(AVFontCache::instance()->getTexFont("typewriter.txf"), nullptr);
    EXPECT_EQ(AVDialogLayout::stringWidth("MMMM"),
              int(std::ceil(AVFontCache::instance()->getFont("typewriter.txf", 15, 0)->getFloatStringWidth("MMMM"))));
}

TEST_F(GuiStartupTest, WithoutAGuiCameraOnlyTheGeneralStepRunsOnTheFirstWindow)
{
    // A window of the window system's list and no camera group at all.
    context = makeContext();
    ASSERT_TRUE(context);
    context->releaseContext();
    osg::ref_ptr<aerovane::WindowSystemAdapter> wsa = new aerovane::WindowSystemAdapter;
    aerovane::WindowSystemAdapter::setWSA(wsa.get());
    wsa->registerWindow(context.get(), "plain");
    const int style = puGetDefaultStyle();

    EXPECT_FALSE(guiFinishInit());
    EXPECT_FALSE(guiFinishInit());
    context->makeCurrent();
    context->runOperations();
    EXPECT_TRUE(guiFinishInit());
    EXPECT_TRUE(guiFinishInit()); // and on every later call
    EXPECT_FALSE(avGetString("/sim/rendering/gl-renderer").empty());
    EXPECT_EQ(puGetDefaultStyle(), style); // PUI was left alone
    aerovane::WindowSystemAdapter::setWSA(nullptr);
}

} // namespace
