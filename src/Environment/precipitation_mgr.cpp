#include "src/Environment/precipitation_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/scene/sky/sky.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The local horizontal frame at a geodetic position: z up, x north, y east.
osg::Matrix localFrame(double lonRad, double latRad)
{
    const KSVec3<double> c = KSVec3<double>::fromGeod(KSGeod::fromRad(lonRad, latRad));
    return osg::Matrix::rotate(-osg::PI_2, osg::Vec3(0, 0, 1)) * osg::Matrix::rotate(osg::PI_2 - latRad, osg::Vec3(0, 1, 0))
           * osg::Matrix::rotate(lonRad, osg::Vec3(0, 0, 1)) * osg::Matrix::translate(c.x(), c.y(), c.z());
}

} // namespace

AVPrecipitationMgr::AVPrecipitationMgr() : tiedProperties(avGetNode("/sim/rendering", true))
{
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
}

void AVPrecipitationMgr::setPrecipitationLevel(double levelFt)
{
    avGetNode("/environment/params/precipitation-level-ft", true)->setDoubleValue(levelFt);
}

double AVPrecipitationMgr::getPrecipitationLevel_m() const
{
    if (avGetNode("/environment/params/use-external-precipitation-level", true)->getBoolValue())
        return avGetNode("/environment/params/external-precipitation-level-m", true)->getDoubleValue();
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    KSSky* sky = renderer ? renderer->getSky() : nullptr;
    if (!sky)
        return 0.0;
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
    if (KSPropertyNode* boundary = avGetNode("/environment/config/boundary")) {
        for (int i = 0; i < boundary->nChildren(); ++i) {
            const KSPropertyNode* entry = boundary->getChild(i);
            if (entry->getNameString() == "entry")
                result = std::max(result, entry->getDoubleValue("elevation-ft", 0.0));
        }
    }
    return result * 0.3048;
}

void AVPrecipitationMgr::update(double)
{
    const float levelFt = float(getPrecipitationLevel_m() * 3.2808398950131235);
    setPrecipitationLevel(levelFt);

    if (!precipitation->getEnabled()) {
        precipitation->setRainIntensity(0.0f);
        precipitation->setSnowIntensity(0.0f);
        precipitation->update();
        return;
    }
    KSPropertyNode* control = avGetNode("/environment/precipitation-control", true);
    if (control->getBoolValue("detailed-precipitation", false)) {
        precipitation->setDetailedRainSnow(true);
        precipitation->setRainDropletSize(control->getFloatValue("rain-droplet-size", 0.015f));
        precipitation->setSnowFlakeSize(control->getFloatValue("snow-flake-size", 0.03f));
        precipitation->setIllumination(control->getFloatValue("illumination", 1.0f));
    }
    KSPropertyNode* env = avGetNode("/environment", true);
    float rain = 0.0f, snow = 0.0f;
    const double altitudeFt = avGetNode("/position/altitude-ft", true)->getDoubleValue();
    if (!(levelFt > 0.0f && altitudeFt > levelFt)) {
        rain = env->getFloatValue("rain-norm", 0.0f);
        snow = env->getFloatValue("snow-norm", 0.0f);
    }
    const double temperature = env->getDoubleValue("temperature-degc", 15.0);
    if (env->getDoubleValue("dewpoint-degc", 0.0) > temperature && rain == 0.0f)
        rain = 0.15f;
    precipitation->setFreezing(temperature < 0.0);
    precipitation->setWindProperty(env->getDoubleValue("wind-from-heading-deg", 0.0),
                                   env->getDoubleValue("wind-speed-kt", 0.0));
    precipitation->setRainIntensity(rain);
    precipitation->setSnowIntensity(snow);
    precipitation->update();
}
