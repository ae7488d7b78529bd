/*
 * Builds the strips of a controller's ground traffic anew on every visible call. The last group
 * leaves the scene first, a new one is filled while still detached, and it is hung under the
 * scenery's root at the end. An aircraft's strips start at its own position, run to the end of its
 * current segment and go on along its planned route. Elevations found for nodes on the way are
 * written back to the network, so drawing also changes the nodes.
 */
#include "src/ATC/controllers/ground_drawing.hpp"

#include "src/ATC/controllers/trafficcontrol.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matlib.hpp"

#include <osg/Geometry>
#include <osg/MatrixTransform>

#include <cmath>

namespace {

constexpr double kFeetToMetres = 0.3048;
constexpr double kStripHeightM = 0.5;
constexpr double kLiftPerAircraftM = 0.2;
constexpr int64_t kStartupLookAheadSec = 300;

double degrees(double rad) { return rad * 180.0 / M_PI; }

::AVScenery* scenery() { return theGlobalState ? theGlobalState->getScenery() : nullptr; }

} // namespace

double AVGroundDrawing::nodeElevationM(AVTaxiNode* node, AVAirportDynamics* dynamics)
{
    // Without dynamics the airport counts as 0 m, so just the nodes that read 0 are looked up.
    const double airportM = dynamics ? dynamics->elevationFt() * kFeetToMetres : 0;
    double e = node->getElevationM();
    // A node without an elevation of its own reads 0 or the airport's figure.
    if (e == 0 || std::fabs(e - airportM) < 1e-6) {
        double ground = 0;
        KSGeod probe = node->geod();
        // The ground is looked up from 9000 m, above any terrain at an airport, so the node's own
        // missing elevation plays no part.
        probe.setElevationM(9000);
        ::AVScenery* s = scenery();
        e = s && s->get_elevation_m(probe, ground, nullptr) ? ground : airportM;
    }
    // Stored in the node, so the next call finds a figure of its own there. A result of 0 or of
    // the airport's elevation counts as missing again and is looked up anew.
    node->setElevation(e);
    return e;
}

void AVGroundDrawing::clear()
{
    // A group made without a scenery has no parent and is just dropped.
    if (_group && _parent)
        _parent->removeChild(_group.get());
    _group = nullptr;
    _parent = nullptr;
}

void AVGroundDrawing::addStrip(const osg::Matrixd& placement, double lengthM, bool blocked, const KSGeod& centre)
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(placement);
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->setName("test");
    // The colour also as words, for a drawing without materials.
    geode->addDescription(blocked ? "blocked" : "free");
    // In its own frame the quad starts half a length before the origin and is 1 m longer than the
    // segment: for 100 m it runs from x = -50 to 51.
    osg::ref_ptr<osg::Geometry> quad =
        osg::createTexturedQuadGeometry(osg::Vec3(-lengthM / 2, 0, 0.25), osg::Vec3(lengthM + 1, 0, 0),
                                        osg::Vec3(0, 1, 0), 0, 0, 1, 1);
    geode->addDrawable(quad.get());
    // With no material library, or no such material in it, the strip still joins the group, just
    // without an effect.
    if (KSMaterialLib* lib = theGlobalState ? theGlobalState->getMaterialLibrary() : nullptr)
        if (KSMaterial* m = lib->find(blocked ? "UnidirectionalTaperRed" : "UnidirectionalTaperGreen", centre))
            geode->setEffect(m->getEffect());
    transform->addChild(geode.get());
    _group->addChild(transform.get());
}

