#pragma once
// AVAerodynamics (executive model 9): the aerodynamic forces and moments of the vehicle. The
// definition gives one list of function expressions per axis; every frame the model sums
// each list, reads the three force sums in the axis system the definition chose (lift, side
// and drag; axial, side and normal; body or stability X, Y and Z), turns forces and moments
// into body axes, moves the moment reference from the aerodynamic reference point to the
// centre of gravity, and publishes body, wind and stability-axis values with the stall
// indications, lift over drag, the square of the lift coefficient and the span and chord over
// twice the true airspeed, which the aircraft's own functions read as properties.
//
// Hot path: Run evaluates every function once (cached, so other readers in the same frame
// see that value), the plain ones of each sum from one packed block (AVFunctionBlock), and
// does a fixed number of 3x3 products; nothing allocates once the blocks are built.
// Errors: an unknown axis name or frame, and an axis system left unselected, are located
// errors (AVElementError) that refuse the aircraft; a function that fails to load is reported
// with the axis's location and makes Load false.
// Threads: the executive's thread.

#include "src/FDM/Tessim/models/model.hpp"

#include <map>
#include <string>
#include <vector>

namespace Tessim {

class AVAerodynamics : public AVModel
{
public:
    enum AxisSystem { Undefined = 0, LiftSideDrag, AxialSideNormal, BodyXYZ, StabilityXYZ };

    struct Inputs {
        double alpha = 0.0;           // rad
        double beta = 0.0;            // rad
        double vt = 0.0;              // true airspeed, ft/s
        double qbar = 0.0;            // dynamic pressure, psf
        double wingArea = 0.0;        // ft^2, copied once after loading
        double wingSpan = 0.0;        // ft
        double wingChord = 0.0;       // ft
        double wingIncidence = 0.0;   // rad
        AVColumnVector3 rpBody;       // aerodynamic reference point from the CG, body axes, ft
        AVMatrix33 bodyToWind{1, 0, 0, 0, 1, 0, 0, 0, 1};
        AVMatrix33 windToBody{1, 0, 0, 0, 1, 0, 0, 0, 1};
    } in;

    explicit AVAerodynamics(AVFDMExec* exec);
    ~AVAerodynamics() override;

    /// Reads the `aerodynamics` element.
    bool Load(Element* el);
    bool ResetToStart() override;
    bool Run(bool holding) override;
    /// Bit 1 with `from` 2: the axis system; bit 2 with 0 or 1: construction and destruction.
    void PrintDebug(int from) override;

    int GetForceAxisSystem() const { return forceAxisSystem; }
    int GetMomentAxisSystem() const { return momentAxisSystem; }
    /// Body force (lbs) and moment about the CG (lbs ft).
    const AVColumnVector3& GetForces() const { return bodyForces; }
    const AVColumnVector3& GetMoments() const { return bodyMoments; }
    double GetForces(int i) const { return bodyForces(i); }
    double GetMoments(int i) const { return bodyMoments(i); }
    /// Drag, side force and lift (lbs).
    const AVColumnVector3& GetvFw() const { return windForces; }
    double GetvFw(int i) const { return windForces(i); }
    double GetForcesInStabilityAxes(int i) const { return (BodyToStability() * bodyForces)(i); }
    double GetMomentsInStabilityAxes(int i) const { return (BodyToStability() * bodyMoments)(i); }
    double GetMomentsInWindAxes(int i) const { return (in.bodyToWind * bodyMoments)(i); }
    double GetLoD() const { return liftOverDrag; }
    double GetClSquared() const { return clSquared; }
    double GetAlphaW() const { return alphaWing; }
    double GetBI2Vel() const { return spanOverTwoV; }
    double GetCI2Vel() const { return chordOverTwoV; }
    double GetStallWarn() const { return stallWarning; }
    double GetHysteresisParm() const { return stallHysteresis; }
    double GetAlphaCLMax() const { return alphaMax; }
    double GetAlphaCLMin() const { return alphaMin; }
    void SetAlphaCLMax(double a) { alphaMax = a; }
    void SetAlphaCLMin(double a) { alphaMin = a; }
    const AVColumnVector3& GetCgToRP() const { return cgToRP; }

    /// The names (or current values) of every axis function, then of the model's own
    /// functions, joined by the delimiter.
    std::string GetAeroFunctionNames(const std::string& delimiter) const;
    std::string GetAeroFunctionValues(const std::string& delimiter) const;

private:
    using FunctionList = std::vector<AVFunction_ptr>;

    void bind();
    void DetermineAxisSystem(Element* el);
    void ProcessAxisNameAndFrame(int& system, const std::string& frame, Element* axis, const std::string& label);
    /// The stability frame at the angle of attack of the last run, formed on its first use:
    /// only stability-axis sums and the stability-axis properties need it.
    void BuildStabilityMatrices() const;
    const AVMatrix33& StabilityToBody() const
    {
        if (stabilityStale)
            BuildStabilityMatrices();
        return stabilityToBody;
    }
    const AVMatrix33& BodyToStability() const
    {
        if (stabilityStale)
            BuildStabilityMatrices();
        return bodyToStability;
    }
    static void Warn(Element* at, const std::string& first, const std::string& second);

    std::map<std::string, int> axisIndex;
    int forceAxisSystem = Undefined, momentAxisSystem = Undefined;
    FunctionList axisFunctions[6];
    FunctionList axisFunctionsAtCG[6];
    AVFunctionBlock forceBlock, forceAtCGBlock, momentBlock;  // the lists above, run in place
    AVFunction_ptr rpShiftFunction;
    mutable AVMatrix33 stabilityToBody, bodyToStability;
    double stabilityAlpha = 0.0;
    mutable bool stabilityStale = false;
    AVColumnVector3 nativeForces, nativeForcesAtCG, bodyForces, bodyForcesAtCG, windForces;
    AVColumnVector3 nativeMoments, nativeMomentsInBody, bodyMoments, rpShift, cgToRP;
    double alphaMax = 0.0, alphaMin = 0.0, alphaMaxLoaded = 0.0, alphaMinLoaded = 0.0;
    double hysteresisMax = 0.0, hysteresisMin = 0.0;
    double stallWarning = 0.0, stallHysteresis = 0.0;
    double spanOverTwoV = 0.0, chordOverTwoV = 0.0, alphaWing = 0.0, clSquared = 0.0, liftOverDrag = 0.0;
    double qbarArea = 0.0;
};

} // namespace Tessim
