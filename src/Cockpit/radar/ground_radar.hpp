#pragma once
// The ground radar: the runways, taxiways and paved areas of one airport as seen from its
// tower, drawn into a 512 x 512 texture that the panel texture cache publishes under
// "texture-name". The tower sits at texel (256, 256), north up, and the range (nautical
// miles, from "range-source") lies 200 texels from it.
//
// The picture is redrawn only when the airport ident ("airport-id-source") or the range
// changes: the camera renders a single frame and a post-draw callback switches it off again.
// An ident that names no airport, a range of 0 or less (logged once) and an airport without
// runways or pavements leave the previous picture.
//
// Drawables of the geode: 0 taxiway quads, 1 tessellated pavements (the first contour of
// each), 2 runway quads.
//
// Threads: main thread (construction, property notifications, redraw requests); the renderer
// draws the frame and its post-draw callback only clears the camera's node mask.

#include "src/Airports/runways.hpp"
#include "src/Cockpit/od_gauge.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osgUtil/Tessellator>

#include <string>
#include <vector>

/// What the ground radar draws of an airport, gathered from the navigation data (or made by
/// a test): the tower, each runway once, the taxiways and the pavements' node lists.
struct AVGroundRadarAirport {
    struct Strip {
        KSGeod centre;
        double headingDeg = 0, lengthM = 0, widthM = 0;
    };
    KSGeod tower;
    std::vector<Strip> runways, taxiways;
    std::vector<AVPavement::NodeList> pavements;
};

class GroundRadar : public KSSubsystem, public KSPropertyChangeListener, public AVODGauge
{
public:
    explicit GroundRadar(KSPropertyNode* config);
    ~GroundRadar() override;

    void update(double dt) override;
    void valueChanged(KSPropertyNode* node) override;

    /// Looks the airport up and redraws; the previous picture stays when there is none.
    void updateTexture();
    /// Draws `airport` at the range source's range (asks the camera for one frame); a range
    /// of 0 or less gives the last one drawn, or no new picture before the first.
    void drawAirport(const AVGroundRadarAirport& airport);

    osg::Geode* geode() const { return _geode.get(); }
    int drawCount() const { return _draws; }

    // The geometry, shared with tests and benchmarks.
    /// Texel of `p` seen from `tower` at `scale` texels per metre (z 0); false when the
    /// geodesic inverse fails.
    static bool texelPosition(const KSGeod& tower, double scale, const KSGeod& p, osg::Vec3f& out);
    /// The four corners of a runway or taxiway, appended to `vertices`.
    static void appendRectangle(const KSGeod& tower, double scale, const AVGroundRadarAirport::Strip& strip,
                                osg::Vec3Array& vertices);
    /// The first contour of a pavement as a ring of texels (the first point repeated), Bezier
    /// segments subdivided.
    static osg::ref_ptr<osg::Vec3Array> pavementRing(const KSGeod& tower, double scale,
                                                     const AVPavement::NodeList& nodes);
    /// The ring tessellated into filled primitive sets (odd winding); null for fewer than
    /// three corners. A tessellator passed in is reused (its set-up kept between contours).
    static osg::ref_ptr<osg::Geometry> pavementGeometry(const KSGeod& tower, double scale,
                                                        const AVPavement::NodeList& nodes,
                                                        osgUtil::Tessellator* tessellator = nullptr);
    /// Adds `polygon`'s vertices and primitive sets to `target`, indices raised past the
    /// vertices already there and widened where they would overflow.
    static void appendPolygon(osg::Geometry& target, osg::Vec3Array& vertices, const osg::Geometry& polygon);

private:
    void createTexture(const std::string& path);

    osg::ref_ptr<osg::Geode> _geode;
    osg::ref_ptr<osgUtil::Tessellator> _tessellator;
    KSPropertyNode_ptr _airportId;
    KSPropertyNode_ptr _range;
    double _lastGoodRange = 0;
    bool _badRangeLogged = false;
    int _draws = 0;
};
