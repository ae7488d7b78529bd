// The GPS receiver: configuration, outputs, the per-frame computation, the navigation modes
// and the following of the route manager's plan. The scratch area and the commands are in
// gps_scratch.cpp.
#include "src/Instrumentation/rnav/gps.hpp"

#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/rnav/procedure_controllers.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/vec3.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace aerovane {

namespace {

// Marks an angle or position that has no value. doSequence() compares against it before reusing an
// autopilot heading.
constexpr double kUnset = -9999.0;

double clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

/// The ident as the displays show it: at most 15 characters.
const char* shortIdent(std::string& buffer, const std::string& ident)
{
    // The returned pointer lasts until this buffer is next changed. Each getter therefore passes a
    // member string of its own, so reading one property does not spoil the text of another.
    buffer = ident.substr(0, 15);
    return buffer.c_str();
}

// Gives an empty string for a null waypoint or one that carries no source, since the cast then
// yields null.
const char* sourceName(std::string& buffer, const RNAVWaypt* w)
{
    buffer.clear();
    if (const auto* own = dynamic_cast<const GPSWaypt*>(w); own && own->source)
        buffer = own->source->name();
    return buffer.c_str();
}

} // namespace

std::string makeTTWString(double seconds)
{
    // The negated comparison also catches NaN. The upper limit keeps the rounded hours at 99 or
    // less: just below 356400.5 the result is 99:00:00, which still fits the eight-character form.
    if (!(seconds > 0) || seconds >= 356400.5)
        return "--:--:--";
    // Rounds to the nearest second before splitting, so that the fields agree: 3725.6 becomes 3726
    // and prints as 01:02:06.
    const int total = int(seconds + 0.5);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600, (total / 60) % 60, total % 60);
    return text;
}

GPS::GPS(const KSPropertyNode* config, bool defaultMode) : _defaultMode(defaultMode)
{
    if (config) {
        _name = config->getStringValue("name", "gps");
        _number = config->getIntValue("number", 0);
    }
    // The elevation is stored in metres, so the marker is divided here in order to read as -9999
    // when converted back to feet.
    _scratchPos = KSGeod::fromDegM(kUnset, kUnset, kUnset / kMetresToFeet);
    _gpsNode = avGetNode("/instrumentation/" + _name, _number, true);
    _scratchNode = _gpsNode->getChild("scratch", 0, true);
    _currentWayptNode = _gpsNode->getChild("wp", 0, true)->getChild("wp", 1, true);
    _planChangedListener = std::make_unique<KSPropertyChangeCallback<GPS>>(
        this, &GPS::routeManagerFlightPlanChanged, avGetNode("/autopilot/route-manager/signals/flightplan-changed", true));
    _activeListener = std::make_unique<KSPropertyChangeCallback<GPS>>(this, &GPS::routeActivated,
                                                                      avGetNode("/autopilot/route-manager/active", true));
}

GPS::~GPS()
{
    // The listeners go first, so that no route manager signal can reach a half-destroyed GPS. The
    // plan is reference counted and may outlive this object, so it must also forget its delegate.
    _planChangedListener.reset();
    _activeListener.reset();
    _tied.Untie();
    if (_plan)
        _plan->removeDelegate(this);
}

void GPS::Config::bind(keelson::TiedPropertyList& tied, KSPropertyNode* node)
{
    // The properties are tied to the members by address. A write takes effect at the next use of
    // the setting, and the ties must be undone before this Config goes away.
    auto tie = [&](const char* key, auto* member) { tied.Tie(node->getNode(key, true), KSRawValuePointer(member), true); };
    tie("turn-rate-deg-sec", &turnRateDegSec);
    tie("enable-fly-by", &enableFlyBy);
    tie("wpt-alert-time", &wptAlertTime);
    tie("hard-surface-runways-only", &hardSurfaceRunwaysOnly);
    tie("cdi-max-deflection-nm", &cdiMaxDeflectionNm);
    tie("drive-autopilot", &driveAutopilot);
    tie("course-selectable", &courseSelectable);
    tie("follow-leg-track-to-fix", &followLegTrackToFix);
    tie("over-flight-distance-nm", &overflightDistanceNm);
    tie("over-flight-arm-distance-nm", &overflightArmDistanceNm);
    tie("over-flight-arm-angle-deg", &overflightArmAngleDeg);
    tie("delegate-sequencing", &delegateSequencing);
}

