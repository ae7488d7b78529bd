/*
 * Sets up a surface's coefficients and control positions and mirrors them, with the results of the
 * last force evaluation, into the property tree for inspection. Setters store the value that the
 * inline calcForce reads, and many also write it to the surface's node. calcForce itself only
 * fills a debug record, which publishDebug later copies out.
 */
#include "src/FDM/Zelsim/surface.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/property_root.hpp"

namespace zelsim {

namespace {
// Also the index of the property node, so after a reset new surfaces write to the same nodes as
// earlier ones.
int s_nextId = 0;
constexpr float kRadToDeg = 57.295776f;
} // namespace

void Surface::resetIDgen() { s_nextId = 0; }

Surface::Surface(const Version* version, const float pos[3], float c0)
    : _id(s_nextId++), _version(version), _c0(c0), _pos{pos[0], pos[1], pos[2]}
{
    // The property root must be set before a surface is built.
    _node = propertyRoot()->getNode("fdm/zelsim/debug/surfaces/surface", _id, true);
    auto child = [this](const char* name) { return KSPropertyNode_ptr(_node->getNode(name, true)); };
    _fxN = child("f-x");
    _fyN = child("f-y");
    _fzN = child("f-z");
    _fabsN = child("f-abs");
    _alphaN = child("alpha");
    _stallAlphaN = child("stall-alpha");
    _flapN = child("flap-pos");
    _slatN = child("slat-pos");
    _spoilerN = child("spoiler-pos");
    _incidenceN = child("incidence-deg");
    _twistN = child("twist-deg");
    _pgN = child("pg-correction");
    _waveN = child("wavedrag");
    _incidenceN->setFloatValue(0);
    _twistN->setFloatValue(0);
    _pgN->setFloatValue(1);
    _waveN->setFloatValue(1);
    _node->setFloatValue("pos-x", pos[0]);
    _node->setFloatValue("pos-y", pos[1]);
    _node->setFloatValue("pos-z", pos[2]);
    _node->setFloatValue("chord", 0);
    _node->setFloatValue("axis-x", 0);
    _node->setFloatValue("axis-y", 0);
    _node->setFloatValue("axis-z", 0);
}

Surface::~Surface() = default;

void Surface::setChord(float chord)
{
    // calcForce uses the chord only for the pitching moment; it does not scale the force.
    _chord = chord;
    _node->setFloatValue("chord", chord);
}

void Surface::setOrientation(const float o[9])
{
    for (int i = 0; i < 9; ++i)
        _orient[i] = o[i];
    _node->setFloatValue("axis-x", o[0]);
    _node->setFloatValue("axis-y", o[1]);
    _node->setFloatValue("axis-z", o[2]);
}

void Surface::setIncidence(float angle)
{
    // Negated because calcForce adds incidence times the chordwise wind to the normal wind. The
    // node keeps the caller's sign: 0.1 rad is stored as -0.1 and shown as about 5.73.
    _incidence = -angle;
    _incidenceN->setFloatValue(angle * kRadToDeg);
}

void Surface::setTwist(float angle)
{
    _twist = -angle;
    _twistN->setFloatValue(angle * kRadToDeg);
}

void Surface::setDragCoefficient(float cx)
{
    _cx = cx;
    _node->setFloatValue("cdrag", cx);
}

void Surface::setLiftCoefficient(float cz)
{
    _cz = cz;
    _node->setFloatValue("clift", cz);
}

void Surface::setFlapParams(float lift, float drag)
{
    // Factors at full deflection, where 1 means no effect, since calcForce works with the factor
    // minus 1.
    _flapLift = lift;
    _flapDrag = drag;
}

void Surface::setSlatParams(float angle, float drag)
{
    // The angle is added to the stall angle of regime 0 only.
    _slatAlpha = angle;
    _slatDrag = drag;
}

void Surface::setSpoilerParams(float lift, float drag)
{
    // Blended by position: a lift factor of 0.4 at half deflection gives 0.7.
    _spoilerLift = lift;
    _spoilerDrag = drag;
}

void Surface::setFlapPos(float pos)
{
    // An unchanged position costs no property write.
    if (pos != _flapPos) {
        _flapPos = pos;
        _flapN->setFloatValue(pos);
    }
}

void Surface::setSlatPos(float pos)
{
    if (pos != _slatPos) {
        _slatPos = pos;
        _slatN->setFloatValue(pos);
    }
}

void Surface::setSpoilerPos(float pos)
{
    if (pos != _spoilerPos) {
        _spoilerPos = pos;
        _spoilerN->setFloatValue(pos);
    }
}

void Surface::publishDebug()
{
    if (!_debug.fresh)
        return; // no evaluation since the last publication (a zero wind changes nothing)
    _debug.fresh = false;
    _fabsN->setFloatValue(Math::mag3(_debug.f));
    _fxN->setFloatValue(_debug.f[0]);
    _fyN->setFloatValue(_debug.f[1]);
    _fzN->setFloatValue(_debug.f[2]);
    // The ratio of normal to chordwise wind, not an angle: 1 across and 10 along give 0.1.
    _alphaN->setFloatValue(_alpha);
    _stallAlphaN->setFloatValue(_stallAlpha);
    _pgN->setFloatValue(_debug.pg);
    _waveN->setFloatValue(_debug.wave);
}

} // namespace zelsim
