/*
 * Runs an aircraft carrier as a steerable ship with lifts, jet blast deflectors, a landing-light
 * reading and named deck spots. A scenario entry is read first, init then takes the resulting
 * position, course and speed as the base to return to, and bind ties the fields to properties.
 * Those ties are the control path: a flag set in the property tree is what steer reads in the next
 * update. Start-up code reaches the deck through hooks installed during static initialisation.
 * Before a carrier object exists, lookups work on the carrier records that scenario registration
 * leaves under /sim/ai/scenarios.
 */
#include "src/AIModel/ships/ai_carrier.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/position_finalize.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/scene/model/check_scenery_visitor.hpp"

#include <osg/PagedLOD>

#include <cmath>

namespace {

constexpr double kDeg = 3.141592653589793 / 180;
// Feet per second in one knot; speeds here are held in knots, while the velocity handed out with a
// parking spot is in feet per second.
constexpr double kKtToFps = 1.6878099;

KSPropertyNode* globalRoot() { return keelson::PropertyHandleBase::getDefaultRoot(); }

// The body frame at a place and attitude, as the base class turns body offsets into
// earth-centred ones.
KSQuat<double> bodyFrame(const KSGeod& pos, double hdg, double pitch, double roll)
{
    // Half angles, as quaternions need them. At latitude 0 and longitude 0, a is 0 and b is -45
    // degrees, which gives a turn of -90 degrees about y: x then points north and z down to the
    // earth's centre. The attitude is applied on top of this level frame, so the order of the
    // product matters.
    const double a = pos.getLongitudeRad() / 2;
    const double b = -M_PI / 4 - pos.getLatitudeRad() / 2;
    const KSQuat<double> horizontal(-std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::sin(a) * std::cos(b),
                                    std::cos(a) * std::cos(b));
    return horizontal * KSQuat<double>::fromYawPitchRoll(hdg * kDeg, pitch * kDeg, roll * kDeg);
}

// A missing offset counts as 0. A spot 60 m aft, 10 m to the right and 20 m up comes out as (-60,
// 10, -20).
KSVec3<double> offsetOf(const KSPropertyNode* node)
{
    // Scenario offsets are model axes (x aft, y right, z up); the body frame's x is forward
    // and z down.
    return KSVec3<double>(-node->getDoubleValue("x-offset-m", 0), node->getDoubleValue("y-offset-m", 0),
                          -node->getDoubleValue("z-offset-m", 0));
}

// A start on a carrier waits for the carrier's model (its deck) to be loaded; asking asks the
// pager for it, so nothing needs to draw the carrier first (headless runs too).
bool deckLoaded(const AVAICarrier& carrier)
{
    osg::PagedLOD* model = carrier.getModelNode();
    // With no model, or further down no pager, there is nothing that could be waited for, so the
    // deck counts as loaded. Answering false here would leave a caller that retries on NotReady
    // waiting forever.
    if (!model)
        return true;
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    AVViewer* viewer = renderer ? renderer->getViewer() : nullptr;
    osgDB::DatabasePager* pager = viewer ? viewer->getSceneryPager() : nullptr;
    if (!pager)
        return true;
    keelson::CheckSceneryVisitor check(pager, model->getCenter(), 100, viewer->getFrameStamp());
    model->accept(check);
    // The child count is tested as well, because a paged node can exist before any of its geometry
    // has been attached.
    return check.isLoaded() && model->getNumChildren() > 0;
}

// The checks run from the broadest to the narrowest: no such carrier, deck still loading, no such
// spot. NotReady comes before the spot is looked up, so a wrong spot name is reported only once
// the deck is there. The three outputs are written only when the answer is Found.
AVCarrierLookups::Answer parkPositionOf(const std::string& name, const std::string& spot, KSGeod& pos,
                                        double& heading, KSVec3<double>& uvw)
{
    KSSharedPtr<AVAICarrier> carrier = AVAICarrier::findCarrierByNameOrPennant(name);
    if (!carrier)
        return AVCarrierLookups::Answer::NoCarrier;
    if (!deckLoaded(*carrier))
        return AVCarrierLookups::Answer::NotReady;
    return carrier->getParkPosition(spot, pos, heading, uvw) ? AVCarrierLookups::Answer::Found
                                                             : AVCarrierLookups::Answer::NoSpot;
}

AVCarrierLookups::Answer flolsOf(const std::string& name, KSGeod& pos, double& heading, double& glidepath)
{
    KSSharedPtr<AVAICarrier> carrier = AVAICarrier::findCarrierByNameOrPennant(name);
    if (!carrier)
        return AVCarrierLookups::Answer::NoCarrier;
    if (!deckLoaded(*carrier))
        return AVCarrierLookups::Answer::NotReady;
    glidepath = carrier->getFlolsGlidepathAngleDeg();
    return carrier->getFlolsPositionHeading(pos, heading) ? AVCarrierLookups::Answer::Found
                                                          : AVCarrierLookups::Answer::NoSpot;
}

// The constant exists for its initialiser, which fills in the hooks when the program's static
// objects are set up. Other code can then ask about carriers through the hooks without including
// this class.
const bool lookupsInstalled = [] {
    AVCarrierLookups& hooks = avCarrierLookups();
    hooks.scenarioCarrier = &AVAICarrier::findScenarioCarrier;
    hooks.parkPosition = &parkPositionOf;
    hooks.flols = &flolsOf;
    return true;
}();

} // namespace