void GPS::bind()
{
    _tied.setRoot(_gpsNode.get());
    _config.bind(_tied, _gpsNode->getChild("config", 0, true));
    using G = GPS;
    // Ties a getter without a setter, which makes the property read-only. The property's type
    // follows from the getter's return type.
    auto ro = [this](KSPropertyNode* n, auto getter) {
        using T = decltype((this->*getter)());
        _tied.Tie(n, KSRawValueMethods<G, T>(*this, getter, nullptr), false);
    };
    KSPropertyNode* g = _gpsNode.get();
    _tied.Tie(g->getNode("selected-course-deg", true),
              KSRawValueMethods<G, double>(*this, &G::getSelectedCourse, &G::setSelectedCourse), false);
    ro(g->getNode("desired-course-deg", true), &G::getDesiredCourse);
    ro(g->getNode("indicated-longitude-deg", true), &G::getIndicatedLon);
    ro(g->getNode("indicated-latitude-deg", true), &G::getIndicatedLat);
    ro(g->getNode("indicated-altitude-ft", true), &G::getIndicatedAltFt);
    ro(g->getNode("indicated-vertical-speed", true), &G::getVerticalSpeed);
    ro(g->getNode("indicated-track-true-deg", true), &G::getTrueTrack);
    ro(g->getNode("indicated-track-magnetic-deg", true), &G::getMagTrack);
    ro(g->getNode("indicated-ground-speed-kt", true), &G::getGroundSpeed);
    ro(g->getNode("mode", true), &G::getMode);
    _tied.Tie(g->getNode("command", true), KSRawValueMethods<G, const char*>(*this, &G::getCommand, &G::setCommand), false);
    ro(g->getNode("cdi-deflection", true), &G::getCDIDeflection);

    KSPropertyNode* leg = g->getChild("wp", 0, true);
    ro(leg->getNode("leg-distance-nm", true), &G::getLegDistance);
    ro(leg->getNode("leg-true-course-deg", true), &G::getLegCourse);
    ro(leg->getNode("leg-mag-course-deg", true), &G::getLegMagCourse);

    KSPropertyNode* wp0 = leg->getChild("wp", 0, true);
    ro(wp0->getNode("longitude-deg", true), &G::getWP0Lon);
    ro(wp0->getNode("latitude-deg", true), &G::getWP0Lat);
    ro(wp0->getNode("altitude-ft", true), &G::getWP0Alt);
    ro(wp0->getNode("ID", true), &G::getWP0Ident);
    ro(wp0->getNode("name", true), &G::getWP0Name);

    // The position and altitude of this waypoint are not tied here; writeControllerPosition()
    // stores them as plain values.
    KSPropertyNode* wp1 = _currentWayptNode.get();
    ro(wp1->getNode("valid", true), &G::getWP1Valid);
    ro(wp1->getNode("ID", true), &G::getWP1Ident);
    ro(wp1->getNode("name", true), &G::getWP1Name);
    ro(wp1->getNode("distance-nm", true), &G::getWP1Distance);
    ro(wp1->getNode("bearing-true-deg", true), &G::getWP1Bearing);
    ro(wp1->getNode("bearing-mag-deg", true), &G::getWP1MagBearing);
    ro(wp1->getNode("TTW-sec", true), &G::getWP1TTW);
    ro(wp1->getNode("TTW", true), &G::getWP1TTWString);
    ro(wp1->getNode("course-deviation-deg", true), &G::getWP1CourseDeviation);
    ro(wp1->getNode("course-error-nm", true), &G::getWP1CourseErrorNm);
    ro(wp1->getNode("to-flag", true), &G::getWP1ToFlag);
    ro(wp1->getNode("from-flag", true), &G::getWP1FromFlag);

    KSPropertyNode* s = _scratchNode.get();
    _tied.Tie(s->getNode("longitude-deg", true), KSRawValueMethods<G, double>(*this, &G::getScratchLon, &G::setScratchLon), false);
    _tied.Tie(s->getNode("latitude-deg", true), KSRawValueMethods<G, double>(*this, &G::getScratchLat, &G::setScratchLat), false);
    _tied.Tie(s->getNode("altitude-ft", true), KSRawValueMethods<G, double>(*this, &G::getScratchAlt, &G::setScratchAlt), false);
    ro(s->getNode("valid", true), &G::getScratchValid);
    ro(s->getNode("distance-nm", true), &G::getScratchDistance);
    ro(s->getNode("true-bearing-deg", true), &G::getScratchTrueBearing);
    ro(s->getNode("mag-bearing-deg", true), &G::getScratchMagBearing);
    ro(s->getNode("has-next", true), &G::getScratchHasNext);
    _scratchValid = false;
    s->setStringValue("type", "");
    s->setStringValue("query", "");
}

