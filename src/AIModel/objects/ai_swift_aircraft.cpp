/*
 * Turns the client's calls into the state of one AI model. The constructor fixes the callsign and
 * model path, bind() publishes the path and creates the target nodes, and each accepted position
 * is stored, written to those nodes and shown at once. The per-frame update only runs the base and
 * places the model again.
 */
#include "src/AIModel/objects/ai_swift_aircraft.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>

namespace {
// The targets the subtree shows, in the order write() fills them.
const char* const kTargets[] = {"controls/target-pitch-deg", "controls/target-roll-deg", "controls/target-heading-deg",
                                "controls/target-speed-kt"};
} // namespace

AVAISwiftAircraft::AVAISwiftAircraft(const std::string& callsign, const std::string& modelString)
    : AVAIBase(otStatic, false)
{
    _modelPath = modelPathOf(modelString);
    _searchOrder = PREFER_AI;
    setCallsign(callsign);
    setName(callsign);
}

std::string AVAISwiftAircraft::modelPathOf(const std::string& modelString)
{
    static const std::string kAircraft = "/Aircraft/";
    const size_t at = modelString.find(kAircraft);
    // The second test rejects text that ends right after the folder name, as in "x/Aircraft/".
    if (at == std::string::npos || at + kAircraft.size() >= modelString.size())
        return "INVALID_PATH";
    // "C:/sim/Aircraft/a/b.xml" becomes "/Aircraft/a/b.xml". The check below compares whole
    // components, so a name such as "a..b" passes.
    const std::string path = modelString.substr(at);
    // No component may climb out of the aircraft folders.
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..")
            return "INVALID_PATH";
    return path;
}

void AVAISwiftAircraft::update(double dt)
{
    AVAIBase::update(dt);
    placeModel();
}

void AVAISwiftAircraft::updatePosition(const KSGeod& position, double pitchDeg, double rollDeg, double headingDeg,
                                       double speedKt, bool positionValid)
{
    const double values[] = {position.getLongitudeRad(), position.getLatitudeRad(), position.getElevationM(), pitchDeg,
                             rollDeg, headingDeg, speedKt};
    // A position is taken whole or not at all: the values are tested before the first setter runs,
    // so one NaN leaves the previous position, attitude and validity in place. The warning appears
    // once per aircraft, however many bad positions follow.
    for (double v : values)
        if (!std::isfinite(v)) {
            if (!_badPositionLogged)
                KS_LOG(KS_AI, KS_WARN, "AISwiftAircraft: " << getCallsign() << " sent a position that is no number; it is ignored");
            _badPositionLogged = true;
            return;
        }
    setGeodPos(position);
    _tgtAltitude = _altitude;
    setPitch(pitchDeg);
    setRoll(rollDeg);
    setHeading(headingDeg);
    setSpeed(speedKt);
    _positionValid = positionValid;
    write();
    placeModel();
}

double AVAISwiftAircraft::getGroundElevation(const KSGeod& position) const
{
    double elevation = 0;
    // The probe starts at 9144 m (30000 ft) and ignores the elevation in the given position. NaN
    // compares unequal to everything, itself included, so callers must test the result with
    // std::isfinite.
    if (!_positionValid ||
        !queryGroundElevation(position.getLatitudeDeg(), position.getLongitudeDeg(), 9144.0, elevation))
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
    // Emptying the list first keeps a second bind() from doubling it, which would make write()
    // fail its size test.
    _targets.clear();
    for (const char* path : kTargets)
        _targets.emplace_back(node->getNode(path, true));
    write();
}

void AVAISwiftAircraft::write()
{
    // Before bind() the list is empty and positions may already arrive; they are kept in the
    // fields, and bind() ends with a write of its own.
    if (_targets.size() != std::size(kTargets))
        return;
    const double values[] = {_tgtPitch, _tgtRoll, _tgtHeading, _tgtSpeed};
    for (size_t i = 0; i < _targets.size(); ++i)
        _targets[i]->setDoubleValue(values[i]);
}
