#pragma once
// One flat aerodynamic element: a piece of a wing, a fuselage segment, a gear leg's or a
// weight's drag. It has a position, an orientation (rows: chord axis, span axis, normal), a
// chord, drag and lift coefficients, stall behaviour in four flow regimes, and flap, slat and
// spoiler effects. calcForce takes the air velocity relative to the surface in aircraft axes
// and gives force and torque in aircraft axes.
//
// Every surface publishes its last evaluation under /fdm/zelsim/debug/surfaces/surface[id].
// Main thread only.

#include "src/FDM/Zelsim/version.hpp"

#include "keelson/props/props.hpp"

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

} // namespace zelsim