// Expects bind() to have run: the to and from flags aliased below are looked up without being
// created, and bind() is what creates them.
void GPS::init()
{
    KSPropertyNode* g = _gpsNode.get();
    _magvarNode = avGetNode("/environment/magnetic-variation-deg", true);
    _serviceableNode = g->getNode("serviceable", true);
    _electricalNode = avGetNode("/systems/electrical/outputs/gps", true);
    _trackingBugNode = g->getNode("tracking-bug", true);
    _raimNode = g->getNode("raim", true);
    _odometerNode = g->getNode("odometer", true);
    _tripOdometerNode = g->getNode("trip-odometer", true);
    _trueBugErrorNode = g->getNode("true-bug-error-deg", true);
    _magBugErrorNode = g->getNode("magnetic-bug-error-deg", true);
    _ewVelocityNode = g->getNode("ew-velocity-msec", true);
    _nsVelocityNode = g->getNode("ns-velocity-msec", true);
    _routeDistanceNode = g->getNode("route-distance-nm", true);
    _eteNode = g->getNode("ETE", true);
    _desiredCourseNode = g->getNode("desired-course-deg", true);
    _statusNode = g->getNode("rnav-controller-status", true);
    _apDrivingNode = avGetNode("/autopilot/settings/gps-driving-true-heading", true);
    _apTrueHeadingNode = avGetNode("/autopilot/settings/true-heading-deg", true);
    _serviceableNode->setBoolValue(true);
    _currentWayptNode->getNode("desired-course-deg", true)->alias(_desiredCourseNode.get());
    g->getNode("to-flag", true)->alias(_currentWayptNode->getNode("to-flag"));
    g->getNode("from-flag", true)->alias(_currentWayptNode->getNode("from-flag"));
    // Clearing comes last because clearOutput() writes through the nodes fetched above. It also
    // sets both odometers to zero.
    clearScratch();
    clearOutput();
}

void GPS::unbind() { _tied.Untie(); }

void GPS::shutdown()
{
    // Once the plan is released here, the destructor finds no plan and does not remove the
    // delegate a second time.
    if (_plan) {
        _plan->removeDelegate(this);
        _plan.reset();
    }
}

// ---- RNAV ------------------------------------------------------------------------------

KSGeod GPS::aircraftPosition() const { return _dataValid ? _indicatedPos : KSGeod(); }

// Before init() there is no node yet, and the variation counts as zero.
double GPS::magneticVariationDeg() const { return _magvarNode ? _magvarNode->getDoubleValue() : 0.0; }

RNAV::LegData GPS::previousLegData() const
{
    // Data saved from the controller that flew the previous leg is preferred, as it describes the
    // leg as flown. Otherwise the start is worked out from the plan, and on the first leg the
    // result stays invalid.
    if (_prevLegData.valid)
        return _prevLegData;
    LegData data;
    if (_plan && _plan->currentIndex() > 0) {
        const GPSPlan::Leg leg = _plan->legAtIndex(_plan->currentIndex() - 1);
        if (leg.waypoint) {
            // A leg that follows a runway starts at the runway's end position, not at the position
            // of its waypoint.
            data.position = leg.waypoint->type() == "runway" && leg.waypoint->runway ? leg.waypoint->runway->endPosition()
                                                                                     : leg.waypoint->position();
            data.valid = true;
        }
    }
    return data;
}

// The flag in the first member tells whether there is a next leg. The course is 0 when there is
// none, so it must not be read without the flag.
std::pair<bool, double> GPS::nextLegCourse() const
{
    if (_plan && _plan->currentIndex() >= 0 && _plan->currentIndex() + 1 < _plan->numLegs())
        return {true, _plan->legAtIndex(_plan->currentIndex() + 1).courseDeg};
    return {false, 0.0};
}

double GPS::turnRadiusNm(double groundSpeedKts) const
{
    // A zero, negative or NaN turn rate would give no usable circle, so 3 degrees per second
    // stands in.
    const double rate = _config.turnRateDegSec > 0 ? _config.turnRateDegSec : 3.0;
    // Time for a full circle times speed is the circumference, and dividing by two pi gives the
    // radius. At 3 degrees per second and 120 kt that is 120 s * 1/30 nm/s = 4 nm, hence about
    // 0.64 nm.
    return (360.0 / rate) * (groundSpeedKts / 3600.0) / 6.283185307179586;
}

// ---- Per frame ---------------------------------------------------------------------------