AVAICarrier::AVAICarrier() : AVAIShip(otCarrier) {}

void AVAICarrier::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    // The base class reads first, so the turn radius and callsign set below replace whatever it
    // took from the same entry.
    AVAIShip::readFromScenario(entry);
    setTurnRadius(entry->getDoubleValue("turn-radius-ft", 2000));
    _pennant = entry->getStringValue("pennant-number", "");
    _deckAltitudeFt = entry->getDoubleValue("deck-altitude", 0);
    _tacanChannel = entry->getStringValue("TACAN-channel-ID", "029Y");
    // The four box limits are distances from the centre, not coordinates, so their sign is
    // dropped: -0.5 and 0.5 mean the same. outsideBox decides which side each one applies to.
    _maxLat = std::fabs(entry->getDoubleValue("max-lat", 0));
    _minLat = std::fabs(entry->getDoubleValue("min-lat", 0));
    _maxLong = std::fabs(entry->getDoubleValue("max-long", 0));
    _minLong = std::fabs(entry->getDoubleValue("min-long", 0));
    _mpControl = entry->getBoolValue("mp-control", false);
    _aiControl = entry->getBoolValue("ai-control", false);
    setCallsign(entry->getStringValue("callsign", ""));
    if (const KSPropertyNode* flols = entry->getNode("flols-pos")) {
        _flolsOffset = offsetOf(flols);
        _flolsHeadingOffset = flols->getDoubleValue("heading-offset-deg", 0);
        _flolsGlidepathDeg = flols->getDoubleValue("glidepath-angle-deg", 3.5);
    }
    // Spots keep the order of the file. This matters because getParkPosition takes the first one
    // when it is asked for no name.
    for (const KSPropertyNode_ptr& spot : entry->getChildren("parking-pos"))
        _parkPositions.push_back(
            {spot->getStringValue("name", "unnamed"), offsetOf(spot.get()), spot->getDoubleValue("heading-offset-deg", 0)});
}

bool AVAICarrier::init(SearchOrder order)
{
    if (!AVAIShip::init(order))
        return false;
    if (KSPropertyNode* root = globalRoot()) {
        _launchbar = root->getNode("/gear/launchbar/state", true);
        _windFromNode = root->getNode("/environment/config/boundary/entry[0]/wind-from-heading-deg", true);
        _windSpeedNode = root->getNode("/environment/config/boundary/entry[0]/wind-speed-kt", true);
    }
    // The operating box is centred on where the ship is now, and its present course and speed
    // become the ones steer falls back to. The scenario entry must therefore have been read before
    // init runs.
    _boxCentre = _pos;
    _baseCourse = _hdg;
    _baseSpeed = _speed;
    _elevators = AVCarrierLift{0, 0, 150, 0.005};
    _jbd = AVCarrierLift{0, 0, 3, 0.1};
    _turnToLaunch = _turnToRecovery = _returning = false;
    _turnToBase = true;
    _relWind.inToWind = false;
    _elevatorsUp = _jbdUp = false;
    return true;
}

