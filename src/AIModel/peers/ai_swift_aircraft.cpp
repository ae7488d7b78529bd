/*
 * An AI object moved by positions handed in from outside, which also answers ground elevation
 * queries for its client. Each new position sets the state, refreshes the target values in the
 * property subtree and places the model. The subtree part works only after bind() has collected
 * the target nodes, while positions may come in earlier.
 */
#include "src/AIModel/peers/ai_swift_aircraft.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include <iterator>
#include <limits>

namespace {
// The targets the subtree shows, in the order write() fills them.
const char* const kTargets[] = {"controls/target-pitch-deg", "controls/target-roll-deg", "controls/target-heading-deg",
                                "controls/target-speed-kt"};
} // namespace

AVAISwiftAircraft::AVAISwiftAircraft(const std::string& callsign, const std::string& modelString)
    : AVAIBase(otStatic, false)
{
    const size_t at = modelString.find("/Aircraft/");
    _modelPath = at == std::string::npos ? "INVALID_PATH" : modelString.substr(at);
    setCallsign(callsign);
    setName(callsign);
}

void AVAISwiftAircraft::updatePosition(const KSGeod& position, double pitchDeg, double rollDeg, double headingDeg,
                                       double speedKt, bool positionValid)
{
    setGeodPos(position);
    setPitch(pitchDeg);
    setRoll(rollDeg);
    setHeading(headingDeg);
    setSpeed(speedKt);
    // Ground queries depend on this flag, so a position marked invalid turns them off again until
    // a valid one follows.
    _positionValid = positionValid;
    write();
    placeModel();
}

double AVAISwiftAircraft::getGroundElevation(const KSGeod& position) const
{
    if (!_positionValid)
        return std::numeric_limits<double>::quiet_NaN();
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    if (!scenery)
        return 0.0;
    double elevation = 0;
    // Only the longitude and latitude asked for count: the probe starts at 9144 m, whatever the
    // height of the position passed in.
    const KSGeod probe = KSGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), 9144.0);
    // NaN tells the caller that no ground was found, which an elevation of 0 could not.
    if (!scenery->get_elevation_m(probe, elevation, nullptr))
        return std::numeric_limits<double>::quiet_NaN();
    return elevation;
}

void AVAISwiftAircraft::bind()
{
    AVAIBase::bind();
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    node->setStringValue("sim/model/path", _modelPath);
    // Binding again must not append a second set, because write() demands exactly one node for
    // each target.
    _targets.clear();
    for (const char* path : kTargets)
        _targets.emplace_back(node->getNode(path, true));
    write();
}

void AVAISwiftAircraft::write()
{
    // Before bind() the list is empty, so an early updatePosition() skips the subtree.
    if (_targets.size() != std::size(kTargets))
        return;
    // Same order as kTargets; the two are matched by index alone.
    const double values[] = {_tgtPitch, _tgtRoll, _tgtHeading, _tgtSpeed};
    for (size_t i = 0; i < _targets.size(); ++i)
        _targets[i]->setDoubleValue(values[i]);
}