void GPS::update(double dt)
{
    // A GPS that is switched off or failed guides nobody, default mode or not; only the power
    // test is left out in default mode, for aircraft without an electrical system.
    bool powered = true;
    // An electrical output that has no value counts as powered; a value of false or zero switches
    // the receiver off.
    if (!_defaultMode)
        powered = !_electricalNode->hasValue() || _electricalNode->getBoolValue();
    if (!_serviceableNode->getBoolValue() || !powered) {
        clearOutput();
        return;
    }
    // Speeds are divided by dt further on, so a paused or NaN step ends here and leaves the last
    // outputs standing.
    if (!(dt > 0))
        return;
    _raimNode->setDoubleValue(1.0);
    const KSGeod position = theGlobalState->getAircraftPosition();
    if (!std::isfinite(position.getLongitudeRad()) || !std::isfinite(position.getLatitudeRad()) ||
        !std::isfinite(position.getElevationM())) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS: aircraft position is not a number; update skipped");
        _dataValid = false;
        return;
    }
    _indicatedPos = position;
    // Compares the new position with _lastPos, which is still that of the previous frame and is
    // moved on at the end of update(). The first frame after clearOutput() has nothing to compare
    // with, so the data becomes valid on the second at the earliest.
    updateBasicData(dt);

    if (_dataValid) {
        // The controller is updated before its results are read, and sequencing comes last because
        // doSequence() may replace the controller.
        if (_controller) {
            _controller->update(dt);
            writeControllerPosition();
            _desiredCourse = legMagCourse();
            _statusNode->setStringValue(_controller->statusText());
            if (_controller->isDone() && !endOfRouteHeld())
                doSequence();
        }
        // Asked again rather than remembered from above, because doSequence() may just have
        // reached the end of the route.
        if (endOfRouteHeld())
            _statusNode->setStringValue("end of route, holding " + std::to_string(std::lround(_endOfRouteHeading)) + " true");
        updateRouteData();
        updateTrackingBug();
        driveAutopilot();
    }

    // Start-up waits for valid data because the modes take the indicated position as their leg
    // origin. An active route is taken up first; without one, a nearby airport that passes the
    // filter becomes the OBS waypoint.
    if (_dataValid && _mode == "init") {
        routeManagerFlightPlanChanged();
        GPSRouteManager* rm = routeManager();
        if (!(rm && rm->isRouteActive())) {
            RNAVWayptRef wp;
            try {
                AVAirport::HardSurfaceFilter filter(-1);
                if (AVPositionedRef apt = AVPositioned::findClosest(_indicatedPos, 20.0, &filter))
                    wp = new GPSWaypt(apt->ident(), apt->geod(), apt);
            } catch (const ks_exception& e) {
                KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS: no nearest airport: " << e.getFormattedMessage());
            }
            // The waypoint may be null when no airport was found; selectOBSMode() then tries the
            // scratch position.
            selectOBSMode(wp);
        }
    }

    _lastPos = _indicatedPos;
    // A position of zero in all three coordinates is what clearOutput() stores, so it is treated
    // as no position.
    _lastPosValid = !(_lastPos.getLongitudeRad() == 0 && _lastPos.getLatitudeRad() == 0 && _lastPos.getElevationM() == 0);
}

void GPS::updateBasicData(double dt)
{
    if (!_lastPosValid)
        return;
    double course = 0, d = 0;
    if (!courseAndDistance(_lastPos, _indicatedPos, course, d)) {
        _dataValid = false;
        return;
    }
    _trueTrack = course;
    // An implied speed above 100000 m/s is a jump of the aircraft, not flight: at dt 0.02 that is
    // any step beyond 2000 m. The filters and odometers are left alone, and the next frame
    // measures from the new place.
    if (d / dt > 100000.0) {
        KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "GPS detected reposition, resetting data");
        _dataValid = false;
        return;
    }
    // Metres per frame become feet per minute: a climb of 0.1 m in 0.02 s is 5 m/s, or about 984.
    _verticalSpeed = (_indicatedPos.getElevationM() - _lastPos.getElevationM()) * 60 / dt * kMetresToFeet;
    _groundSpeed = avGetLowPass(_groundSpeed, d / 1852.0 / dt * 3600.0, dt / 5);

    const KSVec3<double> last = KSVec3<double>::fromGeod(_lastPos);
    // Splits the movement by changing one coordinate at a time. A length has no sign, so the signs
    // are taken from the latitude and longitude differences.
    const KSGeod northOnly = KSGeod::fromRadM(_lastPos.getLongitudeRad(), _indicatedPos.getLatitudeRad(), _indicatedPos.getElevationM());
    const KSGeod eastOnly = KSGeod::fromRadM(_indicatedPos.getLongitudeRad(), _lastPos.getLatitudeRad(), _indicatedPos.getElevationM());
    double ns = (KSVec3<double>::fromGeod(northOnly) - last).length();
    if (_indicatedPos.getLatitudeRad() - _lastPos.getLatitudeRad() < 0)
        ns = -ns;
    double ew = (KSVec3<double>::fromGeod(eastOnly) - last).length();
    if (_indicatedPos.getLongitudeRad() - _lastPos.getLongitudeRad() < 0)
        ew = -ew;
    _nsVelocity = avGetLowPass(_nsVelocity, ns / dt, dt * 0.5);
    _ewVelocity = avGetLowPass(_ewVelocity, ew / dt, dt * 0.5);
    _nsVelocityNode->setDoubleValue(_nsVelocity);
    _ewVelocityNode->setDoubleValue(_ewVelocity);

    // The running totals live in the properties themselves, so writing 0 to one of them restarts
    // that count.
    _odometerNode->setDoubleValue(_odometerNode->getDoubleValue() + d / 1852.0);
    _tripOdometerNode->setDoubleValue(_tripOdometerNode->getDoubleValue() + d / 1852.0);
    _dataValid = true;
}

