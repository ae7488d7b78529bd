#pragma once

// A GUI test that draws with real GL: its own X server, a pbuffer of the test's size made
// current, drawn and read on its front buffer, and the GUI's fonts loaded.

#include "src/GUI/fonts/font_cache.hpp"
#include "src/GUI/tests/gui_fixture.hpp"

#include "keelson/platform/virtual_display.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/GL>

#include <memory>

namespace maptest {

class GLTest : public guitest::GuiTest
{
protected:
    /// Starts the X server, the GUI and a `width` x `height` pbuffer, and loads the fonts;
    /// `font` is the typewriter at 15 points. A caller's SetUp returns on a fatal failure.
    void startGL(int width, int height)
    {
        display = keelson::platform::VirtualDisplay::start("800x600x24");
        ASSERT_TRUE(display) << "Xvfb could not be started";
        GuiTest::SetUp();
        gc = ksCreatePbufferContext(width, height, 24);
        ASSERT_TRUE(gc && gc->realize() && gc->makeCurrent()) << "no pbuffer context";
        glDrawBuffer(GL_FRONT);
        glReadBuffer(GL_FRONT);
        AVFontCache::instance()->loadFonts();
        font = AVFontCache::instance()->getFont("typewriter.txf", 15.0f, 0.0f);
        ASSERT_TRUE(font);
    }
    void TearDown() override
    {
        AVFontCache::shutdown();
        if (gui)
            GuiTest::TearDown();
        if (gc)
            gc->releaseContext();
        gc = nullptr;
        display.reset();
    }

    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    osg::ref_ptr<osg::GraphicsContext> gc;
    puFont* font = nullptr;
};

} // namespace maptest
