#pragma once
// AVOutputSources: the values of the vehicle models that the outputs write and that have no
// property of their own (inertial accelerations, moments about the reference centre,
// viscosities, the inertia matrix, the attitude quaternions, the models' listings, engines,
// tanks and gear units). The vehicle models provide it; the outputs find it among the
// executive's models, and without one these values are 0 and the listings empty. Everything
// with a property name is read from the property tree.
//
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"

#include <string>

namespace Tessim {

class AVFDMExec;

struct AVEngineOutput
{
    enum Kind { etUnknown = 0, etRocket = 1, etPiston = 2, etTurbine = 3, etTurboprop = 4, etElectric = 5 };
    int kind = etUnknown;
    bool running = false;
    bool cranking = false;
    double rpm = 0.0;
    double fuelFlowGph = 0.0;
    double exhaustGasTempC = 0.0;
    double cylinderHeadTempK = 0.0;
    double manifoldPressureInHg = 0.0;
    double oilTempK = 0.0;
    double oilPressurePsi = 0.0;
};

struct AVGearOutput
{
    bool weightOnWheels = false;
    bool retractable = false;
    double extension = 1.0;       // 0 retracted .. 1 down
    double steerAngleRad = 0.0;
    double maxSteerAngleDeg = 0.0;
    double compressionLength = 0.0;
};

class AVOutputSources
{
public:
    enum Vector { vBodyAccelInertial, vBodyAccel, vECEFVelocity, vMomentsMRC, vNumVectors };
    enum Scalar { sAbsoluteViscosity, sKinematicViscosity, sSeaLevelPressurePsf, sTurbulenceDirection, sNumScalars };
    enum Listing { lCoefficients, lGroundReactions, lPropulsion, lNumListings };
    enum Frame { fLocal, fECEF, fECI };

    virtual ~AVOutputSources() = default;
    virtual AVColumnVector3 GetVector(Vector) const { return {}; }
    virtual double GetScalar(Scalar) const { return 0.0; }
    virtual AVMatrix33 GetInertiaMatrix() const { return {}; }
    virtual AVQuaternion GetAttitude(Frame) const { return {}; }
    /// The names (or values) of a model's listing, joined by the delimiter.
    virtual std::string GetListing(Listing, bool values, const std::string& delimiter) const
    {
        (void)values;
        (void)delimiter;
        return {};
    }
    virtual int GetNumEngines() const { return 0; }
    virtual AVEngineOutput GetEngine(int) const { return {}; }
    virtual int GetNumTanks() const { return 0; }
    /// Tank contents, lbs.
    virtual double GetTankContents(int) const { return 0.0; }
    virtual int GetNumGearUnits() const { return 0; }
    virtual AVGearOutput GetGearUnit(int) const { return {}; }
};

/// The first of the executive's models that provides the sources, else one that gives zeros.
const AVOutputSources& FindOutputSources(AVFDMExec* exec);

} // namespace Tessim