void GPS::clearOutput()
{
    _dataValid = false;
    _groundSpeed = 0;
    _lastPos = KSGeod();
    // Forgetting the last position keeps the distance covered while switched off from being
    // measured as one huge step when the receiver comes back.
    _lastPosValid = false;
    _indicatedPos = KSGeod();
    _verticalSpeed = _trueTrack = _ewVelocity = _nsVelocity = 0;
    _wp0.reset();
    _wp1.reset();
    _legDistanceNm = -1;
    for (KSPropertyNode* n : {_raimNode.get(), _odometerNode.get(), _tripOdometerNode.get(), _trackingBugNode.get(),
                              _trueBugErrorNode.get(), _magBugErrorNode.get(), _nsVelocityNode.get(), _ewVelocityNode.get()})
        if (n)
            n->setDoubleValue(0.0);
}

void GPS::writeControllerPosition()
{
    // The position is asked of the controller rather than of _wp1, so the displays show the point
    // that is actually being guided to.
    const KSGeod p = _controller->position();
    _currentWayptNode->setDoubleValue("longitude-deg", p.getLongitudeDeg());
    _currentWayptNode->setDoubleValue("latitude-deg", p.getLatitudeDeg());
    _currentWayptNode->setDoubleValue("altitude-ft", p.getElevationM() * kMetresToFeet);
}

void GPS::updateRouteData()
{
    double total = 0;
    // A controller without a distance reports a negative one, which must not shorten the total.
    if (_controller && _controller->distanceToWayptM() > 0)
        total = _controller->distanceToWayptM() / 1852.0;
    if (_plan) {
        // The current leg is covered by the distance still to go, so the sum starts with the one
        // after it. With 4 nm to go and legs of 10 and 6 nm the total is 20; at 120 kt the time is
        // 00:10:00. Missed approach legs are left out.
        for (int i = std::max(0, _plan->currentIndex() + 1); i < _plan->numLegs(); ++i) {
            const GPSPlan::Leg leg = _plan->legAtIndex(i);
            if (leg.waypoint && !leg.waypoint->flag(RNAVWaypt::MISSED_APPROACH))
                total += leg.distanceNm;
        }
    }
    _routeDistanceNode->setDoubleValue(total);
    // At 1 kt or less the division gives no useful time, and the last text stays.
    if (_groundSpeed > 1.0)
        _eteNode->setStringValue(makeTTWString(total / _groundSpeed * 3600.0));
}

void GPS::updateTrackingBug()
{
    const double magTrack = wrap360(_trueTrack - magneticVariationDeg());
    const double bug = _trackingBugNode->getDoubleValue();
    // Wrapping gives the shorter way round: a bug at 10 with a track of 350 is an error of 20, not
    // -340.
    _trueBugErrorNode->setDoubleValue(wrap180(bug - _trueTrack));
    _magBugErrorNode->setDoubleValue(wrap180(bug - magTrack));
}

// The driving flag is cleared when this GPS may not steer, so that it does not stay set after the
// option is turned off. In leg mode the heading is the bearing to the waypoint, or kUnset while
// there is no guidance.
void GPS::driveAutopilot()
{
    if (!_config.driveAutopilot || !_defaultMode) {
        _apDrivingNode->setBoolValue(false);
        return;
    }
    const bool leg = _mode == "leg";
    const bool endOfRoute = endOfRouteHeld();
    _apDrivingNode->setBoolValue(leg || endOfRoute);
    if (leg)
        _apTrueHeadingNode->setDoubleValue(guidance() && _controller->hasGuidance() ? _controller->trueBearingDeg() : kUnset);
    else if (endOfRoute)
        _apTrueHeadingNode->setDoubleValue(_endOfRouteHeading);
}

double GPS::legMagCourse() const
{
    if (!_dataValid)
        return 0.0;
    const double track = _controller ? _controller->targetTrackDeg() : kUnset;
    // Magnetic is true minus variation: a track of 100 with a variation of 5 gives 95.
    return wrap360(track - magneticVariationDeg());
}

