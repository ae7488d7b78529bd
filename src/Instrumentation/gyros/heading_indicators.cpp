/*
 * Steps three heading gyros once per frame: each reads its supply and the aircraft heading from
 * the property tree, advances its rotor, lags a remembered heading towards the input and publishes
 * a card reading with its bug error. The nodes are fetched in init, which ends by calling reinit,
 * so update may run only after init. Each update checks its inputs before it touches any state.
 * The remembered heading is shifted by whole turns to stay near the input, and its sum with the
 * offset is brought back to a compass range before it is published.
 */
#include "src/Instrumentation/gyros/heading_indicators.hpp"

#include "src/Instrumentation/airdata/airdata_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>

namespace {

constexpr double kDriftDegPerSec = 1.0 / 240;  // 15° an hour

/// Into [a, b) by whole periods, as many as it takes.
double loopWrap(double x, double a, double b)
{
    const double period = b - a;
    // The number of passes grows with the distance from the range, and an infinite x would never
    // leave the loop, so callers pass values already checked as finite.
    while (x >= b)
        x -= period;
    while (x < a)
        x += period;
    return x;
}

/// Into [−180, 180) in one step.
double floorWrap180(double x)
{
    const double r = x - std::floor((x + 180) / 360) * 360;
    // Rounding can land exactly on 180 when x is a hair below −180, and this folds it to −180; NaN
    // fails both comparisons and gives −180 too. An ordinary 190 becomes −170.
    return r >= -180 && r < 180 ? r : -180;
}

/// Into [0, 360) in one step.
double floorWrap360(double x)
{
    const double r = x - std::floor(x / 360) * 360;
    // A tiny negative x such as −1e-20 has floor −1 and rounds up to exactly 360, which must read
    // as 0.
    return r >= 0 && r < 360 ? r : 0;
}

/// One addition or subtraction of 360 at most, towards −180 … 180.
double singleWrap180(double x)
{
    // One step is enough for the difference of two headings in 0 … 360: 10 − 350 = −340 becomes
    // 20. Both −180 and 180 are left as they are.
    if (x < -180)
        x += 360;
    if (x > 180)
        x -= 360;
    return x;
}

/// The text of the element's "name" and the value of "number"; any other child is reported.
void walkElectricConfig(const KSPropertyNode* config, std::string& name, int& number, const char* what)
{
    // Without an element the name and number keep the defaults set in the class.
    if (!config)
        return;
    for (int i = 0; i < config->nChildren(); ++i) {
        const KSPropertyNode* child = config->getChild(i);
        const std::string cname = child->getNameString();
        if (cname == "name") {
            name = child->getStringValue();
        } else if (cname == "number") {
            number = child->getIntValue();
        } else {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "Error in " << what << " heading-indicator config logic");
            // This is the name read so far, so a stray child placed before "name" is logged under
            // the default name.
            if (!name.empty())
                KS_LOG(KS_INSTRUMENTS, KS_WARN, "Section = " << name);
        }
    }
}

/// "offset-deg" under the node: looked up, and made as minus the magnetic variation when absent.
KSPropertyNode* offsetNode(KSPropertyNode* node)
{
    KSPropertyNode* offset = node->getChild("offset-deg");
    if (!offset) {
        offset = node->getChild("offset-deg", 0, true);
        // Runs only when the node is first made, so a preset or already drifted offset survives
        // another init. With a variation of 10 the offset starts at −10 and a heading of 100
        // settles at 90.
        offset->setDoubleValue(-avGetDouble("/environment/magnetic-variation-deg", 0.0));
    }
    return offset;
}

} // namespace

// ---- The vacuum directional gyro ---------------------------------------------------------------

HeadingIndicator::HeadingIndicator(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "heading-indicator")), _number(avgyro::configNumber(config)),
      _suctionPath(config ? config->getStringValue("suction", "/systems/vacuum/suction-inhg") : "/systems/vacuum/suction-inhg")
{
    _check.setOwner("heading indicator " + _name);
}

void HeadingIndicator::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    _offset = offsetNode(node);
    _indicated = node->getChild("indicated-heading-deg", 0, true);
    _bug = node->getChild("heading-bug-deg", 0, true);
    _bugError = node->getChild("heading-bug-error-deg", 0, true);
    _heading = avGetNode("/orientation/heading-deg", true);
    _suction = avairdata::inputNode(_suctionPath, "/systems/vacuum/suction-inhg");
    // Comes last because it reads the heading and offset nodes fetched above.
    reinit();
}

void HeadingIndicator::reinit()
{
    if (_heading)
        _lastHeading = _heading->getDoubleValue() + _offset->getDoubleValue();
    // An infinite start value would keep the 360° loops in update from ending.
    if (!std::isfinite(_lastHeading))
        _lastHeading = 0;
    _gyro.reset();
}

