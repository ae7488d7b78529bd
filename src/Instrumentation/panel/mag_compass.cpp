/*
 * Simulates a compass card that swings towards a heading disturbed by attitude, acceleration and
 * magnetic dip. The constructor reads the deviation as a table or as a path, init() turns the path
 * into a node and fetches the inputs, and update() computes the target heading and moves the card.
 * The card's heading lives in its output property, which is read back each frame as the starting
 * point, while its rate of swing is kept in the object. init() has to run before the first update.
 */
#include "src/Instrumentation/panel/mag_compass.hpp"

#include "src/Instrumentation/airdata/airdata_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kTiltPerFps2 = 0.03125 * 0.07;  // 0.07 rad per g of 32 ft/s²

/// A number the node holds as a number or as text that reads wholly as one.
bool readNumber(const KSPropertyNode* node, double& out)
{
    // A missing child counts as no number, so an entry lacking "ind" or "dep" is rejected like a
    // malformed one.
    if (!node)
        return false;
    const std::string text = node->getStringValue();
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The parse has to end at the end of the text, so "12" passes while "12 deg" and an empty text
    // fail; the finite test turns away "inf" and "nan", which strtod accepts.
    return !text.empty() && end && *end == '\0' && std::isfinite(out);
}

} // namespace

MagCompass::MagCompass(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "magnetic-compass")), _number(avgyro::configNumber(config)),
      _preset(avairdata::serviceablePreset(config))
{
    _check.setOwner("magnetic compass " + _name);
    const KSPropertyNode* deviation = config ? config->getChild("deviation") : nullptr;
    if (!deviation)
        return;
    // A table takes precedence: the deviation's own text is read as a path when there is no
    // "table" child, so at most one of the two sources is set up.
    if (const KSPropertyNode* table = deviation->getChild("table")) {
        _deviationTable = new KSInterpTable;
        int rejected = 0;
        for (const KSPropertyNode_ptr& entry : table->getChildren("entry")) {
            double ind = 0, dep = 0;
            if (readNumber(entry->getChild("ind"), ind) && readNumber(entry->getChild("dep"), dep))
                _deviationTable->addEntry(ind, dep);
            else
                ++rejected;
        }
        if (rejected)
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "magnetic compass " << _name << ": " << rejected
                                              << " deviation entries without a numeric \"ind\" and \"dep\" are left out");
    } else {
        _deviationPath = deviation->getStringValue();
    }
}

void MagCompass::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _pitchOffset = node->getChild("pitch-offset-deg", 0, true);
    _indicated = node->getChild("indicated-heading-deg", 0, true);
    _roll = avGetNode("/orientation/roll-deg", true);
    _pitch = avGetNode("/orientation/pitch-deg", true);
    _heading = avGetNode("/orientation/heading-magnetic-deg", true);
    _dip = avGetNode("/environment/magnetic-dip-deg", true);
    _xAccel = avGetNode("/accelerations/pilot/x-accel-fps_sec", true);
    _yAccel = avGetNode("/accelerations/pilot/y-accel-fps_sec", true);
    avGetNode("/orientation/side-slip-deg", true);
    avGetNode("/accelerations/pilot/z-accel-fps_sec", true);
    // The path is looked up once, and a repeated init() keeps the node it found. If the lookup
    // throws, the node stays null and update() leaves the heading uncorrected.
    if (!_deviationPath.empty() && !_deviationNode) {
        try {
            _deviationNode = avGetNode(_deviationPath, true);
        } catch (const std::string& error) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "magnetic compass " << _name << ": deviation '" << _deviationPath
                                              << "' is not a property path (" << error << "); no deviation is applied");
        }
    }
    reinit();
}

void MagCompass::reinit() { _rate = 0; }

void MagCompass::update(double dt)
{
    // Returning before any write freezes the card where it is. The rate is kept too, so an
    // interrupted swing carries on when service returns.
    if (!_serviceable->getBoolValue())
        return;
    const double rollDeg = _roll->getDoubleValue();
    const double pitchDeg = _pitch->getDoubleValue();
    const double offsetDeg = _pitchOffset->getDoubleValue();
    const double headingDeg = _heading->getDoubleValue();
    const double dipDeg = _dip->getDoubleValue();
    const double ax = _xAccel->getDoubleValue();
    const double ay = _yAccel->getDoubleValue();
    const double indicatedNow = _indicated->getDoubleValue();
    const double deviationValue = _deviationNode ? _deviationNode->getDoubleValue() : 0.0;
    // The check covers the card heading as well as the inputs, because that value feeds the next
    // frame: a NaN written once would be read back and never leave. Nothing has been changed yet,
    // so a refused frame leaves card and rate as they were.
    if (!_check.all({{dt, "time step"}, {rollDeg, "roll"}, {pitchDeg, "pitch"}, {offsetDeg, "pitch offset"},
                     {headingDeg, "magnetic heading"}, {dipDeg, "magnetic dip"}, {ax, "longitudinal acceleration"},
                     {ay, "lateral acceleration"}, {indicatedNow, "card heading"}, {deviationValue, "deviation"}}))
        return;

    // Acceleration acts as extra tilt of the card: 32 ft/s² sideways takes 0.07 rad, about 4
    // degrees, off the roll.
    const double phi = rollDeg * kDegToRad - ay * kTiltPerFps2;
    const double theta = pitchDeg * kDegToRad + offsetDeg * kDegToRad - ax * kTiltPerFps2;
    const double psi = headingDeg * kDegToRad;
    const double mu = dipDeg * kDegToRad;

    const double sinPsi = std::sin(psi), cosPsi = std::cos(psi);
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const double sinTheta = std::sin(theta), cosTheta = std::cos(theta);
    const double sinMu = std::sin(mu), cosMu = std::cos(mu);
    // With no tilt, y and x reduce to the sine and cosine of the heading times cos(dip), and atan2
    // gives the heading back. Heading north with 60 degrees of dip and 20 of roll, y is -0.296 and
    // x is 0.5, so the card is drawn about 31 degrees to the west.
    const double y = sinPsi * cosPhi * cosMu - cosTheta * sinPhi * sinMu - sinTheta * sinPhi * cosMu * cosPsi;
    const double x = cosPsi * cosTheta * cosMu - sinMu * sinTheta;
    double heading = std::atan2(y, x) * kRadToDeg;

    if (_deviationNode) {
        heading -= deviationValue;
    } else if (_deviationTable) {
        // atan2 gives -180 to 180, while the table is looked up by a compass heading from 0 up to
        // 360: -30 becomes 330.
        double wrapped = heading - std::floor(heading / 360) * 360;
        // A tiny negative heading can round to exactly 360 when the turn is added; it is looked up
        // as 0.
        if (!(wrapped >= 0 && wrapped < 360))
            wrapped = 0;
        heading -= _deviationTable->interpolate(wrapped);
    }

    double indicated = indicatedNow;
    // The target is moved by whole turns until it lies within 180 degrees of the card, so that the
    // card takes the short way: at 350 with a target of 10, the target becomes 370 and the card
    // moves up by 20.
    while (heading - indicated > 180)
        heading -= 360;
    while (heading - indicated < -180)
        heading += 360;
    // The rate is drawn towards the remaining difference, 20 degrees off aiming at 20 degrees per
    // second. Because it lags, the card still moves when it reaches the target and swings past it.
    _rate = avGetLowPass(_rate, heading - indicated, dt / 5);
    indicated += _rate * dt;
    while (indicated >= 360)
        indicated -= 360;
    while (indicated < 0)
        indicated += 360;
    _indicated->setDoubleValue(indicated);
}