// Most fields are tied by address, so a write to the property changes the member itself and the
// next update acts on it. The two names turn-to-launch-hdg and in-to-wind share one flag, so
// setting either sets both.
void AVAICarrier::bind()
{
    AVAIShip::bind();
    if (!_props)
        return;
    _props->setDoubleValue("position/deck-altitude-feet", _deckAltitudeFt);
    constexpr bool own = false;
    // A bare nullptr would not tell the Tie template which setter type is meant. The typed null
    // does, and the casts to AVAIBase make the object match the class of the getters.
    constexpr void (AVAIBase::*noDoubleSetter)(double) = nullptr;
    auto& t = _tiedProperties;
    t.Tie("controls/flols/source-lights", &_flols.sourceLight, own);
    t.Tie("controls/flols/distance-m", &_flols.distanceM, own);
    t.Tie("controls/flols/angle-degs", &_flols.angleDeg, own);
    t.Tie("controls/turn-to-launch-hdg", &_turnToLaunch, own);
    t.Tie("controls/in-to-wind", &_turnToLaunch, own);
    t.Tie("controls/base-course-deg", &_baseCourse, own);
    t.Tie("controls/base-speed-kts", &_baseSpeed, own);
    t.Tie("controls/start-pos-lat-deg", static_cast<AVAIBase*>(this), &AVAIBase::getLatitude, noDoubleSetter, own);
    t.Tie("controls/start-pos-long-deg", static_cast<AVAIBase*>(this), &AVAIBase::getLongitude, noDoubleSetter, own);
    t.Tie("controls/mp-control", &_mpControl, own);
    t.Tie("controls/ai-control", &_aiControl, own);
    t.Tie("environment/surface-wind-speed-true-kts", &_windSpeed, own);
    t.Tie("environment/surface-wind-from-true-degs", &_windFrom, own);
    t.Tie("environment/rel-wind-from-degs", &_relWind.fromDeg, own);
    t.Tie("environment/rel-wind-from-carrier-hdg-degs", &_relWind.fromCarrierHeadingDeg, own);
    t.Tie("environment/rel-wind-speed-kts", &_relWind.speedKt, own);
    t.Tie("environment/in-to-wind", &_relWind.inToWind, own);
    t.Tie("controls/elevators", &_elevatorsUp, own);
    t.Tie("surface-positions/elevators-pos-norm", &_elevators.position, own);
    t.Tie("controls/constants/elevators/trans-time-s", &_elevators.transitionTimeS, own);
    t.Tie("controls/constants/elevators/time-constant", &_elevators.timeConstant, own);
    t.Tie("controls/jbd", &_jbdUp, own);
    t.Tie("surface-positions/jbd-pos-norm", &_jbd.position, own);
    t.Tie("controls/constants/jbd/trans-time-s", &_jbd.transitionTimeS, own);
    t.Tie("controls/constants/jbd/time-constant", &_jbd.timeConstant, own);
    t.Tie("controls/turn-to-recovery-hdg", &_turnToRecovery, own);
    t.Tie("controls/turn-to-base-course", &_turnToBase, own);

    _props->setBoolValue("controls/flols/cut-lights", false);
    _props->setBoolValue("controls/flols/wave-off-lights", false);
    _props->setBoolValue("controls/flols/cond-datum-lights", true);
    _props->setBoolValue("controls/crew", false);
    _props->setStringValue("navaids/tacan/channel-ID", _tacanChannel);
    _props->setStringValue("sign", _pennant);
    _props->setBoolValue("controls/lighting/deck-lights", false);
    _props->setDoubleValue("controls/lighting/flood-lights-red-norm", 0);
    for (const ParkPosition& spot : _parkPositions)
        if (!spot.name.empty())
            _props->addChild("parking-pos", 0, true)->setStringValue("name", spot.name);
}

void AVAICarrier::update(double dt)
{
    AVAIShip::update(dt);
    // Steering comes before the wind is read below, so launch and recovery turns work with the
    // wind and relative wind of the previous update. Moving it changes which frame's values they
    // see.
    steer();

    _windFrom = _windFromNode ? _windFromNode->getDoubleValue() : 0;
    _windSpeed = _windSpeedNode ? _windSpeedNode->getDoubleValue() : 0;
    _relWind = avCarrierRelativeWind(_hdg, _speed, _windFrom, _windSpeed);

    _elevators.step(dt, _elevatorsUp);
    // The flag is derived afresh from the launch bar in each update, so a value written to
    // controls/jbd lasts only until then. Without the launch bar node it is false.
    _jbdUp = _launchbar && std::string(_launchbar->getStringValue()) == "Engaged";
    // The deflectors' step sum is clamped like the lifts': they come down as soon as the
    // launch bar lets go.
    _jbd.step(dt, _jbdUp);
    updateFlols();
}

