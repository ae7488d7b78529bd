#include "src/FDM/Zelsim/surface.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/property_root.hpp"

#include <algorithm>
#include <cmath>

namespace zelsim {

namespace {
int s_nextId = 0;
constexpr float kRadToDeg = 57.295776f;
// Compressibility correction between Mach 0.8 and 1.2: constant, first, second and third power.
constexpr float kMachPoly[4] = {-1.7671f, 0.4495f, 10.3423f, -6.9237f};
} // namespace

void Surface::resetIDgen() { s_nextId = 0; }

Surface::Surface(const Version* version, const float pos[3], float c0)
    : _id(s_nextId++), _version(version), _c0(c0), _pos{pos[0], pos[1], pos[2]}
{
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
    _flapLift = lift;
    _flapDrag = drag;
}

void Surface::setSlatParams(float angle, float drag)
{
    _slatAlpha = angle;
    _slatDrag = drag;
}

void Surface::setSpoilerParams(float lift, float drag)
{
    _spoilerLift = lift;
    _spoilerDrag = drag;
}

void Surface::setFlapPos(float pos)
{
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

// The helpers of calcForce, inline beside it: they run for every surface in every force
// evaluation.

inline float Surface::stallFactor(const float v[3])
{
    if (v[0] == 0)
        return 1;
    _alpha = std::fabs(v[2] / v[0]);

    const int fwdBack = v[0] > 0 ? 1 : 0;
    const int i = 2 * fwdBack + (v[2] < 0 ? 1 : 0);
    float stallAlpha = _stalls[i];
    _stallAlpha = stallAlpha;
    if (stallAlpha == 0)
        return 1;
    if (i == 0) {
        if (_version->isVersion(Version::ZELSIM_VERSION_ORIGINAL))
            stallAlpha += _slatAlpha;
        else
            stallAlpha += _slatPos * _slatAlpha;
    }

    if (_alpha > stallAlpha + _widths[i])
        return 1;
    const float scale = _stallScale[fwdBack];
    if (_alpha <= stallAlpha)
        return scale;
    const float frac = (_alpha - stallAlpha) / _widths[i];
    const float h = (3 - 2 * frac) * frac * frac;
    return (1 - h) * scale + h;
}

inline float Surface::flapLift(float alpha) const
{
    const float flapLift = _flapPos * _cz * (_flapLift - 1) * _flapEffectiveness;
    if (_stalls[0] == 0)
        return 0;
    const float a = std::fabs(alpha);
    if (a < _stalls[0])
        return flapLift;
    if (a > _stalls[0] + _widths[0])
        return 0;
    const float frac = (a - _stalls[0]) / _widths[0];
    return (1 - (3 - 2 * frac) * frac * frac) * flapLift;
}

inline float Surface::controlDrag(float lift, float drag) const
{
    // Nothing deflected: every factor below is 1 and the control term 0, exactly.
    if (_flapPos == 0 && _spoilerPos == 0 && _slatPos == 0)
        return drag;
    float fp = _flapPos;
    if (fp < 0) {
        const float denom = _flapLift - 1;
        fp = denom != 0 ? std::max(0.0f, -fp - _cz0 / denom) : 0.0f;
    }
    float x = std::fabs((_flapLift - 1 - _cz0) * _stalls[0] * lift * fp);
    if (drag < 0)
        x = -x;
    return ((_flapDrag - 1) * fp + 1) * (x + drag) * ((_spoilerDrag - 1) * _spoilerPos + 1) *
           ((_slatDrag - 1) * _slatPos + 1);
}

// The wind is copied in and the results written out only at the end: a float stored through
// `out` or `torque` might otherwise be any member, so every member would be read again
// after each such store.
void Surface::calcForce(const float v[3], float rho, float mach, float out[3], float torque[3])
{
    const float wind[3] = {v[0], v[1], v[2]};
    const float vel = Math::mag3(wind);
    if (vel == 0 || (_cx == 0 && _cy == 0 && _cz == 0)) {
        Math::zero3(out);
        Math::zero3(torque);
        return;
    }

    float u[3], lwind[3];
    Math::mul3(1.0f / vel, wind, u);
    Math::vmul33(_orient, u, lwind);

    // Incidence and twist turn the relative wind about the span axis (small-angle form).
    const float incidence = _incidence + _twist;
    lwind[2] += incidence * lwind[0];

    const float stall = stallFactor(lwind);
    const float spoilerLift = (_spoilerLift - 1) * _spoilerPos + 1;
    const float stallLift = (spoilerLift * stall - 1) * _cz * lwind[2];
    const float flap = flapLift(lwind[2]);
    float lift = _cz * _cz0 + _cz * lwind[2] + stallLift + flap;

    float pg = 1, wave = 0;
    const float dragWind = lwind[0];
    if (_transonic == 1) {
        if (mach < 0.8f)
            pg = 1.0f / std::sqrt(1 - mach * mach);
        else if (mach < 1.2f)
            pg = kMachPoly[0] + mach * (kMachPoly[1] + mach * (kMachPoly[2] + mach * kMachPoly[3]));
        else
            pg = 2.0f / ((mach * mach - 1) * 3.14159265f);
        lift *= pg;
        if (mach > _criticalMach) {
            wave = 9.5f * std::pow(std::min(mach, 1.0f) - _criticalMach, 2.8f) + 0.00193f;
            lwind[0] += wave;
        }
    }

    // The pitching moment of camber, stall and flaps, about the span axis.
    const float m = (flap - (_cz0 * _cz + stallLift)) * _chord * 0.1667f;
    float moment[3];
    Math::mul3(m, _orient + 3, moment); // m along the span axis: Oᵀ·(0, m, 0)

    float f[3];
    f[0] = controlDrag(lift, _cx * lwind[0]);
    f[1] = _cy * lwind[1];
    const float induced = -_inducedDrag * lift * lwind[2];
    f[0] += dragWind * induced;
    f[1] += lwind[1] * induced;
    f[2] = lift + lwind[2] * induced;

    if (_version->isVersionOrNewer(Version::ZELSIM_VERSION_32))
        f[0] += f[2] * incidence;
    else
        f[2] -= f[0] * incidence;

    const float scale = 0.5f * rho * vel * vel * _c0;
    float force[3];
    Math::tmul33(_orient, f, force);
    Math::mul3(scale, force, force);
    Math::mul3(scale, moment, moment);

    Math::set3(force, _debug.f);
    _debug.pg = pg;
    _debug.wave = wave;
    _debug.fresh = true;
    Math::set3(force, out);
    Math::set3(moment, torque);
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
    _alphaN->setFloatValue(_alpha);
    _stallAlphaN->setFloatValue(_stallAlpha);
    _pgN->setFloatValue(_debug.pg);
    _waveN->setFloatValue(_debug.wave);
}

} // namespace zelsim