void GPS::setSelectedCourse(double course)
{
    if (!std::isfinite(course)) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS: selected course is not a number; kept " << _selectedCourse);
        return;
    }
    if (course == _selectedCourse)
        return;
    _selectedCourse = course;
    // Outside OBS mode the selected course is stored but does not steer, unless the configuration
    // allows it.
    if (_mode == "obs" || _config.courseSelectable) {
        _desiredCourse = course;
        // The node is tied to a getter and cannot notice that the member changed, so its listeners
        // are notified by hand. It is null until init().
        if (_desiredCourseNode)
            _desiredCourseNode->fireValueChanged();
    }
}

// ---- Tied outputs ------------------------------------------------------------------------

double GPS::getMagTrack() const { return _dataValid ? wrap360(_trueTrack - magneticVariationDeg()) : 0.0; }

double GPS::getCDIDeflection() const
{
    if (!_dataValid)
        return 0.0;
    const bool live = _controller && _controller->hasGuidance();
    // With a full-scale distance set, the needle shows distance: 0.5 nm off at a maximum of 1 nm
    // reads 5. Otherwise it shows degrees, limited to 10 either side. Without guidance it is
    // centred.
    if (_config.cdiMaxDeflectionNm > 0)
        return clamp((live ? _controller->courseErrorNm() : 0.0) / _config.cdiMaxDeflectionNm, -1, 1) * 10;
    return clamp(live ? _controller->courseDeviationDeg() : 0.0, -10, 10);
}

double GPS::getLegDistance() const { return (_mode == "obs" || !_dataValid) ? -1.0 : _legDistanceNm; }

double GPS::getLegCourse() const { return guidance() ? _controller->targetTrackDeg() : kUnset; }

const char* GPS::getWP0Ident() const
{
    if (!_dataValid || _mode != "leg" || !_wp0)
        return "";
    return shortIdent(_wp0Ident, _wp0->ident());
}

const char* GPS::getWP0Name() const { return _dataValid && _wp0 ? sourceName(_wp0Name, _wp0.get()) : ""; }

const char* GPS::getWP1Ident() const { return _dataValid && _wp1 ? shortIdent(_wp1Ident, _wp1->ident()) : ""; }

const char* GPS::getWP1Name() const { return _dataValid && _wp1 ? sourceName(_wp1Name, _wp1.get()) : ""; }

double GPS::getWP1Distance() const
{
    if (!guidance() || _controller->distanceToWayptM() < 0)
        return -1.0;
    return _controller->distanceToWayptM() / 1852.0;
}

double GPS::getWP1Bearing() const { return guidance() && _controller->hasGuidance() ? _controller->trueBearingDeg() : kUnset; }

double GPS::getWP1MagBearing() const
{
    return guidance() && _controller->hasGuidance() ? wrap360(_controller->trueBearingDeg() - magneticVariationDeg()) : kUnset;
}

double GPS::getWP1TTW() const { return guidance() ? _controller->timeToWaypt() : -1.0; }

const char* GPS::getWP1TTWString() const
{
    const double t = getWP1TTW();
    // No time to go gives an empty text, while a time too long for the format gives dashes. The
    // member keeps the characters alive after the return.
    _ttw = t > 0 ? makeTTWString(t) : std::string();
    return _ttw.c_str();
}

double GPS::getWP1CourseDeviation() const { return guidance() && _controller->hasGuidance() ? _controller->courseDeviationDeg() : 0.0; }

double GPS::getWP1CourseErrorNm() const { return guidance() && _controller->hasGuidance() ? _controller->courseErrorNm() : 0.0; }

bool GPS::getWP1ToFlag() const { return guidance() && _controller->toFlag(); }

// Not simply the opposite of the to flag: without guidance both are false.
bool GPS::getWP1FromFlag() const { return guidance() && !_controller->toFlag(); }

// ---- Modes -------------------------------------------------------------------------------

GPSRouteManager* GPS::routeManager() const
{
    return theGlobalState ? dynamic_cast<GPSRouteManager*>(theGlobalState->getSubsystem("route-manager")) : nullptr;
}

// Needs a waypoint in _wp1, which wp1Changed() has checked. Clearing the mode leaves wp1Changed()
// with nothing to build until a mode is selected again, and lets selectLegMode() run even if leg
// mode was the one that failed.
void GPS::dropController(const char* why)
{
    KS_LOG(KS_AUTOPILOT, KS_WARN, "GPS failed to init RNAV controller for waypoint " << _wp1->ident() << (why && *why ? ": " : "") << (why ? why : ""));
    _controller.reset();
    _mode.clear();
    if (_statusNode)
        _statusNode->setStringValue("");
}

