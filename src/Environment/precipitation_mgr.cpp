/*
 * Feeds the rain and snow effect from the property tree. Construction builds the effect and hangs
 * it in the scenery, init places it, and each update reads its inputs through held nodes and hands
 * them on. Those nodes belong to one property tree: unbind drops them, and update finds them again
 * once the root has changed. The precipitation level is worked out in metres, kept in feet between
 * the scheduled searches, and compared with the aircraft's altitude to decide whether rain and
 * snow reach it.
 */
#include "src/Environment/precipitation_mgr.hpp"

#include "src/Environment/slow_interval.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/scene/sky/sky.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The local horizontal frame at a geodetic position: z up, x north, y east.
osg::Matrix localFrame(double lonRad, double latRad)
{
    const KSVec3<double> c = KSVec3<double>::fromGeod(KSGeod::fromRad(lonRad, latRad));
    // OSG multiplies row vectors, so the leftmost matrix acts first: a turn about z, the tilt by
    // 90 degrees minus the latitude, the turn to the longitude, and last the move to the position.
    // At the pole the tilt is zero; at the equator it is 90 degrees. The translation must stay
    // last, or the rotations would swing the position about the earth's centre.
    return osg::Matrix::rotate(-osg::PI_2, osg::Vec3(0, 0, 1)) * osg::Matrix::rotate(osg::PI_2 - latRad, osg::Vec3(0, 1, 0))
           * osg::Matrix::rotate(lonRad, osg::Vec3(0, 0, 1)) * osg::Matrix::translate(c.x(), c.y(), c.z());
}

} // namespace

AVPrecipitationMgr::AVPrecipitationMgr() : tiedProperties(avGetNode("/sim/rendering", true))
{
    // The effect must exist before bind, because the tied getter and setter go straight to it.
    setupSceneGraph();
}

AVPrecipitationMgr::~AVPrecipitationMgr() = default;

void AVPrecipitationMgr::setupSceneGraph()
{
    transform = new osg::MatrixTransform;
    precipitation = new KSPrecipitation;
    precipitation->setRainIntensity(0.0f);
    precipitation->setSnowIntensity(0.0f);
    precipitation->setClipDistance(
        avGetNode("/environment/precipitation-control", true)->getFloatValue("clip-distance", 5.0f));
    if (osg::ref_ptr<osg::Group> branch = precipitation->build())
        transform->addChild(branch.get());
    // Without a scenery the transform is only held here and hangs in no scene.
    if (AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr)
        scenery->getPrecipitationBranch()->addChild(transform.get());
}

void AVPrecipitationMgr::init()
{
    const double lon = avGetNode("/position/longitude-deg", true)->getDoubleValue() * osg::PI / 180.0;
    const double lat = avGetNode("/position/latitude-deg", true)->getDoubleValue() * osg::PI / 180.0;
    transform->setMatrix(localFrame(lon, lat));
    avGetNode("/environment/params/precipitation-level-ft", true);
}

void AVPrecipitationMgr::bind()
{
    tiedProperties.Tie("precipitation-enable", this, &AVPrecipitationMgr::getEnabled, &AVPrecipitationMgr::setEnabled);
}

void AVPrecipitationMgr::unbind()
{
    tiedProperties.Untie();
    // Held nodes would keep parts of a discarded tree alive. With the level node empty, the next
    // update calls holdNodes again.
    _nodes = {};
    _nodesRoot = nullptr;
}

void AVPrecipitationMgr::setPrecipitationLevel(double levelFt)
{
    avGetNode("/environment/params/precipitation-level-ft", true)->setDoubleValue(levelFt);
}

double AVPrecipitationMgr::getPrecipitationLevel_m() const
{
    // An external level is returned as it stands, already in metres, and needs neither a renderer
    // nor a sky.
    if (avGetNode("/environment/params/use-external-precipitation-level", true)->getBoolValue())
        return avGetNode("/environment/params/external-precipitation-level-m", true)->getDoubleValue();
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    KSSky* sky = renderer ? renderer->getSky() : nullptr;
    if (!sky)
        return 0.0;
    // A lower coverage number counts as denser, and a layer numbered 6 or more is never chosen.
    // The comparison is strict, so among coverages 3, 1, 1 the second layer gives the level.
    int densest = 6;
    double result = 0.0;
    for (int i = 0; i < sky->get_cloud_layer_count(); ++i) {
        KSCloudLayer* layer = sky->get_cloud_layer(i);
        if (layer->getCoverage() < densest) {
            densest = layer->getCoverage();
            result = layer->get_elevation();
        }
    }
    if (result > 0.0)
        return result;
    // With no cloud base above zero, the highest boundary entry stands in. Entries are in feet,
    // unlike the layers, so only this path converts: 3000 ft gives 914.4 m.
    if (KSPropertyNode* boundary = avGetNode("/environment/config/boundary")) {
        for (int i = 0; i < boundary->nChildren(); ++i) {
            const KSPropertyNode* entry = boundary->getChild(i);
            if (entry->getNameString() == "entry")
                result = std::max(result, entry->getDoubleValue("elevation-ft", 0.0));
        }
    }
    return result * 0.3048;
}

