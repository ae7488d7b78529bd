#pragma once
// What the canvas needs of the program that hosts it: fonts, images, the renderer its
// cameras draw in, other subsystems and the HTTP client. The host installs one adapter for
// the whole process (Canvas::setSystemAdapter) before text or image elements are used;
// render targets work without one (their cameras then reach no renderer).
//
// Threads: the handle is set once at start-up and copied on the main thread; the adapter's
// operations are called on the main thread.

#include <osg/Camera>
#include <osg/Image>
#include <osg/ref_ptr>
#include <osgText/Font>

#include <memory>
#include <string>

class KSSubsystem;
namespace HTTP {
class Client;
}

namespace keelson::canvas {

class SystemAdapter
{
public:
    virtual ~SystemAdapter() = default;

    /// The named font, or null (the caller falls back to the default font).
    virtual osg::ref_ptr<osgText::Font> getFont(const std::string& name) const = 0;
    /// Makes the renderer draw `camera` each frame (until removeCamera).
    virtual void addCamera(osg::Camera* camera) const = 0;
    virtual void removeCamera(osg::Camera* camera) const = 0;
    /// The image at `path`, or null when it cannot or may not be read.
    virtual osg::ref_ptr<osg::Image> getImage(const std::string& path) const = 0;
    virtual KSSubsystem* getSubsystem(const std::string& name) const = 0;
    virtual HTTP::Client* getHTTPClient() const = 0;
};

using SystemAdapterPtr = std::shared_ptr<SystemAdapter>;

/// The process-wide adapter (may be empty).
SystemAdapterPtr systemAdapter();
void setSystemAdapter(SystemAdapterPtr adapter);

} // namespace keelson::canvas
