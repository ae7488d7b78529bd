#pragma once
// AVInitialCondition: the state a Tessim run starts or restarts from: position, attitude,
// velocity over the ground (G, north-east-down), body rates, and the true airspeed V with
// its direction relative to the body (the wind-to-body matrix of alpha and beta). The
// airspeed vector in local axes is A = B2L · Tw2b · (V, 0, 0) and the wind W = A − G; every
// setter recomputes the stored state so that the other forms read back consistently, and
// three references record what a later change keeps (the speed last set through the
// atmosphere, the height above sea level or ground, the geocentric or geodetic latitude).
//
// Ground values (terrain and sea-level radii, height above ground) come from the owning
// executive's ground callback; atmosphere values from its atmosphere model at the height
// above sea level.
//
// Initialisation files (LoadFile): version 1, a flat list of named quantities in local axes,
// or version 2, position, orientation, velocity and attitude rate in a chosen frame; both may
// name engines to start running. Errors come back as false after a located message; nothing
// ends the process.
//
// Threads: the executive's thread.

#include "keelson/misc/path.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <cmath>
#include <cstdint>
#include <string>

namespace Tessim {

class AVFDMExec;
class AVPropertyManager;
class Element;

class AVInitialCondition : public AVTesBase
{
public:
    enum SpeedReference { svTrue = 0, svCalibrated, svEquivalent, svMach, svBody, svLocal, svGround };
    enum AltitudeReference { arSeaLevel = 0, arGround };
    enum LatitudeReference { lrGeocentric = 0, lrGeodetic };

    explicit AVInitialCondition(AVFDMExec* exec);
    ~AVInitialCondition() override;
    AVInitialCondition(const AVInitialCondition&) = default;
    AVInitialCondition& operator=(const AVInitialCondition&) = default;

    void ResetToDefaults();
    void SetCompleteState(double u, double v, double w, double p, double q, double r, double alpha, double beta,
                          double phi, double theta, double psi, double latitude, double longitude,
                          double heightAboveGround, double gamma);

    // --- position --------------------------------------------------------------------------
    void SetGeocentricLatitudeRad(double lat);
    void SetGeocentricLatitudeDeg(double lat) { SetGeocentricLatitudeRad(lat * kDegToRad); }
    void SetGeodeticLatitudeRad(double lat);
    void SetGeodeticLatitudeDeg(double lat) { SetGeodeticLatitudeRad(lat * kDegToRad); }
    void SetLongitudeRad(double lon);
    void SetLongitudeDeg(double lon) { SetLongitudeRad(lon * kDegToRad); }
    void SetAltitudeAboveSeaFt(double h);
    void SetAltitudeAboveGroundFt(double h);
    void SetTerrainElevationFt(double e);
    double GetAltitudeAboveSeaFt() const;
    double GetAltitudeAboveGroundFt() const;
    double GetTerrainElevationFt() const;
    double GetGeocentricLatitudeRad() const { return position.GetLatitude(); }
    double GetGeocentricLatitudeDeg() const { return position.GetLatitudeDeg(); }
    double GetGeodeticLatitudeRad() const { return position.GetGeodLatitudeRad(); }
    double GetGeodeticLatitudeDeg() const { return position.GetGeodLatitudeDeg(); }
    double GetLongitudeRad() const { return position.GetLongitude(); }
    double GetLongitudeDeg() const { return position.GetLongitudeDeg(); }
    double GetGeodeticAltitudeFt() const { return position.GetGeodAltitude(); }
    const AVLocation& GetPosition() const { return position; }

    // --- attitude ----------------------------------------------------------------------------
    /// index 1 phi, 2 theta, 3 psi.
    void SetEulerAngle(int index, double angle);
    double GetEulerAngle(int index) const { return orientation.GetEuler(index); }
    double GetEulerAngleDeg(int index) const { return orientation.GetEuler(index) * kRadToDeg; }
    void SetEulerAngleDeg(int index, double angle) { SetEulerAngle(index, angle * kDegToRad); }
    const AVQuaternion& GetOrientation() const { return orientation; }
    void SetAlphaRad(double a);
    void SetAlphaDeg(double a) { SetAlphaRad(a * kDegToRad); }
    void SetBetaRad(double b);
    void SetBetaDeg(double b) { SetBetaRad(b * kDegToRad); }
    double GetAlphaRad() const { return alpha; }
    double GetAlphaDeg() const { return alpha * kRadToDeg; }
    double GetBetaRad() const { return beta; }
    double GetBetaDeg() const { return beta * kRadToDeg; }