void HeadingIndicator::bind() { _ties.tie(_name, _number, _gyro); }

void HeadingIndicator::unbind() { _ties.untie(); }

void HeadingIndicator::update(double dt)
{
    const double suction = _suction->getDoubleValue();
    double offset = _offset->getDoubleValue();
    const double heading = _heading->getDoubleValue();
    const double bug = _bug->getDoubleValue();
    // Sits ahead of every state change, so a refused frame leaves the rotor, the offset and the
    // card as they were.
    if (!_check.all({{dt, "time step"}, {suction, "suction"}, {offset, "offset"}, {heading, "heading"}, {bug, "heading bug"}}))
        return;

    // A suction of 5 is full drive; 2.5 gives 0.5.
    _gyro.setPower(suction / 5.0);
    _gyro.update(dt);
    const double spin = _gyro.spin();

    // The drift does not depend on spin, so the card creeps even with a stopped rotor. The range
    // is two turns wide, so a wrap shifts the offset by 720° and leaves the reading unchanged.
    offset = loopWrap(offset - dt * kDriftDegPerSec, -360, 360);
    _offset->setDoubleValue(offset);

    // The sixth power makes the card sluggish soon after the rotor slows: 100 per second at full
    // spin, about 1.56 at half spin, and 0 at rest, where the lag holds its value.
    const double responsiveness = std::pow(spin, 6) * 100;
    // Moves the lagged heading to within half a turn of the input so that the lag takes the short
    // way round: from 359 to 1 it restarts at −1 and climbs 2° instead of falling 358°.
    while (heading - _lastHeading > 180)
        _lastHeading += 360;
    while (heading - _lastHeading < -180)
        _lastHeading -= 360;
    _lastHeading = avGetLowPass(_lastHeading, heading, responsiveness * dt);

    const double indicated = loopWrap(_lastHeading + offset, 0, 360);
    _indicated->setDoubleValue(indicated);
    _bugError->setDoubleValue(loopWrap(bug - indicated, -180, 180));
}

// ---- The electric directional gyro ---------------------------------------------------------------

HeadingIndicatorDG::HeadingIndicatorDG(const KSPropertyNode* config)
{
    walkElectricConfig(config, _name, _number, "DG");
    _check.setOwner("heading indicator " + _name);
}

void HeadingIndicatorDG::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    _offset = node->getChild("offset-deg", 0, true);
    _indicated = node->getChild("indicated-heading-deg", 0, true);
    _error = node->getChild("error-deg", 0, true);
    _navError = node->getChild("nav1-course-error-deg", 0, true);
    _align = node->getChild("align-deg", 0, true);
    _bugError = node->getChild("heading-bug-error-deg", 0, true);
    node->getChild("serviceable", 0, true);
    _heading = avGetNode("/orientation/heading-deg", true);
    _yawRate = avGetNode("/orientation/yaw-rate-degps", true);
    _g = avGetNode("/accelerations/pilot-g", true);
    _volts = avGetNode("/systems/electrical/outputs/DG", true);
    reinit();
}

void HeadingIndicatorDG::reinit()
{
    // Stands for all the nodes, which init fills together. Unlike the other two indicators, this
    // one discards its offset here, so the card starts on the aircraft heading.
    if (_offset) {
        _align->setDoubleValue(0.0);
        _error->setDoubleValue(0.0);
        _offset->setDoubleValue(0.0);
        _lastHeading = _heading->getDoubleValue();
        if (!std::isfinite(_lastHeading))
            _lastHeading = 0;
        _lastIndicated = _lastHeading;
    }
    _gyro.reset();
}

void HeadingIndicatorDG::bind() { _ties.tie(_name, _number, _gyro); }

void HeadingIndicatorDG::unbind() { _ties.untie(); }

