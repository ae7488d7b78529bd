#pragma once
// A quad drawn through an effect, offscreen, as the simulator's cameras draw effect geodes:
// an effect cull visitor of a chosen scheme on the camera's scene views, the quad an effect
// geode with normals, texture coordinates, white vertex colours and a white texture on unit 0
// (what a textured model has before its own textures come). Used by the effect probe's --png
// and by the pixel tests.
//
// Threads: the caller's; needs an X display (keelson::platform::VirtualDisplay in tests).

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"

#include <osg/Image>
#include <osg/Vec4f>
#include <osgViewer/Viewer>

#include <memory>
#include <string>

namespace keelson::probe {

class EffectQuadView
{
public:
    /// The quad covers the middle of the view, [-0.8, 0.8] of each side; the rest shows the
    /// clear colour.
    EffectQuadView(int width, int height, const std::string& scheme = "",
                   const osg::Vec4f& clearColour = osg::Vec4f(0, 0, 0, 1));
    ~EffectQuadView();
    EffectQuadView(const EffectQuadView&) = delete;
    EffectQuadView& operator=(const EffectQuadView&) = delete;

    /// The geode the quad is drawn with; give it an effect (or none).
    EffectGeode* geode() const { return _geode.get(); }
    osg::Group* root() const { return _root.get(); }

    /// Opens the offscreen view; false when no graphics context could be made.
    bool open();
    /// Draws `frames` frames (techniques validate on the context during the first) and returns
    /// a copy of the last (RGBA, bottom row first), or null.
    osg::ref_ptr<osg::Image> draw(int frames = 3);

    /// The colour at pixel (x, y) of an image drawn here, 0 to 1.
    static osg::Vec4f pixel(const osg::Image& image, int x, int y);

private:
    int _width;
    int _height;
    std::string _scheme;
    osg::Vec4f _clear;
    osg::ref_ptr<osg::Group> _root;
    osg::ref_ptr<EffectGeode> _geode;
    std::unique_ptr<osgViewer::Viewer> _viewer;
    osg::ref_ptr<osg::Image> _image;
};

} // namespace keelson::probe