// Builds the controller that fits the current mode and waypoint. Callers must set _mode, _wp1 and,
// for a direct-to, _legOrigin beforehand, because all of them are read here.
void GPS::wp1Changed()
{
    if (!_wp1)
        return;
    std::unique_ptr<WayptController> made;
    std::string error;
    try {
        if (_mode == "leg") {
            made = WayptController::createForWaypt(*this, _wp1, &error);
            // The number of turns belongs to the plan's leg and not to the waypoint, so it is
            // handed to the hold controller separately, before init().
            if (auto* hold = dynamic_cast<HoldCtl*>(made.get()); hold && _wp1->type() == "hold" && _plan)
                hold->setHoldCount(_plan->legAtIndex(_plan->currentIndex()).holdCount);
        } else if (_mode == "obs") {
            made = std::make_unique<OBSController>(*this, _wp1);
        } else if (_mode == "dto") {
            made = std::make_unique<DirectToController>(*this, _wp1, _legOrigin);
        } else {
            return;  // "init" or after a failure: nothing to build
        }
    } catch (const ks_exception& e) {
        error = e.getFormattedMessage();
        made.reset();
    }
    _controller = std::move(made);
    if (!_controller || !_controller->init()) {
        dropController(error.c_str());
        return;
    }
    _statusNode->setStringValue(_controller->statusText());
    if (_mode != "obs") {
        // A step of zero time fills in the controller's results, so that distance, position and
        // course are right at once and not a frame later.
        _controller->update(0.0);
        _statusNode->setStringValue(_controller->statusText());
        _legDistanceNm = _controller->distanceToWayptM() / 1852.0;
        writeControllerPosition();
        _desiredCourse = legMagCourse();
    } else {
        _legDistanceNm = -1;
    }
}

void GPS::doSequence()
{
    if (_mode == "dto" && !_plan) {
        // Without a plan a reached direct-to waypoint is flown on in OBS mode.
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS DTO reached destination point");
        selectOBSMode(_wp1);
        return;
    }
    if (!_plan)
        return;
    GPSPlanRef plan = _plan;  // a notification may replace ours
    // With delegated sequencing the plan is told to move on, and the choice of the next waypoint
    // is left to it.
    if (_config.delegateSequencing) {
        plan->sequence();
        return;
    }
    if (_mode == "dto") {
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS DTO reached destination point");
        // The plan is searched by position, since the direct-to waypoint was made from the scratch
        // area and is not the plan's own object.
        const int index = plan->isActive() && _wp1 ? plan->findWayptIndex(_wp1->position()) : -1;
        if (index >= 0) {
            const GPSPlan::Leg leg = plan->legAtIndex(index);
            KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS DTO resuming LEG mode at " << (leg.waypoint ? leg.waypoint->ident() : std::string()));
            // Leg mode is set before the index moves, so that a currentWaypointChanged() coming
            // from the plan builds a leg controller.
            _mode = "leg";
            plan->setCurrentIndex(index);
        } else {
            selectOBSMode(_wp1);
        }
    } else if (_mode == "leg") {
        if (plan->currentIndex() + 1 < plan->numLegs()) {
            plan->setCurrentIndex(plan->currentIndex() + 1);
        } else {
            KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS built-in sequencing, reached end of route,");
            // The autopilot goes on along the last leg's track rather than turn back to its
            // waypoint: the heading it was last given, or the track made good.
            const double last = _apTrueHeadingNode->getDoubleValue();
            // Read before finish(), which can lead back through endOfFlightPlan() to OBS mode. The
            // comparison with kUnset + 1 rejects the marker driveAutopilot() writes when it has no
            // guidance; the track is used instead.
            const double heading = _apDrivingNode->getBoolValue() && last > kUnset + 1 ? last : _trueTrack;
            plan->finish();
            // Stored only after finish(), because selectOBSMode() sets the heading back to NaN and
            // would wipe it out.
            if (_mode == "obs" && std::isfinite(heading)) {
                _endOfRouteHeading = heading;
                KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS end of route: holding true heading " << std::lround(heading));
            }
        }
    }
}

void GPS::selectLegMode()
{
    // Does nothing when leg mode is already on, which is why a replaced plan is handled in
    // routeManagerFlightPlanChanged() itself.
    if (_mode == "leg")
        return;
    if (!_plan) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:selectLegMode: no active route");
        return;
    }
    _mode = "leg";
    _endOfRouteHeading = std::nan("");
    _prevLegData = LegData();
    // On the first leg there is no waypoint behind, and currentWaypointChanged() keeps this
    // origin.
    _legOrigin = _indicatedPos;
    currentWaypointChanged();
}

// Callers pass _wp1 to go on with the waypoint they have. A null waypoint is replaced by the
// scratch position if that is valid.
void GPS::selectOBSMode(const RNAVWayptRef& waypoint)
{
    RNAVWayptRef wp = waypoint;
    if (!wp && isScratchPositionValid())
        wp = waypointFromScratch();
    _mode = "obs";
    _endOfRouteHeading = std::nan("");
    _wp0.reset();
    _legOrigin = _indicatedPos;
    _wp1 = wp;
    wp1Changed();
}

