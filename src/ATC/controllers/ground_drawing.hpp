#pragma once
// The debug drawing of a controller's ground traffic: one flat strip, 1 m wide, per ground
// network segment an aircraft occupies or has ahead on its route, red when the segment is
// blocked since before now and green otherwise. A drawing is a snapshot made by one call and
// shown under the scenery's root group until the next call of its controller.
//
// Threads: main thread. The group joins the scene, which the viewer's threads read; it is
// never changed after it joined.

#include "keelson/math/geod.hpp"

#include <osg/Group>
#include <osg/Matrixd>
#include <osg/ref_ptr>

#include <vector>

class AVAirportDynamics;
class AVTaxiNode;
class AVTrafficRecord;

class AVGroundDrawing
{
public:
    AVGroundDrawing() = default;
    AVGroundDrawing(const AVGroundDrawing&) = delete;
    AVGroundDrawing& operator=(const AVGroundDrawing&) = delete;
    /// Takes the drawing out of the scene.
    ~AVGroundDrawing() { clear(); }

    /// Draws the records anew (visible) or only takes the last drawing away. Start-up
    /// records are drawn only when due within 300 s, each aircraft 0.2 m above the one drawn
    /// before it.
    void render(bool visible, std::vector<AVTrafficRecord>& records, AVAirportDynamics* dynamics, bool startup);
    void clear();
    /// The current drawing; null when nothing is drawn.
    osg::Group* group() const { return _group.get(); }

    /// The elevation (m) the drawing takes for a node: its own, or where it has none (0, or
    /// the airport's elevation itself) the scenery's ground below it, else the airport's.
    static double nodeElevationM(AVTaxiNode* node, AVAirportDynamics* dynamics);

private:
    void addStrip(const osg::Matrixd& placement, double lengthM, bool blocked, const KSGeod& centre);

    osg::ref_ptr<osg::Group> _group;
    osg::ref_ptr<osg::Group> _parent;
};