    // --- speeds ------------------------------------------------------------------------------
    void SetTrueAirspeedFps(double v);
    void SetTrueAirspeedKts(double v) { SetTrueAirspeedFps(v * kKtsToFps); }
    void SetCalibratedAirspeedKts(double vc);
    void SetEquivalentAirspeedKts(double ve);
    void SetMachNumber(double mach);
    void SetGroundSpeedFps(double vg);
    void SetGroundSpeedKts(double vg) { SetGroundSpeedFps(vg * kKtsToFps); }
    /// index 1 u, 2 v, 3 w (ft/s).
    void SetBodyVelocity(int index, double v);
    /// index 1 north, 2 east, 3 down (ft/s).
    void SetLocalVelocity(int index, double v);
    void SetClimbRateFps(double h);
    void SetClimbRateFpm(double h) { SetClimbRateFps(h / 60.0); }
    void SetFlightPathAngleRad(double g) { SetClimbRateFps(trueAirspeed * std::sin(g)); }
    void SetFlightPathAngleDeg(double g) { SetFlightPathAngleRad(g * kDegToRad); }
    double GetTrueAirspeedFps() const { return trueAirspeed; }
    double GetTrueAirspeedKts() const { return trueAirspeed * kFpsToKts; }
    double GetCalibratedAirspeedKts() const;
    double GetEquivalentAirspeedKts() const;
    double GetMachNumber() const;
    double GetGroundSpeedFps() const;
    double GetGroundSpeedKts() const { return GetGroundSpeedFps() * kFpsToKts; }
    double GetClimbRateFps() const;
    double GetClimbRateFpm() const { return GetClimbRateFps() * 60.0; }
    double GetFlightPathAngleRad() const;
    double GetFlightPathAngleDeg() const { return GetFlightPathAngleRad() * kRadToDeg; }
    AVColumnVector3 GetBodyVelocityVector() const { return orientation.GetMatrix() * groundVelocityNED; }
    double GetBodyVelocity(int index) const { return GetBodyVelocityVector()(unsigned(index)); }
    const AVColumnVector3& GetLocalVelocityVector() const { return groundVelocityNED; }
    double GetLocalVelocity(int index) const { return groundVelocityNED(unsigned(index)); }

    // --- wind ----------------------------------------------------------------------------------
    void SetWindLocalFps(double north, double east, double down);
    void SetWindSpeedKts(double mag);
    void SetWindDirectionDeg(double dir);
    void SetHeadwindKts(double head);
    void SetCrosswindKts(double cross);
    void SetWindDownComponent(double down);
    /// W, the wind in local north-east-down axes (ft/s).
    AVColumnVector3 GetLocalWindVector() const;
    double GetLocalWind(int index) const { return GetLocalWindVector()(unsigned(index)); }
    AVColumnVector3 GetBodyWindVector() const;
    double GetBodyWind(int index) const { return GetBodyWindVector()(unsigned(index)); }
    /// The horizontal magnitude of W (ft/s).
    double GetWindSpeedFps() const;
    double GetWindDirectionDeg() const;

    // --- rates and requests ------------------------------------------------------------------
    const AVColumnVector3& GetBodyRates() const { return bodyRates; }
    double GetBodyRate(int index) const { return bodyRates(unsigned(index)); }
    void SetBodyRate(int index, double v) { bodyRates(unsigned(index)) = v; }
    double GetTargetNlf() const { return targetNlf; }
    void SetTargetNlf(double n) { targetNlf = n; }
    double GetEarthPositionAngle() const { return earthPositionAngle; }
    const AVMatrix33& GetWindToBody() const { return windToBody; }
    bool IsEngineRunning(unsigned n) const { return n < 32 && (runningEngines & (1u << n)) != 0; }
    uint32_t GetRunningEngines() const { return runningEngines; }
    int GetTrimRequest() const { return trimRequest; }
    /// "longitudinal", "full", "ground" (or "1"), "pullup", "custom", "turn"; other words keep
    /// the request.
    void SetTrimMode(const std::string& word);
    int GetSpeedReference() const { return speedReference; }
    int GetAltitudeReference() const { return altitudeReference; }
    int GetLatitudeReference() const { return latitudeReference; }

    /// Ties the "ic/" properties below the executive's root.
    void TieProperties(AVPropertyManager* pm);

    // --- initialisation files ----------------------------------------------------------------
    /// Reads an initialisation file; a relative path lies below the aircraft's folder when
    /// `useAircraftPath` is set. False, after its message, for a file that cannot be read, is
    /// not an initialisation file, has an unsupported version or values out of range.
    bool LoadInitFile(const KSPath& path, bool useAircraftPath = true);
    bool ReadFormat1(Element* document);
    bool ReadFormat2(Element* document);
    bool ReadLatitudeElement(Element* holder);

    static constexpr double kDegToRad = 0.017453292519943295;
    static constexpr double kRadToDeg = 57.29577951308232;
    static constexpr double kKtsToFps = 1.68781;
    static constexpr double kFpsToKts = 0.5924837511331251;

private:
    void SetEulerAngles(double phi, double theta, double psi) { orientation = AVQuaternion(phi, theta, psi); }
    /// A, the true-airspeed vector in local axes.
    AVColumnVector3 AirspeedLocal() const;
    void UpdateAeroAngles(const AVColumnVector3& A);
    void SolveAttitudeForAlpha(double newAlpha, const AVColumnVector3& A);
    void SetWindToBody(double a, double b);
    double GeodeticAltitudeFor(double geodLatitude) const;
    double SeaLevelRadius() const;
    double TerrainRadius() const;
    double Pressure(double altitude) const;
    double SoundSpeed(double altitude) const;
    double Density(double altitude) const;
    double DensitySL() const;
    AVColumnVector3 LocalRatesAtRest() const;

    AVColumnVector3 groundVelocityNED;  // G
    AVColumnVector3 bodyRates;          // rad/s
    AVLocation position;
    AVQuaternion orientation;
    double trueAirspeed = 0.0;
    double targetNlf = 1.0;
    AVMatrix33 windToBody{1, 0, 0, 0, 1, 0, 0, 0, 1}, bodyToWind{1, 0, 0, 0, 1, 0, 0, 0, 1};
    double alpha = 0.0, beta = 0.0;
    double semiMajorAxis = 20925646.32546, eccentricitySquared = 0.0;
    double earthPositionAngle = 0.0;
    int speedReference = svTrue;
    int altitudeReference = arSeaLevel;
    int latitudeReference = lrGeocentric;
    uint32_t runningEngines = 0;
    int trimRequest = 6;
    AVFDMExec* fdmex;
};

} // namespace Tessim
