/*
 * Answers the canvas library's requests for fonts, images, cameras and subsystems by way of
 * theGlobalState. Relative file names pass three steps: a test for ".." parts, a lookup that
 * starts in the aircraft's folder, and avValidatePath, whose returned path is the one opened. The
 * adapter keeps no state, so a missing global state or renderer is noticed at the call that needs
 * it and ends in a null result or no action.
 */
#include "src/Canvas/canvas_system_adapter.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/http_service.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Viewer/renderer_compositor.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"

#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgText/Font>

#include <algorithm>
#include <sstream>

namespace canvas {

namespace {

// Whether a relative name climbs out of the folder it is looked for in.
bool climbsOut(const std::string& name)
{
    // Compares whole path parts after turning backslashes into slashes: "a\..\b" splits into a, ..
    // and b and is caught, while "a..b" is a single part and passes.
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..")
            return true;
    return false;
}

// A relative resource found with the aircraft's folder first, and allowed to be read; the
// null path otherwise.
KSPath resolveReadable(const std::string& name)
{
    // The name is tested before the lookup, so a climbing one does not reach the file search at
    // all.
    if (!theGlobalState || name.empty() || climbsOut(name))
        return {};
    const KSPath found = theGlobalState->resolveInAircraftDir(name);
    if (found.isNull())
        return {};
    return avValidatePath(found, false);
}

aerovane::RendererCompositor* renderer()
{
    // A renderer of another type gives null as well, which the camera calls treat as nothing to
    // do.
    return theGlobalState ? dynamic_cast<aerovane::RendererCompositor*>(theGlobalState->getRenderer()) : nullptr;
}

} // namespace

AVCanvasSystemAdapter::~AVCanvasSystemAdapter() = default;

osg::ref_ptr<osgText::Font> AVCanvasSystemAdapter::getFont(const std::string& name) const
{
    // The prefix makes a name such as "/x.ttf" relative too: it is looked up as "Fonts//x.ttf".
    const KSPath path = resolveReadable("Fonts/" + name);
    if (path.isNull()) {
        KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Text: No such font: " << name);
        return nullptr;
    }
    KS_LOG(KS_OPENGL, KS_DEBUG, "canvas::Text: using font file " << path);
    osg::ref_ptr<osgText::Font> font = osgText::readRefFontFile(path.utf8Str());
    if (!font)
        KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Text: Failed to open font file " << path.utf8Str());
    return font;
}

void AVCanvasSystemAdapter::addCamera(osg::Camera* camera) const
{
    if (aerovane::RendererCompositor* r = renderer())
        r->addCamera(camera, false);
}

void AVCanvasSystemAdapter::removeCamera(osg::Camera* camera) const
{
    if (aerovane::RendererCompositor* r = renderer())
        r->removeCamera(camera);
}

osg::ref_ptr<osg::Image> AVCanvasSystemAdapter::getImage(const std::string& text) const
{
    const KSPath p = KSPath::fromUtf8(text);
    KSPath file;
    // The lookup is for relative names; an absolute path goes straight to avValidatePath.
    if (p.isAbsolute()) {
        file = avValidatePath(p, false);
        if (file.isNull()) {
            KS_LOG(KS_IO, KS_ALERT, "canvas::Image: reading '" << text << "' denied");
            return nullptr;
        }
    } else if (climbsOut(text)) {
        KS_LOG(KS_IO, KS_ALERT, "canvas::Image: reading '" << text << "' denied");
        return nullptr;
    } else {
        // The steps of resolveReadable are spelled out here because a missing file and a refused
        // one get different messages.
        const KSPath found = theGlobalState ? theGlobalState->resolveInAircraftDir(text) : KSPath();
        if (found.isNull()) {
            KS_LOG(KS_IO, KS_ALERT, "canvas::Image: No such image: '" << text << "'");
            return nullptr;
        }
        file = avValidatePath(found, false);
        if (file.isNull()) {
            KS_LOG(KS_IO, KS_ALERT, "canvas::Image: reading '" << text << "' denied");
            return nullptr;
        }
    }
    return osgDB::readRefImageFile(file.utf8Str(), osgDB::Registry::instance()->getOptions());
}

KSSubsystem* AVCanvasSystemAdapter::getSubsystem(const std::string& name) const
{
    return theGlobalState ? theGlobalState->getSubsystem(name) : nullptr;
}

HTTP::Client* AVCanvasSystemAdapter::getHTTPClient() const
{
    // The cast of a null subsystem is null too, so no global state, no such subsystem and one of
    // another type end in the same message.
    auto* http = dynamic_cast<AVHTTPService*>(getSubsystem("http"));
    if (!http) {
        KS_LOG(KS_IO, KS_ALERT, "AVCanvasSystemAdapter: Failed to get HTTP subsystem");
        return nullptr;
    }
    return http->client();
}

} // namespace canvas
