/*
 * Works out a tide level from the places of the moon and the sun relative to the viewer and
 * publishes it; bind() must come before update() has any effect.
 */
#include "src/Time/tide.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Time/light.hpp"

#include <algorithm>
#include <cmath>

void AVTide::bind()
{
    _viewLon = avGetNode("/sim/current-view/viewer-lon-deg", true);
    _viewLat = avGetNode("/sim/current-view/viewer-lat-deg", true);
    _tideLevelNorm = avGetNode("/sim/time/tide-level-norm", true);
    _tideAnimation = avGetNode("/environment/sea/surface/delta-T-tide", true);
    _tideLevelNorm->setDoubleValue(_tide_level);
}

void AVTide::unbind()
{
    _viewLon.reset();
    _viewLat.reset();
    _tideLevelNorm.reset();
    _tideAnimation.reset();
}

void AVTide::update(double)
{
    // Without the lighting subsystem there are no body positions: the tide stays as it is.
    auto* light = theGlobalState ? dynamic_cast<AVLight*>(theGlobalState->getSubsystem("lighting")) : nullptr;
    if (!light || !_viewLon)
        return;
    const double p = (_viewLon->getDoubleValue() + std::fabs(_viewLat->getDoubleValue())) * M_PI / 180.0;
    const double m = light->get_moon_lon() - p;
    if (std::fabs(_prev_moon_difference - m) > 0.008726646259971648) {
        // Kept only when the level is worked out, so that many small movements add up to the
        // threshold.
        _prev_moon_difference = m;
        // The doubled angle gives two high tides per turn. With both bodies in line with the
        // viewer the sum is 1.15, which is cut to 1.
        const double level = std::cos(2.0 * (light->get_sun_lon() - p)) * 0.15 + std::cos(2.0 * m);
        _tide_level = std::clamp(level, -1.0, 1.0);
        _tideLevelNorm->setDoubleValue(_tide_level);
        _tideAnimation->setDoubleValue(0.5 - _tide_level * 0.5);
    }
}