void HeadingIndicatorDG::update(double dt)
{
    const double volts = _volts->getDoubleValue();
    const double heading = _heading->getDoubleValue();
    double offset = _offset->getDoubleValue();
    double error = _error->getDoubleValue();
    const double yawRate = _yawRate->getDoubleValue();
    const double g = _g->getDoubleValue();
    const double align = _align->getDoubleValue();
    // Offset, error and alignment live in the property tree, where other code can write them, so
    // they are checked like the sensor inputs.
    if (!_check.all({{dt, "time step"}, {volts, "supply volts"}, {heading, "heading"}, {offset, "offset"}, {error, "error"},
                     {yawRate, "yaw rate"}, {g, "load factor"}, {align, "alignment"}}))
        return;

    // Volts go in undivided, so 28 V spins the rotor up in about a seventh of a second.
    _gyro.setPower(volts);
    _gyro.update(dt);
    const double spin = _gyro.spin();
    const double factor = std::pow(spin, 6);

    offset -= dt * kDriftDegPerSec * factor;
    // Takes the slow rotor's share of this frame's turn back out of the offset. At spin 0 a turn
    // from 0 to 10 adds −10 and the card stands still; at 0.8 about 74% is cancelled. Wrapping the
    // change makes 359 to 1 count as 2°.
    if (spin < 0.9)
        offset += (1 - factor) * floorWrap180(_lastHeading - heading);
    // Must follow the slow-rotor step, which needs the previous frame's heading.
    _lastHeading = heading;
    offset = floorWrap180(offset);
    _offset->setDoubleValue(offset);

    if (std::fabs(yawRate) > 5)
        error -= yawRate * 0.033 * dt * factor;
    if (g > 1.5 || g < -0.5)
        error += g * 0.033 * dt * factor;
    _error->setDoubleValue(error);

    while (heading - _lastIndicated > 180)
        _lastIndicated += 360;
    while (heading - _lastIndicated < -180)
        _lastIndicated -= 360;
    // This lag ignores spin; the offset above is what holds the card when the rotor is slow.
    _lastIndicated = avGetLowPass(_lastIndicated, heading, dt * 100);

    const double indicated = floorWrap360(offset + align + error + _lastIndicated);
    _indicated->setDoubleValue(indicated);

    // While the node does not exist the published error keeps its last value.
    if (_bug.find())
        _bugError->setDoubleValue(singleWrap180(_bug.find()->getDoubleValue() - indicated));
    if (_selectedRadial.find())
        _navError->setDoubleValue(singleWrap180(_selectedRadial.find()->getDoubleValue() - indicated));
}

// ---- The flux gate -------------------------------------------------------------------------------

HeadingIndicatorFG::HeadingIndicatorFG(const KSPropertyNode* config)
{
    walkElectricConfig(config, _name, _number, "flux-gate");
    _check.setOwner("heading indicator " + _name);
}

void HeadingIndicatorFG::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    _offset = offsetNode(node);
    _indicated = node->getChild("indicated-heading-deg", 0, true);
    _bugError = node->getChild("heading-bug-error-deg", 0, true);
    _navError = node->getChild("nav1-course-error-deg", 0, true);
    _offFlag = node->getChild("off-flag", 0, true);
    node->getChild("serviceable", 0, true);
    _heading = avGetNode("/orientation/heading-deg", true);
    _volts = avGetNode("/systems/electrical/outputs/DG", true);
    reinit();
}

void HeadingIndicatorFG::reinit()
{
    if (_heading)
        _lastHeading = _heading->getDoubleValue() + _offset->getDoubleValue();
    if (!std::isfinite(_lastHeading))
        _lastHeading = 0;
    _gyro.reset();
}

void HeadingIndicatorFG::bind() { _ties.tie(_name, _number, _gyro); }

void HeadingIndicatorFG::unbind() { _ties.untie(); }

void HeadingIndicatorFG::update(double dt)
{
    const double volts = _volts->getDoubleValue();
    const double heading = _heading->getDoubleValue();
    const double offset = _offset->getDoubleValue();
    if (!_check.all({{dt, "time step"}, {volts, "supply volts"}, {heading, "heading"}, {offset, "offset"}}))
        return;

    _gyro.setPower(volts);
    _gyro.update(dt);
    const double spin = _gyro.spin();
    // Lost supply raises the flag at once, even with the rotor still turning fast; the spin test
    // covers the run-up. Returning here freezes the card, both errors and the lagged heading.
    if (!(volts > 0) || spin < 0.25) {
        _offFlag->setBoolValue(true);
        return;
    }
    _offFlag->setBoolValue(false);

    const double responsiveness = std::pow(spin, 6) * 100;
    // A single turn is enough because the lagged heading stays near the input: with 350 held and
    // 10 read, it becomes −10.
    if (heading - _lastHeading > 180)
        _lastHeading += 360;
    if (heading - _lastHeading < -180)
        _lastHeading -= 360;
    _lastHeading = avGetLowPass(_lastHeading, heading, responsiveness * dt);

    double indicated = _lastHeading + offset;
    if (indicated < 0)
        indicated += 360;
    // Exactly 360 is left as 360, unlike the other two cards, which show 0.
    if (indicated > 360)
        indicated -= 360;
    _indicated->setDoubleValue(indicated);

    if (_bug.find())
        _bugError->setDoubleValue(singleWrap180(_bug.find()->getDoubleValue() - indicated));
    // Created by the first powered update, not by init, so an indicator that never gets power does
    // not add this node.
    if (!_selectedRadial)
        _selectedRadial = avGetNode("/instrumentation/nav/radials/selected-deg", true);
    _navError->setDoubleValue(singleWrap180(_selectedRadial->getDoubleValue() - indicated));
}
