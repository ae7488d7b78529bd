#pragma once
// AVHeronsimInitialConditions: turns a partial description of the aircraft's state — one of
// several speed measures, altitude or height above ground, climb rate or flight-path angle,
// attitude, wind — into a consistent set: true airspeed, body and north-east-down velocities,
// pitch and angle of attack. The adapter loads the current state into it, applies the value
// the simulator imposes through one setter, and copies the result into the core.
//
// The pitch (or angle of attack) that makes the flight path come out is found by a bounded
// bracket and a damped regula falsi; when neither finds it the angle keeps its value and the
// failure is logged. Units: feet, ft/s, knots where named, radians, slug/ft^3.
//
// Threads: the caller's.

namespace heronsim {
class LarcCore;
}

class AVHeronsimInitialConditions
{
public:
    /// The core whose atmosphere and altitude this solver shares.
    explicit AVHeronsimInitialConditions(heronsim::LarcCore& core);

    enum SpeedSet { TrueSpeed = 0, Calibrated = 1, Equivalent = 2, MachSet = 3, BodyVelocities = 4, NedVelocities = 5 };
    enum AltitudeSet { AltitudeMsl = 0, AltitudeAgl = 1 };

    // Where the aircraft stands on the runway until its own rest on the gear is known: the
    // cg's height above the runway with the wheels on it, and the pitch.
    static constexpr double kGroundHeight = 3.758099;
    static constexpr double kGroundPitch = 0.0074002;

    /// The aircraft's rest on its gear, where its gear carries its weight: from here on the
    /// ground place of the solver, and the start is moved there.
    void setGroundRest(double heightFt, double pitchRad);
    double getGroundHeightFt() const { return groundHeight; }
    double getGroundPitchRad() const { return groundPitch; }

    void setLatitudeRad(double lat);
    void setLongitudeRad(double lon) { longitude = lon; }
    void setRollRad(double r) { phi = r; }
    void setHeadingRad(double h) { psi = h; }
    void setAltitudeFt(double h);
    void setAltitudeAglFt(double h);
    void setRunwayAltitudeFt(double h);
    void setTrueAirspeedFps(double v);
    void setCalibratedAirspeedKts(double kts);
    void setEquivalentAirspeedKts(double kts);
    void setMach(double m);
    void setBodyVelocitiesFps(double u, double v, double w);
    void setNedVelocitiesFps(double n, double e, double d);
    void setClimbRateFps(double r);
    void setClimbRateFpm(double r) { setClimbRateFps(r / 60); }
    void setFlightPathAngleRad(double g);
    void setPitchRad(double t);
    void setWindNedFps(double n, double e, double d);
    void updateAtmosphere();

    void calcNedFromBody();
    double calcBodyFromNed();
    bool solvePitchFromFlightPath();
    bool solveAlphaFromPitch();

    // Read by the adapter.
    double getRollRad() const { return phi; }
    double getPitchRad() const { return theta; }
    double getHeadingRad() const { return psi; }
    double getAlphaRad() const { return alpha; }
    double getFlightPathAngleRad() const { return gamma; }
    double getTrueAirspeedFps() const { return vt; }
    double getCalibratedAirspeedFps() const { return vc; }
    double getNorthFps() const { return vnorth; }
    double getEastFps() const { return veast; }
    double getDownFps() const { return vdown; }
    double getWindNorthFps() const { return vnorthwind; }
    double getWindEastFps() const { return veastwind; }
    double getWindDownFps() const { return vdownwind; }
    double getAltitudeFt() const { return altitude; }
    double getAltitudeAglFt() const { return altitude_agl; }
    double getRunwayAltitudeFt() const { return runway_altitude; }
    double getLatitudeRad() const { return latitude_gd; }
    double getLongitudeRad() const { return longitude; }
    double getClimbRateFps() const { return climb_rate; }
    double getDensity() const { return rho; }
    double getBodyU() const { return u; }
    double getBodyV() const { return v; }
    double getBodyW() const { return w; }

private:
    enum Unknown { Pitch, Alpha };

    double flightPath(double x) const;
    bool solve(Unknown which, double guess, double& angle);
    bool bracketRoot(float target, float guess);
    bool solveRoot(double& result, float target);

    heronsim::LarcCore& core;
    double vt = 0, vtplusvw = 0, vw = 0, vc = 0, ve = 0, mach = 0;
    double alpha = 0, beta = 0, gamma = 0, theta = 0, phi = 0, psi = 0;
    double altitude = 0, runway_altitude = 0, climb_rate = 0, altitude_agl = 0;
    double sea_level_radius = 0, latitude_gd = 0, latitude_gc = 0, longitude = 0;
    double u = 0, v = 0, w = 0, vnorth = 0, veast = 0, vdown = 0, vnorthwind = 0, veastwind = 0, vdownwind = 0;
    double p = 0, T = 0, soundspeed = 0, density_ratio = 0, rho = 0;
    double groundHeight = kGroundHeight, groundPitch = kGroundPitch;
    float xlo = 0, xhi = 0, xmin = -89, xmax = 89;
    Unknown unknown = Pitch;
    int lastSpeedSet = TrueSpeed;
    int lastAltSet = AltitudeMsl;
};
