/*
 * Moves the storm, steps its lightning and tests whether the user is in the cell, in that order
 * after the base update; the model is placed last so that it appears at the new position. Reading
 * the scenario replaces unusable numbers, so the per-frame code works with a finite, non-negative
 * diameter and strength. Lightning and turbulence go out through global property nodes fetched
 * once in the constructor.
 */
#include "src/AIModel/objects/ai_storm.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/property_handle.hpp"

#include <cmath>

namespace {

constexpr double kFtPerNm = 6076.11549;
constexpr double kMToFt = 3.2808398950131235;

KSPropertyNode* globalNode(const char* path)
{
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    return root ? root->getNode(path, true) : nullptr;
}

} // namespace

AVAIStorm::AVAIStorm()
    : AVAIBase(otStorm, false), _random(static_cast<unsigned>(getID()) | 1u), _flash(globalNode("/environment/lightning/flash")),
      _turbulenceMagnitude(globalNode("/environment/turbulence/magnitude-norm")),
      _turbulenceRate(globalNode("/environment/turbulence/rate-hz"))
{
    if (_flash)
        _flash->setBoolValue(false);
}

AVAIStorm::~AVAIStorm() = default;

void AVAIStorm::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    setName(entry->getStringValue("name", ""));
    // The entry gives feet, the cell test uses nautical miles: 12152.23 ft becomes 2 nm, so the
    // cell reaches 1 nm from its centre. A missing diameter gives 0, which no distance is below,
    // so that storm makes no turbulence.
    _diameterNm = entry->getDoubleValue("diameter-ft", 0) / kFtPerNm;
    _heightFt = entry->getDoubleValue("height-msl", 5000);
    _strength = entry->getDoubleValue("strength-norm", 1);
    if (!std::isfinite(_diameterNm) || _diameterNm < 0) {
        KS_LOG(KS_AI, KS_WARN, "AIStorm: " << getName() << " has no usable diameter; it makes no turbulence");
        _diameterNm = 0;
    }
    if (!std::isfinite(_heightFt))
        _heightFt = 5000;
    if (!std::isfinite(_strength) || _strength < 0) {
        KS_LOG(KS_AI, KS_WARN, "AIStorm: " << getName() << " has no usable strength; taken as 0");
        _strength = 0;
    }
}

void AVAIStorm::update(double dt)
{
    AVAIBase::update(dt);
    updateStorm(dt);
    placeModel();
}

void AVAIStorm::updateStorm(double dt)
{
    // Drift along the heading (divided by the single-precision radian, as storms have always
    // moved).
    const double h = _hdg / 57.2957763671875;
    const double lat = getLatitude() + std::cos(h) * _speed * 1.686 / _ftPerDegLat * dt;
    // Feet per degree of longitude shrink to zero at the poles, so the longitude holds there
    // instead of being divided by zero.
    const double lon = getLongitude() + (_ftPerDegLon > 0 ? std::sin(h) * _speed * 1.686 / _ftPerDegLon * dt : 0);
    if (std::isfinite(lat) && std::isfinite(lon)) {
        setLatitude(lat);
        setLongitude(lon);
    }
    if (AVAIManager* manager = getManager())
        updateRadarValues(manager->radarView());
    updateLightning(dt);
    updateTurbulence();
}

void AVAIStorm::updateLightning(double dt)
{
    if (_timer > _nextSeries) {
        const unsigned r = static_cast<unsigned>(_random());
        _seriesIndex = _seriesIndex >= 7 ? 0 : _seriesIndex + 1;
        _timer = 0;
        _seriesRunning = true;
        // With the delay of 3.6 this gives 2.6, 3.6 or 4.6 s. The pause runs from the end of the
        // coming series, where the timer restarts.
        _nextSeries = double(r % 3) + _flashDelay - 1;
        _flashes = kSeries[_seriesIndex];
    }
    if (!_seriesRunning) {
        _timer += dt;
    } else if (_flashCounter < _flashes) {
        // A flash is lit below 0.1 s, dark after that, and counted once the timer passes 0.2 s.
        // The timer returns to zero in that same step, so even a long frame cannot carry it to the
        // next pause length in mid-series.
        _timer += dt;
        if (_timer < 0.1) {
            _flash->setBoolValue(true);
        } else {
            _flash->setBoolValue(false);
            if (_timer > 0.2) {
                ++_flashCounter;
                _timer = 0;
            }
        }
    } else {
        _seriesRunning = false;
        _timer = 0;
        _flashCounter = 0;
    }
}

void AVAIStorm::updateTurbulence()
{
    if (!theGlobalState)
        return;
    const double d = length(getCartesianPos() - theGlobalState->getAircraftPositionCart());
    const double userFt = theGlobalState->getAircraftPosition().getElevationM() * kMToFt;
    // The distance is a straight line in metres, so a height difference counts towards it as well.
    const bool inside = d / 1852 < _diameterNm / 2 && userFt > _altitude - 1000 && userFt < _heightFt;
    if (inside) {
        _turbulenceMagnitude->setDoubleValue(_strength);
        _turbulenceRate->setDoubleValue(0.5);
    } else if (_userInside) {
        // Out of the cell the air is calm again.
        _turbulenceMagnitude->setDoubleValue(0);
    }
    // Keeping the last answer lets the calm be written once, on the way out; a storm the user has
    // not entered leaves the shared magnitude alone.
    _userInside = inside;
}
