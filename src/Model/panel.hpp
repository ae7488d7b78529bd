#pragma once
// A 2D instrument panel as the panel node draws and clicks it. This is a stand-in for the
// cockpit panels, which come with their own library: it reads a small panel file of our own
// and keeps the panel's face (one textured quad) and its hot-spots (rectangles with
// bindings). The panel node only uses the operations below, which the full panels keep.
//
//   <PropertyList>
//     <w>1024</w> <h>768</h>                  panel units (defaults 1024 x 768)
//     <autohide>true</autohide>               hide while the view looks off the nose
//     <background>Panels/face.png</background>  the quad's texture (aircraft or data folder)
//     <x>0</x> <y>0</y> <bg-w>..</bg-w> <bg-h>..</bg-h>  the quad (default the whole panel)
//     <hotspot> <x/> <y/> <w/> <h/> <button>0</button> <repeatable>false</repeatable>
//               <binding>...</binding> </hotspot>
//   </PropertyList>
//
// Panel coordinates: units from the lower-left corner, x to the right, y up.
//
// Threads: loaded, updated and clicked on the main thread; drawn on the draw thread with what
// the update left.

#include "keelson/props/props.hpp"
#include "keelson/structure/binding.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/Geometry>
#include <osg/RenderInfo>
#include <osg/StateSet>

#include <string>
#include <vector>

class AVPanel : public KSReferenced
{
public:
    struct HotSpot {
        int x = 0, y = 0, w = 0, h = 0;
        int button = 0;
        bool repeatable = false;
        KSBindingList bindings;
    };

    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    /// The values of /sim/panel/x-offset and /sim/panel/y-offset.
    int getXOffset() const;
    int getYOffset() const;
    /// The scale that fits the 1024 x 768 reference into the window of /sim/startup/xsize
    /// and /sim/startup/ysize.
    float getAspectScale() const;
    /// The rectangle over the face and every hot-spot.
    void getLogicalExtent(int& xMin, int& yMin, int& xMax, int& yMax) const;
    bool getAutohide() const { return _autohide; }
    void setDepthTest(bool enable) { _depthTest = enable; }
    bool getDepthTest() const { return _depthTest; }

    /// Draws the face with the render state's current model-view matrix.
    void draw(osg::RenderInfo& renderInfo);
    /// Repeats a held repeatable action every 0.1 s after a first 0.5 s.
    void update(double dt);

    /// A click in window pixels (y from the top), turned into panel units with the window
    /// size, the aspect scale and the offsets. `updown` 0 press, 1 release.
    bool doMouseAction(int button, int updown, int x, int y);
    /// A click in panel units: a release ends a held action; a press fires the hot-spot
    /// under the point and remembers it for repeats. Whether an action ran.
    bool doLocalMouseAction(int button, int updown, int x, int y);

    const std::vector<HotSpot>& hotSpots() const { return _hotSpots; }

private:
    friend KSSharedPtr<AVPanel> loadPanel(const std::string& path);

    int _width = 1024, _height = 768;
    bool _autohide = true;
    bool _depthTest = false;
    int _faceX = 0, _faceY = 0, _faceW = 0, _faceH = 0;
    osg::ref_ptr<osg::Geometry> _face;
    osg::ref_ptr<osg::StateSet> _faceState;
    std::vector<HotSpot> _hotSpots;
    const HotSpot* _held = nullptr;
    double _heldFor = 0, _nextRepeat = 0;
};

/// Reads the panel file `path`, looked up in the aircraft folder and then the data folder
/// (never outside them); null with an alert "Missing panel file: " or "Error reading
/// panel: " when it cannot be read.
KSSharedPtr<AVPanel> loadPanel(const std::string& path);
