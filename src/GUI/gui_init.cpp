/*
 * Runs the drawing-dependent start-up as two operations queued on a graphics context, and shows or
 * clears the pause pop-up. The main thread polls guiFinishInit, which queues the work on its first
 * call and afterwards only asks the operations whether they have finished. Three file-level
 * variables hold the progress: the two operation handles and a flag for a process without any
 * window. The pop-up code shares none of that state and can run before the start-up is done.
 */
#include "src/GUI/gui_init.hpp"

#include "src/GUI/dialogs/layout.hpp"
#include "src/GUI/fonts/font_cache.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"

#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/pui_camera.hpp"
#include "src/Viewer/window_builder.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osg/GLExtensions>
#include <osg/State>

#include <plib/pu.h>

namespace {

using aerovane::GraphicsContextOperation;

// glGetString answers null when it fails, for instance for a name the driver does not know, and a
// std::string must not be built from null. The empty string stands for that case.
std::string glText(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

/// OpenGL's identity and limits, recorded and logged.
class GeneralInitOperation : public GraphicsContextOperation
{
public:
    GeneralInitOperation() : GraphicsContextOperation("General init") {}
    void run(osg::GraphicsContext* gc) override
    {
        for (const auto& [property, name] : {std::pair{"gl-vendor", GL_VENDOR}, std::pair{"gl-renderer", GL_RENDERER},
                                             std::pair{"gl-version", GL_VERSION}}) {
            const std::string text = glText(name);
            avSetString(std::string("/sim/rendering/") + property, text);
            KS_LOG(KS_GENERAL, KS_INFO, text);
        }
        std::string shading = glText(GL_SHADING_LANGUAGE_VERSION);
        if (shading.empty())
            shading = "UNSUPPORTED";
        avSetString("/sim/rendering/gl-shading-language-version", shading);
        KS_LOG(KS_GENERAL, KS_INFO, shading);

        GLint value = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
        avSetInt("/sim/rendering/max-texture-size", value);
        // A failed glGetIntegerv leaves its output untouched. Without this reset, a refused depth
        // query would record the texture size as the depth; with it, 0 is recorded.
        value = 0;
        glGetIntegerv(GL_DEPTH_BITS, &value);
        avSetInt("/sim/rendering/depth-buffer-bits", value);

        // The extension table belongs to the context's state, so a missing context or state just
        // skips this log line.
        const osg::GLExtensions* extensions = gc && gc->getState() ? gc->getState()->get<osg::GLExtensions>() : nullptr;
        if (extensions && extensions->glVertexAttribDivisor)
            KS_LOG(KS_GENERAL, KS_INFO, "VertexAttribDivisor supported");
    }
};

/// PUI with its start-up style, colours and fonts; the layout measures with the GUI font.
class GUIInitOperation : public GraphicsContextOperation
{
public:
    GUIInitOperation() : GraphicsContextOperation("GUI init") {}
    void run(osg::GraphicsContext*) override
    {
        aerovane::PUICamera::initPUI();
        puSetDefaultStyle(PUSTYLE_SMALL_SHADED);
        puSetDefaultColourScheme(0.8f, 0.8f, 0.9f, 1.0f);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

        AVFontCache* cache = AVFontCache::instance();
        // The texture fonts must be loaded before getFont is asked for one by file name, since an
        // unknown name is answered with the built-in default font.
        cache->loadFonts();
        AVLocale* locale = theGlobalState ? theGlobalState->getLocale() : nullptr;
        const std::string name = locale ? locale->fontForLanguage("typewriter.txf") : "typewriter.txf";
        puFont* font = cache->getFont(name, 15.0f, 0.0f);
        puSetDefaultFonts(*font, *font);
        // The same font and size that PUI draws with are used for measuring. If one changes
        // without the other, dialogs are laid out for text of a different width.
        AVDialogLayout::setMeasureFont(*font, 15);

        if (avHasNode("/sim/startup/mouse-pointer") && avGetBool("/sim/startup/mouse-pointer"))
            puShowCursor();
    }
};

// Held by the main thread only; the contexts hold their own references while queued.
osg::ref_ptr<GeneralInitOperation> generalInit;
// Null while generalInit is set means that only the general operation was queued, because there is
// no GUI camera with a context.
osg::ref_ptr<GUIInitOperation> guiInit;
bool nothingDraws = false;

/// The GUI camera's context, or null.
osg::GraphicsContext* guiContext()
{
    osg::Camera* camera = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
    return camera ? camera->getGraphicsContext() : nullptr;
}

/// The first window's context, or null.
osg::GraphicsContext* firstWindowContext()
{
    aerovane::WindowSystemAdapter* wsa = aerovane::WindowSystemAdapter::getWSA();
    if (!wsa || wsa->windows().empty())
        return nullptr;
    return wsa->windows().front()->gc.get();
}

} // namespace

bool guiFinishInit()
{
    if (nothingDraws)
        return true;
    // The general handle doubles as the mark that queueing has been done, so polling does not add
    // the operations again while they wait.
    if (!generalInit) {
        generalInit = new GeneralInitOperation;
        if (osg::GraphicsContext* gc = guiContext()) {
            gc->add(generalInit.get());
            guiInit = new GUIInitOperation;
            // Added after the general operation, on the same context, so OpenGL's identity is
            // logged before PUI is set up.
            gc->add(guiInit.get());
        } else if (osg::GraphicsContext* window = firstWindowContext()) {
            window->add(generalInit.get());
        } else {
            // Nothing draws, so there is nothing to set up.
            KS_LOG(KS_GUI, KS_INFO, "No window: the GUI and OpenGL start-up is skipped");
            generalInit = nullptr;
            nothingDraws = true;
            return true;
        }
        // Queued is not yet run: the answer stays false until a later call sees the operations
        // finished.
        return false;
    }
    if (!generalInit->isFinished())
        return false;
    if (!guiInit)
        return true; // the general handle stays: every later call answers true

    if (!guiInit->isFinished())
        return false;
    generalInit = nullptr;
    guiInit = nullptr;
    return true;
}

// Drops only this side's handles; an operation already added to a context stays in its queue. The
// flag has to be cleared too, or guiFinishInit would answer true without looking for a window
// again.
void guiResetStartup()
{
    generalInit = nullptr;
    guiInit = nullptr;
    nothingDraws = false;
}

void syncPauseMessage()
{
    // Both freeze properties default to true, so a property tree without them counts as paused.
    // The pop-up switch below defaults to false, so without it nothing is shown.
    const bool paused = avGetBool("/sim/freeze/clock", true) || avGetBool("/sim/freeze/master", true);
    KSPropertyNode_ptr message = new KSPropertyNode;
    // Showing and clearing pass the same id, which ties the clear to the message shown earlier.
    // Only showing needs a label.
    message->setStringValue("id", "sim-pause");
    const bool show = paused && avGetBool("/sim/view-name-popup", false);
    if (show)
        message->setStringValue("label", "Simulation is paused");
    const std::string command = show ? "show-message" : "clear-message";
    // Until the GUI (or a script) registered them there is no pop-up, and nothing to report
    // every frame the splash screen fades.
    KSCommandMgr* commands = KSCommandMgr::instance();
    if (commands && commands->getCommand(command))
        commands->execute(command, message.get(), nullptr);
}