void GPS::directTo()
{
    if (!isScratchPositionValid())
        return;
    _wp0.reset();
    // The direct course starts where the aircraft is now, and wp1Changed() passes this origin to
    // the controller.
    _legOrigin = _indicatedPos;
    _wp1 = waypointFromScratch();
    _mode = "dto";
    _endOfRouteHeading = std::nan("");
    wp1Changed();
}

void GPS::exitHold()
{
    auto* hold = dynamic_cast<HoldCtl*>(_controller.get());
    if (_mode == "leg" && _wp1 && _wp1->type() == "hold" && hold) {
        hold->exitHold();
        return;
    }
    KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:exit hold requested, but not currently in a hold");
}

void GPS::routeManagerFlightPlanChanged(KSPropertyNode*)
{
    // Leaving the old plan first keeps this object from being registered twice when the route
    // manager hands back the same plan.
    if (_plan)
        _plan->removeDelegate(this);
    KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "GPS saw route-manager flight-plan replaced.");
    GPSRouteManager* rm = routeManager();
    if (!rm)
        return;
    _plan = rm->gpsPlan();
    if (_plan)
        _plan->addDelegate(this);
    if (rm->isRouteActive()) {
        if (_mode == "leg") {
            // Already following a plan: take the new plan's legs rather than fly the old ones.
            _prevLegData = LegData();
            _legOrigin = _indicatedPos;
            currentWaypointChanged();
        } else {
            selectLegMode();
        }
    } else {
        // Without an active route the present waypoint is kept as the OBS waypoint.
        selectOBSMode(_wp1);
    }
}

void GPS::routeActivated(KSPropertyNode* node)
{
    if (_config.delegateSequencing || !node)
        return;
    if (node->getBoolValue()) {
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS::route activated, switching to LEG mode");
        selectLegMode();
        // When the aircraft is already beyond the first waypoint, the route moves on at once
        // instead of turning back to it.
        if (_dataValid && _controller && !_controller->toFlag()) {
            KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS::route activated, FROM wp1, sequencing");
            doSequence();
        }
    } else if (_mode == "leg") {
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS::route deactivated, switching to OBS mode");
        selectOBSMode(_wp1);
    }
}

void GPS::currentWaypointChanged()
{
    _prevLegData = LegData();
    if (!_plan)
        return;
    GPSPlanRef plan = _plan;
    const int index = plan->currentIndex();
    // An index outside the plan means there is no active leg, so neither end of one is kept.
    if (index < 0 || index >= plan->numLegs()) {
        _wp0.reset();
        _wp1.reset();
        return;
    }
    if (index > 0) {
        _wp0 = plan->legAtIndex(index - 1).waypoint;
        // A dynamic waypoint offers no fixed point to start from, so the leg begins at the
        // aircraft.
        _legOrigin = !_wp0 || _wp0->flag(RNAVWaypt::DYNAMIC) ? _indicatedPos : _wp0->position();
    }
    _wp1 = plan->legAtIndex(index).waypoint;
    // Must come before wp1Changed(), which replaces the controller. The data is carried over only
    // if that controller was flying to the waypoint now behind, as when going from leg 2 to leg 3;
    // after a jump elsewhere in the plan it would describe the wrong leg.
    if (_controller && _wp0 && _controller->waypoint() == _wp0)
        _prevLegData = _controller->legData();
    wp1Changed();
    _desiredCourse = legMagCourse();
    if (_desiredCourseNode)
        _desiredCourseNode->fireValueChanged();
}

void GPS::waypointsChanged()
{
    // In OBS and direct-to the waypoint does not come from the plan's current leg, so edits to the
    // plan leave it alone.
    if (_mode != "leg")
        return;
    KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "GPS route edited while in LEG mode, updating waypoints");
    currentWaypointChanged();
}

// Losing the plan while following it keeps the last waypoint in OBS mode. doSequence() relies on
// this when it finishes a route.
void GPS::cleared()
{
    if (_config.delegateSequencing || _mode != "leg")
        return;
    selectOBSMode(_wp1);
}

void GPS::endOfFlightPlan() { cleared(); }

namespace {
// The constant exists for the side effect of its initialiser, which registers the kind during
// static initialisation. Receivers made this way run in default mode: they skip the power test and
// may drive the autopilot.
const bool registered = [] {
    avRegisterInstrumentKind({"gps", [](KSPropertyNode* e) { return KSSharedPtr<KSSubsystem>(new GPS(e, true)); }, 0});
    return true;
}();
} // namespace

} // namespace aerovane

// Named by the library's link options, so that the kind above is linked in.
extern "C" void av_link_rnav_kinds() {}
