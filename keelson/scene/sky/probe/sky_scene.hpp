#pragma once
// A sky set up the way the simulator's renderer sets it up (five cloud layers, radii 80000 m,
// the data folder's textures and stars), standing at longitude 0, latitude 0 with the sun at
// a chosen angle from the zenith toward the south, and an offscreen view of it: four panels
// looking at the horizon (south, the sun's side, then west, north and east) and one looking
// straight up. Used by the sky probe, the pixel tests and the benchmarks.
//
// Threads: main thread; rendering needs an X display (see keelson::platform::VirtualDisplay).

#include "keelson/scene/sky/sky.hpp"

#include <osg/Image>
#include <osgViewer/Viewer>

#include <memory>
#include <string>

struct SkyProbeSettings {
    double sunAngleDeg = 45.0;
    double visibilityM = 20000.0;
    double altitudeM = 0.0;
    osg::Vec3f skyColor {0.31f, 0.45f, 0.75f};
    osg::Vec3f fogColor {0.75f, 0.78f, 0.84f};
    osg::Vec3f cloudColor {0.9f, 0.9f, 0.9f};
    std::string dataDir;  // the data folder (Textures/Sky, Astro/stars)
    int panelSize = 160;
};

class SkyProbeScene
{
public:
    explicit SkyProbeScene(const SkyProbeSettings& settings);

    KSSky* sky() const { return _sky.get(); }
    osg::Group* root() const { return _root.get(); }
    const KSSkyBodies& bodies() const { return _bodies; }
    /// One frame of the sky's own work: visibility, reposition, repaint.
    void update(double dt);

    /// Opens the offscreen view; false when no graphics context could be made.
    bool openView();
    /// Draws one frame and returns what it drew (RGB, panels side by side), or null.
    osg::ref_ptr<osg::Image> drawFrame();
    int width() const { return _settings.panelSize * 5; }
    int height() const { return _settings.panelSize; }

private:
    SkyProbeSettings _settings;
    osg::ref_ptr<KSSky> _sky;
    osg::ref_ptr<osg::Group> _root;
    KSSkyBodies _bodies;
    KSSkyColor _colors;
    KSSkyState _state;
    std::unique_ptr<osgViewer::Viewer> _viewer;
    osg::ref_ptr<osg::Image> _image;
};
