/*
 * Decides frame by frame whether the globe or the tile scenery is to be seen, and reads the globe
 * the first time it is needed. The constructor prepares an empty branch with its drawing state,
 * update compares the eye's altitude with the threshold, and load hangs the earth under the
 * branch. The caller does the actual switching of branches from update's answer.
 */
#include "src/Scenery/paged_earth.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/landdb/reader_writer_spt.hpp"

#include <osg/Depth>
#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>

namespace {

// After the sky's dome, stars, sun and moon (bins -10 to -5), before the scene's own bins.
constexpr int kGlobeBin = -1;

} // namespace

AVPagedEarth::AVPagedEarth()
{
    _branch = new osg::Group;
    _branch->setName("Globe");
    osg::StateSet* state = _branch->getOrCreateStateSet();
    state->setRenderBinDetails(kGlobeBin, "RenderBin");
    state->setAttribute(new osg::Depth(osg::Depth::ALWAYS, 0.0, 1.0, false));
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    // The world image as it is: the shell is neither lit nor fogged (from this far up every
    // fragment would be the fog's colour).
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_FOG, osg::StateAttribute::OFF);

    KSPropertyNode* node = avGetNode("/sim/scenery/paged-earth", true);
    _enabled = node->getNode("enabled", true);
    // A default goes in only where nothing is set, so values configured before this object is made
    // survive.
    if (!_enabled->hasValue())
        _enabled->setBoolValue(true);
    _altitude = node->getNode("altitude-m", true);
    if (!_altitude->hasValue())
        _altitude->setDoubleValue(kDefaultAltitudeM);
    _shownNode = node->getNode("shown", true);
    _shownNode->setBoolValue(false);
}

bool AVPagedEarth::update(double eyeAltitudeM, const osgDB::Options* options)
{
    bool show = false;
    if (_enabled->getBoolValue() && std::isfinite(eyeAltitudeM)) {
        const double threshold = _altitude->getDoubleValue();
        // With the default threshold the globe appears above 100000 m and stays until the eye is
        // at 95000 m or lower.
        show = eyeAltitudeM > (_shown ? threshold * kHideFactor : threshold);
    }
    // A failed load turns the answer back to false, so the tiles are never hidden for a globe that
    // is not there.
    if (show && !_loaded)
        show = load(options);
    if (show != _shown) {
        KS_LOG(KS_TERRAIN, KS_INFO, (show ? "Drawing the globe" : "Drawing the scenery tiles") << " at an eye altitude of "
                                                                                              << eyeAltitudeM << " m");
        _shown = show;
        _shownNode->setBoolValue(show);
    }
    return _shown;
}

bool AVPagedEarth::load(const osgDB::Options* options)
{
    // Without this a missing file would be searched for again in every frame above the threshold.
    if (_failed)
        return false;
    // The setting below goes into a copy, as the tile loads go on using the caller's options.
    osg::ref_ptr<osgDB::Options> earthOptions =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    earthOptions->setPluginStringData("Keelson::AV_EARTH", "ON");
    osg::ref_ptr<osg::Node> earth = osgDB::readRefNodeFile("earth.spt", earthOptions.get());
    if (!earth) {
        KS_LOG(KS_TERRAIN, KS_WARN, "The globe could not be read (earth.spt); the scenery tiles stay");
        _failed = true;
        return false;
    }
    _branch->addChild(earth.get());
    _loaded = true;
    return true;
}

double AVPagedEarth::farPlaneFor(const osg::Vec3d& eye)
{
    // Stretching z lets the flattened earth be treated as a sphere in the distances below.
    const double scaledZ = 1.0033641 * eye.z();
    const double e2 = eye.x() * eye.x() + eye.y() * eye.y() + scaledZ * scaledZ;
    const double horizon2 = double(keelson::ReaderWriterSPT::kHorizonRadius2);
    // Below the sphere's surface the difference is negative; the clamp then leaves just the reach
    // instead of a NaN.
    return std::sqrt(std::max(0.0, e2 - horizon2)) + std::sqrt(double(keelson::ReaderWriterSPT::kReach2));
}