void AVGroundDrawing::render(bool visible, std::vector<AVTrafficRecord>& records, AVAirportDynamics* dynamics, bool startup)
{
    // Comes before the test of visible, so hiding and redrawing both start from an empty scene.
    clear();
    if (!visible)
        return;
    _group = new osg::Group;
    _group->setName("ATC ground network");
    // One time for the whole drawing, so that all strips judge blocks at the same instant.
    const int64_t now = AVATCController::now();
    AVGroundNetwork* network = dynamics && dynamics->parent() ? dynamics->parent()->groundNetwork() : nullptr;
    double lift = 0;
    // Without a network the loop ends at once, and an empty group joins the scene.
    for (AVTrafficRecord& rec : records) {
        if (!network)
            break;
        AVAIAircraft* ac = rec.getAircraft();
        if (startup) {
            // A departure exactly 300 s ahead is already left out. Skipped records do not raise
            // the lift.
            if (!ac || ac->isMarkedForRemoval() || !ac->getSchedule() ||
                ac->getSchedule()->getDepartureTime() >= double(now + kStartupLookAheadSec))
                continue;
            KS_LOG(KS_ATC, KS_BULK, "rendering for " << ac->getCallsign() << " at " << rec.latitudeDeg << ", "
                                                     << rec.longitudeDeg);
        }
        // Segment indices count from 1; 0 or less means that the aircraft is on no segment.
        AVTaxiSegment* current = rec.currentSegment >= 1 ? network->getSegment(unsigned(rec.currentSegment)) : nullptr;
        if (current) {
            const KSGeod a = KSGeod::fromDeg(rec.longitudeDeg, rec.latitudeDeg);
            AVTaxiNode* end = current->getEnd().get();
            double course = 0, back = 0, length = 0;
            // The strip covers what is left of the segment, so its length and course are measured
            // from the aircraft to the end node, and its centre lies half that way along the same
            // course.
            KSGeodesy::inverse(a, end->geod(), course, back, length);
            KSGeod centre;
            double unused = 0;
            KSGeodesy::direct(a, course, length / 2, centre, unused);
            const double ea = AVATCController::isUserAircraft(ac) ? avGetDouble("/position/ground-elev-m", 0)
                                                                  : (ac ? ac->getAltitude() * kFeetToMetres : 0);
            const double ee = nodeElevationM(end, dynamics);
            // A rise of 2 m over 100 m gives atan2(2, 100), about 1.15 degrees.
            const double slope = degrees(std::atan2(ee - ea, length));
            const double z = (ee + ea) / 2;
            KS_LOG(KS_ATC, KS_BULK, "1. Using mean elevation : " << z << " and " << slope);
            addStrip(AVATCController::makePlacementMatrix(centre.getLatitudeDeg(), centre.getLongitudeDeg(),
                                                          z + kStripHeightM + lift, -course, slope),
                     length, current->hasBlock(now), centre);
        } else {
            KS_LOG(KS_ATC, startup ? KS_DEBUG : KS_INFO,
                   "BIG FAT WARNING: current position is here : " << rec.latitudeDeg << ", " << rec.longitudeDeg);
        }
        for (int32_t k : rec.plannedRoute) {
            AVTaxiSegment* seg = k > 0 ? network->getSegment(unsigned(k)) : nullptr;
            if (!seg)
                continue;
            const double e1 = nodeElevationM(seg->getStart().get(), dynamics);
            const double e2 = nodeElevationM(seg->getEnd().get(), dynamics);
            const double slope = degrees(std::atan2(e2 - e1, seg->getLength()));
            const double z = (e1 + e2) / 2;
            KS_LOG(KS_ATC, KS_BULK, "2. Using mean elevation : " << z << " and " << slope);
            const KSGeod centre = seg->getCenter();
            addStrip(AVATCController::makePlacementMatrix(centre.getLatitudeDeg(), centre.getLongitudeDeg(),
                                                          z + kStripHeightM + lift, -seg->getHeading(), slope),
                     seg->getLength(), seg->hasBlock(now), centre);
        }
        // Raised after the aircraft's strips are made: the first lies at lift 0, the third at 0.4
        // m, so strips on a shared segment do not coincide.
        if (startup)
            lift += kLiftPerAircraftM;
    }
    // Without a scene graph the group stays reachable through group() but is shown nowhere.
    if (::AVScenery* s = scenery(); s && s->get_scene_graph()) {
        _parent = s->get_scene_graph();
        _parent->addChild(_group.get());
    }
}