void AVPrecipitationMgr::holdNodes()
{
    _nodesRoot = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    Nodes& n = _nodes;
    n.level = avGetNode("/environment/params/precipitation-level-ft", true);
    n.control = avGetNode("/environment/precipitation-control", true);
    n.env = avGetNode("/environment", true);
    n.altitude = avGetNode("/position/altitude-ft", true);
    n.interval = avGetNode(KSSlowUpdate::kIntervalProperty, true);
    // Inputs hold a bare pointer to their parent, which the env and control references above keep
    // alive, so those must be set first. The children are not created: until one exists, its
    // reader gets the fallback.
    n.rain = {n.env.get(), "rain-norm", {}};
    n.snow = {n.env.get(), "snow-norm", {}};
    n.temperature = {n.env.get(), "temperature-degc", {}};
    n.dewpoint = {n.env.get(), "dewpoint-degc", {}};
    n.windHeading = {n.env.get(), "wind-from-heading-deg", {}};
    n.windSpeed = {n.env.get(), "wind-speed-kt", {}};
    n.detailed = {n.control.get(), "detailed-precipitation", {}};
    n.dropletSize = {n.control.get(), "rain-droplet-size", {}};
    n.flakeSize = {n.control.get(), "snow-flake-size", {}};
    n.illumination = {n.control.get(), "illumination", {}};
}

void AVPrecipitationMgr::update(double)
{
    // A full reset replaces the tree: the nodes are found again in the new one.
    if (!_nodes.level || _nodesRoot != (theGlobalState ? theGlobalState->getPropRoot() : nullptr))
        holdNodes();
    // The level follows the clouds, which change far slower than a frame.
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    // The schedule counts in seconds, hence the day number times 86400. Without a clock the level
    // is searched on every call.
    if (!time || _levelSchedule.due(time->modifiedJulianDate() * 86400.0, theGlobalState->getAircraftPosition(),
                                    avSlowUpdateInterval(_nodes.interval.get())))
        _levelFt = float(getPrecipitationLevel_m() * 3.2808398950131235);
    const float levelFt = _levelFt;
    _nodes.level->setDoubleValue(levelFt);

    if (!precipitation->getEnabled()) {
        // The effect is still updated while disabled, so that the zero intensities reach it.
        precipitation->setRainIntensity(0.0f);
        precipitation->setSnowIntensity(0.0f);
        precipitation->update();
        return;
    }
    if (_nodes.detailed.value(false)) {
        precipitation->setDetailedRainSnow(true);
        precipitation->setRainDropletSize(_nodes.dropletSize.value(0.015f));
        precipitation->setSnowFlakeSize(_nodes.flakeSize.value(0.03f));
        precipitation->setIllumination(_nodes.illumination.value(1.0f));
    }
    float rain = 0.0f, snow = 0.0f;
    const double altitudeFt = _nodes.altitude->getDoubleValue();
    // A level of 0 sets no upper limit. With a level of 5000 ft, an aircraft at 6000 ft leaves
    // both intensities at 0, and one at exactly 5000 ft still gets them.
    if (!(levelFt > 0.0f && altitudeFt > levelFt)) {
        rain = _nodes.rain.value(0.0f);
        snow = _nodes.snow.value(0.0f);
    }
    const double temperature = _nodes.temperature.value(15.0);
    // Air with a dew point above its temperature gets light rain if there is none. The fallbacks
    // of 15 and 0 degrees keep absent nodes from causing it.
    if (_nodes.dewpoint.value(0.0) > temperature && rain == 0.0f)
        rain = 0.15f;
    precipitation->setFreezing(temperature < 0.0);
    precipitation->setWindProperty(_nodes.windHeading.value(0.0), _nodes.windSpeed.value(0.0));
    precipitation->setRainIntensity(rain);
    precipitation->setSnowIntensity(snow);
    precipitation->update();
}