// Four zero limits mean that no box was given, and the ship is then never outside. If just some
// are zero, the zero sides lie on the centre itself.
bool AVAICarrier::outsideBox() const
{
    if (_maxLat == 0 && _minLat == 0 && _maxLong == 0 && _minLong == 0) {
        KS_LOG(KS_AI, KS_DEBUG, "AICarrier: No Operating Box defined");
        return false;
    }
    // The max limit points away from zero and the min limit towards it, which is why the signs
    // swap for a negative centre. With max 0.5 and min 0.2, a centre of 49 allows 48.8 to 49.5,
    // and a centre of -123 allows -123.5 to -122.8. Reaching a limit already counts as outside.
    auto outside = [](double c, double p, double maxOff, double minOff) {
        return c >= 0 ? (p >= c + maxOff || p <= c - minOff) : (p <= c - maxOff || p >= c + minOff);
    };
    return outside(_boxCentre.getLatitudeDeg(), getLatitude(), _maxLat, _minLat)
           || outside(_boxCentre.getLongitudeDeg(), getLongitude(), _maxLong, _minLong);
}

// The first case that applies wins: outside control, launch turn, recovery turn, return to the
// box, base course. The box is not tested during a launch or recovery turn, but a return under way
// resumes afterwards because _returning keeps its value.
void AVAICarrier::steer()
{
    if (_mpControl || !_aiControl) {
        steerTo(_tgtHeading);
        setTargetSpeed(_tgtSpeed);
        return;
    }
    if (_turnToLaunch) {
        const AVCarrierCommand c = avCarrierLaunchTurn(_baseCourse, _windFrom, _windSpeed);
        // The heading is also stored as the target, so the ship holds it if AI control is switched
        // off during the turn.
        _tgtHeading = c.headingDeg;
        steerTo(c.headingDeg);
        setTargetSpeed(c.speedKt);
        return;
    }
    if (_turnToRecovery) {
        const AVCarrierCommand c =
            avCarrierRecoveryTurn(_baseCourse, _hdg, _windFrom, _windSpeed, _relWind.fromCarrierHeadingDeg);
        _tgtHeading = c.headingDeg;
        steerTo(c.headingDeg);
        setTargetSpeed(c.speedKt);
        return;
    }
    // Once the limit is crossed, the flag keeps the ship heading for the centre after it is back
    // inside; otherwise it would turn round at the edge again and again.
    if (_returning || outsideBox()) {
        double course = 0, reverse = 0, distance = 0;
        if (KSGeodesy::inverse(_pos, _boxCentre, course, reverse, distance)) {
            steerTo(course);
            // The factor turns metres into nautical miles (1/1852). At 1852 m or more the return
            // goes on; at 1800 m, about 0.97, it ends and the base course takes over.
            _returning = distance * 0.0005399568034557235 >= 1;
        }
        setTargetSpeed(_baseSpeed);
        return;
    }
    steerTo(_baseCourse);
    setTargetSpeed(_baseSpeed);
}

void AVAICarrier::updateFlols()
{
    KSVec3<double> eye;
    // An eye function, if set, takes precedence over the viewer's position. With neither, the last
    // reading stays as it is.
    if (_eye)
        eye = _eye();
    else if (theGlobalState)
        eye = theGlobalState->getViewPositionCart();
    else
        return;
    // The vector from ship to eye is earth-centred and must be rotated into body axes before the
    // light's offset is taken off, since that offset is already in body axes.
    const KSVec3<double> body = bodyFrame(_pos, _hdg, _pitch, _roll).rotateBack(eye - getCartesianPos()) - _flolsOffset;
    _flols = avFlolsReading(body.x(), body.y(), body.z());
}

bool AVAICarrier::getParkPosition(const std::string& name, KSGeod& pos, double& headingDeg,
                                  KSVec3<double>& uvwFps) const
{
    for (const ParkPosition& spot : _parkPositions) {
        // An empty name matches the first spot in the list; otherwise the name must match exactly.
        // If nothing matches, the outputs are left untouched.
        if (!name.empty() && spot.name != name)
            continue;
        pos = KSGeodesy::cartToGeod(getCartesianPosAt(spot.offset));
        headingDeg = _hdg + spot.headingOffsetDeg;
        // An aircraft placed on the deck has to start with the ship's own speed. At 10 kt and no
        // heading offset this gives about (16.9, 0, 0) ft/s.
        const double v = _speed * kKtToFps;
        uvwFps = KSVec3<double>(v * std::cos(spot.headingOffsetDeg * kDeg), v * std::sin(spot.headingOffsetDeg * kDeg), 0);
        return true;
    }
    return false;
}

