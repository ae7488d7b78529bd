#pragma once
// One flat aerodynamic element: a piece of a wing, a fuselage segment, a gear leg's or a
// weight's drag. It has a position, an orientation (rows: chord axis, span axis, normal), a
// chord, drag and lift coefficients, stall behaviour in four flow regimes, and flap, slat and
// spoiler effects. calcForce takes the air velocity relative to the surface in aircraft axes
// and gives force and torque in aircraft axes.
//
// Every surface publishes its last evaluation under /fdm/zelsim/debug/surfaces/surface[id].
// Main thread only.

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/version.hpp"

#include "keelson/props/props.hpp"

#include <algorithm>
#include <cmath>

namespace zelsim {

class Surface
{
public:
    Surface(const Version* version, const float pos[3], float c0);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    /// Numbers the surfaces of the next description from 0 again.
    static void resetIDgen();

    int getID() const { return _id; }
    /// Inline: the model asks it for every surface in every force evaluation.
    void getPosition(float out[3]) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = _pos[i];
    }
    void setChord(float chord);
    float getChord() const { return _chord; }
    void setOrientation(const float o[9]);
    const float* getOrientation() const { return _orient; }
    void setIncidence(float angle);
    void setTwist(float angle);
    void setTotalForceCoefficient(float c0) { _c0 = c0; }
    float getTotalForceCoefficient() const { return _c0; }
    void setDragCoefficient(float cx);
    void setSideCoefficient(float cy) { _cy = cy; }
    void setLiftCoefficient(float cz);
    void setZeroAlphaLift(float cz0) { _cz0 = cz0; }
    float getDragCoefficient() const { return _cx; }
    float getLiftCoefficient() const { return _cz; }
    void setStallPeak(int i, float peak)
    {
        _peaks[i] = peak;
        updateStallScale();
    }
    void setStall(int i, float alpha)
    {
        _stalls[i] = alpha;
        updateStallScale();
    }
    void setStallWidth(int i, float width) { _widths[i] = width; }
    float getStall(int i) const { return _stalls[i]; }
    float getStallWidth(int i) const { return _widths[i]; }
    void setInducedDrag(float k) { _inducedDrag = k; }
    void setFlapParams(float lift, float drag);
    void setSlatParams(float angle, float drag);
    void setSpoilerParams(float lift, float drag);
    void setFlapEffectiveness(float e) { _flapEffectiveness = e; }
    void setFlapPos(float pos);
    void setSlatPos(float pos);
    void setSpoilerPos(float pos);
    float getFlapPos() const { return _flapPos; }
    float getSlatPos() const { return _slatPos; }
    float getSpoilerPos() const { return _spoilerPos; }
    void setTransonic(int flag) { _transonic = flag; }
    void setCriticalMach(float mach) { _criticalMach = mach; }
    float getAlpha() const { return _alpha; }
    float getStallAlpha() const { return _stallAlpha; }

    /// Force (to be applied at the surface's position) and torque for a relative wind,
    /// a density and a Mach number.
    void calcForce(const float wind[3], float density, float mach, float force[3], float torque[3]);
    /// Writes the last evaluation's values under the surface's debug node. The model calls it
    /// once a step, after the last force evaluation, so the per-evaluation path writes no
    /// properties.
    void publishDebug();

private:
    float stallFactor(const float v[3]);
    /// The lift factor below the stall, peak / 2 over the stall angle of the flow direction.
    void updateStallScale()
    {
        for (int r = 0; r < 2; ++r)
            _stallScale[r] = _peaks[r] * 0.5f / _stalls[2 * r];
    }
    float flapLift(float alpha) const;
    float controlDrag(float lift, float drag) const;

    int _id;
    KSPropertyNode_ptr _node;
    const Version* _version;
    float _chord = 0;
    float _c0;
    float _cx = 1, _cy = 1, _cz = 1, _cz0 = 0;
    float _peaks[2] = {1, 1};
    float _stalls[4] = {0, 0, 0, 0};
    float _widths[4] = {0.01f, 0.01f, 0.01f, 0.01f};
    float _stallScale[2] = {0, 0}; // only read once a stall angle is set
    float _pos[3];
    float _orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float _slatAlpha = 0, _slatDrag = 1;
    float _flapLift = 0, _flapDrag = 1, _flapEffectiveness = 1;
    float _spoilerLift = 1, _spoilerDrag = 1;
    float _slatPos = 0, _flapPos = 0, _spoilerPos = 0;
    float _incidence = 0, _twist = 0; // both stored negated
    float _inducedDrag = 1;
    float _stallAlpha = 0, _alpha = 0;
    int _transonic = 0;
    float _criticalMach = 0.6f;
    struct Debug
    {
        float f[3] = {0, 0, 0};
        float fabs = 0, pg = 1, wave = 1;
        bool fresh = false;
    } _debug;

    KSPropertyNode_ptr _fxN, _fyN, _fzN, _fabsN, _alphaN, _stallAlphaN, _flapN, _slatN, _spoilerN,
        _incidenceN, _twistN, _pgN, _waveN;
};

// calcForce and its helpers are inline, calcForce always: the model calls it for every
// surface in every force evaluation, and in its loop the wind comes in and the force goes out
// in registers, and the next surface's square root and divisions can start while this one
// finishes. The compiler would keep a function of this size out of line.

namespace detail {
// Compressibility correction between Mach 0.8 and 1.2: constant, first, second and third power.
inline constexpr float kMachPoly[4] = {-1.7671f, 0.4495f, 10.3423f, -6.9237f};
} // namespace detail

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
[[gnu::always_inline]] inline void Surface::calcForce(const float v[3], float rho, float mach, float out[3],
                                                      float torque[3])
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
            pg = detail::kMachPoly[0] +
                 mach * (detail::kMachPoly[1] + mach * (detail::kMachPoly[2] + mach * detail::kMachPoly[3]));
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

} // namespace zelsim
