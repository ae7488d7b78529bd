#pragma once
// The simulator as the canvas's host: fonts from the "Fonts/" folder of the aircraft and
// the data folders, image files read only from the folders the user allows, the renderer
// that draws the canvases' cameras, subsystems by name and the "http" subsystem's client.
// Start-up installs one adapter for the process before the "Canvas" subsystem exists.
//
// Relative font and image names are resolved with the aircraft's folder first; a name
// that climbs out of its folder ("..") or resolves outside the read whitelist is refused,
// as an absolute path outside it is.
//
// Threads: main thread (the canvas calls the adapter while it updates).

#include "keelson/canvas/system_adapter.hpp"

namespace canvas {

class AVCanvasSystemAdapter : public keelson::canvas::SystemAdapter
{
public:
    ~AVCanvasSystemAdapter() override;

    /// Null after "canvas::Text: No such font: <name>" (also for a refused name) or
    /// "canvas::Text: Failed to open font file <path>".
    osg::ref_ptr<osgText::Font> getFont(const std::string& name) const override;
    /// The renderer's addCamera (camera, false); nothing without a renderer.
    void addCamera(osg::Camera* camera) const override;
    /// Nothing once the renderer is gone (at exit).
    void removeCamera(osg::Camera* camera) const override;
    /// Null after "canvas::Image: reading '<path>' denied" or
    /// "canvas::Image: No such image: '<path>'", or when the file is no image.
    osg::ref_ptr<osg::Image> getImage(const std::string& path) const override;
    KSSubsystem* getSubsystem(const std::string& name) const override;
    /// Null after "AVCanvasSystemAdapter: Failed to get HTTP subsystem".
    HTTP::Client* getHTTPClient() const override;
};

} // namespace canvas