bool AVAICarrier::getFlolsPositionHeading(KSGeod& pos, double& headingDeg) const
{
    pos = KSGeodesy::cartToGeod(getCartesianPosAt(_flolsOffset));
    headingDeg = _hdg + _flolsHeadingOffset;
    return true;
}

KSSharedPtr<AVAICarrier> AVAICarrier::findCarrierByNameOrPennant(const std::string& text)
{
    auto* manager = theGlobalState ? dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model")) : nullptr;
    if (!manager)
        return {};
    // A pennant match returns at once, while a name match is only remembered until the whole list
    // has been seen. A later carrier with pennant CV-1 thus beats an earlier one named CV-1. Among
    // equal names the first is kept.
    KSSharedPtr<AVAICarrier> byName;
    for (const KSSharedPtr<AVAIBase>& object : manager->get_ai_list()) {
        if (!object->isa(otCarrier) || object->isMarkedForRemoval())
            continue;
        // The cast is unchecked and relies on the isa test above.
        auto* carrier = static_cast<AVAICarrier*>(object.get());
        if (carrier->_pennant == text)
            return carrier;
        if (!byName && carrier->getName() == text)
            byName = carrier;
    }
    return byName;
}

void AVAICarrier::extractCarriersFromScenario(const KSPropertyNode* element, KSPropertyNode* record)
{
    for (const KSPropertyNode_ptr& entry : element->getChildren("entry")) {
        if (entry->getStringValue("type", "") != std::string("carrier"))
            continue;
        const std::string name = entry->getStringValue("name", "");
        const std::string pennant = entry->getStringValue("pennant-number", "");
        // A carrier with neither name nor pennant could not be asked for, so it gets no record.
        if (name.empty() && pennant.empty())
            continue;
        KSPropertyNode* carrier = record->addChild("carrier", 0, true);
        carrier->setDoubleValue("longitude", entry->getDoubleValue("longitude", 0));
        carrier->setDoubleValue("latitude", entry->getDoubleValue("latitude", 0));
        carrier->setStringValue("description", entry->getStringValue("description", ""));
        if (!name.empty())
            carrier->addChild("name", 0, true)->setStringValue(name);
        if (!pennant.empty()) {
            // The pennant is added as a further name, so findScenarioCarrier needs to search only
            // the name children. An entry named Carrier 0 with pennant CV-0 yields name[0]=Carrier
            // 0 and name[1]=CV-0.
            carrier->addChild("name", 0, true)->setStringValue(pennant);
            carrier->setStringValue("pennant-number", pennant);
        }
        for (const KSPropertyNode_ptr& spot : entry->getChildren("parking-pos"))
            carrier->addChild("parking-pos", 0, true)->setStringValue(spot->getStringValue("name", ""));
    }
}

bool AVAICarrier::findScenarioCarrier(const std::string& text, KSGeod& pos)
{
    // Registration fills the list searched below, so it has to come first. The position is then
    // reset, which means a failed search hands back a default one and not the caller's old value.
    AVAIManager::registerScenarios();
    pos = KSGeod();
    KSPropertyNode* root = globalRoot();
    KSPropertyNode* list = root ? root->getNode("/sim/ai/scenarios") : nullptr;
    if (!list)
        return false;
    for (const KSPropertyNode_ptr& scenario : list->getChildren("scenario"))
        for (const KSPropertyNode_ptr& carrier : scenario->getChildren("carrier"))
            for (const KSPropertyNode_ptr& name : carrier->getChildren("name")) {
                if (name->getStringValue() != text)
                    continue;
                // A match also adds the scenario's id to the start-up list, so that the carrier
                // will really be there. The first match in registration order wins, with names and
                // pennants ranking equally here.
                root->getNode("/sim/ai", true)->addChild("scenario", 0, true)->setStringValue(
                    scenario->getStringValue("id", ""));
                pos = KSGeod::fromDegM(carrier->getDoubleValue("longitude", 0), carrier->getDoubleValue("latitude", 0), 0);
                return true;
            }
    return false;
}
