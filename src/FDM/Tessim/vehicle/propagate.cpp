/*
 * Integrates the vehicle's attitude, rotation rate, position and velocity in inertial space and
 * derives the earth, local and body quantities from them. Run advances the four integrated states,
 * turns the earth, and then rebuilds the location, the matrices, the earth-relative velocity and
 * rates and the local attitude, in that order, because each step reads the results of earlier
 * ones. The setters change one part of the state and refresh values that depend on it. Two matrix
 * updates are shared by these paths: the location matrices come first and the body matrices build
 * on them. The rest publishes the state as properties, writes it to files or reports, and can end
 * a run whose state has gone out of bounds.
 */
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include "keelson/misc/file_streams.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace Tessim {

namespace {

// The position in this table is the group number that Bind ties and SetIntegrator receives, and it
// also indexes the integrators array; the order must stay the same in all of them.
const char* const kIntegratorProperties[4] = {"simulation/integrator/rate/rotational",
                                              "simulation/integrator/rate/translational",
                                              "simulation/integrator/position/rotational",
                                              "simulation/integrator/position/translational"};

// Scales the four components to unit length, exactly as AVQuaternion::Normalize does (left
// alone at length 0 or within 1e-10 of 1), on the components in place.
inline void normalizeComponents(double* q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (n == 0.0 || std::fabs(n - 1.0) < 1e-10)
        return;
    const double k = 1.0 / n;
    for (int i = 0; i < 4; ++i)
        q[i] *= k;
}

// One integration of N components from the newest-first derivative history; the same
// products and sums, in the same order, for every method and group. The sum is formed apart
// from the integrand, so no store can touch the history it reads.
template <int N>
inline void integrateComponents(double* x, const AVPropagate::History<N>& h, double dt, int kind)
{
    // All five slots are read whatever the method, so the history must be filled from the start,
    // which Fill does.
    const double* d0 = h[0];
    const double* d1 = h[1];
    const double* d2 = h[2];
    const double* d3 = h[3];
    const double* d4 = h[4];
    double step[N];
    switch (kind) {
    case AVPropagate::eRectEuler:
        for (int i = 0; i < N; ++i)
            step[i] = d0[i] * dt;
        break;
    case AVPropagate::eTrapezoidal:
        // The mean of the newest two derivatives: 4 and 2 with a dt of 0.1 give a step of 0.3.
        for (int i = 0; i < N; ++i)
            step[i] = (d0[i] + d1[i]) * (dt * 0.5);
        break;
    case AVPropagate::eAdamsBashforth2:
        // Extrapolates from the newest two: 4 and 2 with a dt of 0.1 give (6 - 1) * 0.1 = 0.5.
        for (int i = 0; i < N; ++i)
            step[i] = (d0[i] * 1.5 - d1[i] * 0.5) * dt;
        break;
    case AVPropagate::eAdamsBashforth3:
        // The weights 23, -16 and 5 add up to 12, so a constant derivative d gives exactly the
        // step d * dt, apart from rounding.
        for (int i = 0; i < N; ++i)
            step[i] = (d0[i] * 23.0 - d1[i] * 16.0 + d2[i] * 5.0) * (dt / 12.0);
        break;
    case AVPropagate::eAdamsBashforth4:
        // Here the weights 55, -59, 37 and -9 add up to 24, the divisor.
        for (int i = 0; i < N; ++i)
            step[i] = (d0[i] * 55.0 - d1[i] * 59.0 + d2[i] * 37.0 - d3[i] * 9.0) * (dt / 24.0);
        break;
    case AVPropagate::eAdamsBashforth5:
        // The decimals are 1901, 2774, 2616, 1274 and 251 over 720; with their signs they add up
        // to 1.
        for (int i = 0; i < N; ++i)
            step[i] = (d0[i] * 2.640277777777778 - d1[i] * 3.852777777777778 + d2[i] * 3.6333333333333333 -
                       d3[i] * 1.7694444444444444 + d4[i] * 0.3486111111111111) *
                      dt;
        break;
    default:
        return;  // None and anything else keep the value
    }
    for (int i = 0; i < N; ++i)
        x[i] += step[i];
}

// 0.5 (q x (0, p, q, r)) into four components.
inline void attitudeRate(const AVQuaternion& a, const AVColumnVector3& pqr, AVQuaternion& out)
{
    // The quaternion has its scalar part first. All inputs are copied to locals before anything is
    // written. For the identity attitude and a roll rate of 0.2 rad/s the result is (0, 0.1, 0,
    // 0).
    const double p = pqr(1), q = pqr(2), r = pqr(3);
    const double d0 = a(1), d1 = a(2), d2 = a(3), d3 = a(4);
    double* o = &out(1);
    o[0] = -0.5 * (p * d1 + q * d2 + r * d3);
    o[1] = 0.5 * (p * d0 - q * d3 + r * d2);
    o[2] = 0.5 * (p * d3 + q * d0 - r * d1);
    o[3] = 0.5 * (q * d1 - p * d2 + r * d0);
}

// "simulation/write-state-file": a write asks for the file, and learns whether it was written.
class StateFileRequest : public KSRawValue<int>
{
public:
    explicit StateFileRequest(AVPropagate& p) : propagate(p) {}
    // Reading gives 0, the one value that WriteStateFile accepts without writing, so storing a
    // value that was read back has no effect.
    int getValue() const override { return 0; }
    bool setValue(int version) override { return propagate.WriteStateFile(version); }
    // A clone refers to the same AVPropagate, which must therefore outlive it.
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<StateFileRequest>(propagate); }

private:
    AVPropagate& propagate;
};

} // namespace

AVPropagate::AVPropagate(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVPropagate";
    // Matches an earth angle of 0, so the inertial and the earth-fixed axes coincide until a state
    // is set or Run turns the earth.
    Ti2ec = Tec2i = AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);  // no earth rotation yet
    const double identity[4] = {1.0, 0.0, 0.0, 0.0};
    VState.dqQtrndot.Fill(identity);
    Bind();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVPropagate" << std::endl;
}

AVPropagate::~AVPropagate()
{
    PropertyManager->UntieOwner(this);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVPropagate" << std::endl;
}

// Publishes the state under its property names. Several getters are overloaded, so the cast to
// Indexed picks the version taking a component number. Components count from 1 and the name arrays
// from 0, hence the i - 1.
void AVPropagate::Bind()
{
    AVPropertyManager* pm = PropertyManager;
    using Indexed = double (AVPropagate::*)(int) const;
    const char* const axes[3] = {"x", "y", "z"};
    for (int i = 1; i <= 3; ++i) {
        pm->Tie(std::string("position/eci-") + axes[i - 1] + "-ft", this, i,
                static_cast<Indexed>(&AVPropagate::GetInertialPositionComponent));
        pm->Tie(std::string("position/ecef-") + axes[i - 1] + "-ft", this, i,
                static_cast<Indexed>(&AVPropagate::GetECEFComponent));
        pm->Tie(std::string("velocities/eci-") + axes[i - 1] + "-fps", this, i,
                static_cast<Indexed>(&AVPropagate::GetInertialVelocityComponent));
    }
    const char* const uvw[3] = {"u", "v", "w"};
    const char* const pqr[3] = {"p", "q", "r"};
    const char* const ned[3] = {"north", "east", "down"};
    const char* const euler[3] = {"phi", "theta", "psi"};
    for (int i = 1; i <= 3; ++i) {
        pm->Tie(std::string("velocities/") + uvw[i - 1] + "-fps", this, i,
                static_cast<Indexed>(&AVPropagate::GetUVWComponent));
        pm->Tie(std::string("velocities/") + pqr[i - 1] + "-rad_sec", this, i,
                static_cast<Indexed>(&AVPropagate::GetPQRComponent));
        // The names ending in i are the rates relative to inertial space; those without it are
        // relative to the turning earth.
        pm->Tie(std::string("velocities/") + pqr[i - 1] + "i-rad_sec", this, i,
                static_cast<Indexed>(&AVPropagate::GetPQRiComponent));
        pm->Tie(std::string("velocities/v-") + ned[i - 1] + "-fps", this, i,
                static_cast<Indexed>(&AVPropagate::GetVelComponent));
        pm->Tie(std::string("attitude/") + euler[i - 1] + "-rad", this, i, static_cast<Indexed>(&AVPropagate::GetEuler));
    }
    pm->Tie("velocities/eci-velocity-mag-fps", this, &AVPropagate::GetInertialVelocityMagnitude);
    pm->Tie("position/h-sl-ft", this, &AVPropagate::GetAltitudeASL, &AVPropagate::SetAltitudeASL);
    pm->Tie("position/h-agl-ft", this, &AVPropagate::GetDistanceAGL, &AVPropagate::SetAltitudeAGL);
    pm->Tie("position/lat-gc-rad", this, &AVPropagate::GetLatitude, &AVPropagate::SetLatitude);
    pm->Tie("position/long-gc-rad", this, &AVPropagate::GetLongitude, &AVPropagate::SetLongitude);
    pm->Tie("position/lat-gc-deg", this, &AVPropagate::GetLatitudeDeg, &AVPropagate::SetLatitudeDeg);
    pm->Tie("position/long-gc-deg", this, &AVPropagate::GetLongitudeDeg, &AVPropagate::SetLongitudeDeg);
    pm->Tie("position/lat-geod-rad", this, &AVPropagate::GetGeodLatitudeRad);
    pm->Tie("position/geod-alt-ft", this, &AVPropagate::GetGeodAltitude);
    pm->Tie("position/radius-to-vehicle-ft", this, &AVPropagate::GetRadius);
    pm->Tie("position/epa-rad", this, &AVPropagate::GetEarthPositionAngle);
    // The group number travels with the property, so one getter and one setter serve all four
    // integrators.
    for (int g = 0; g < 4; ++g)
        pm->Tie(kIntegratorProperties[g], this, g, &AVPropagate::GetIntegrator, &AVPropagate::SetIntegrator);
    pm->Tie("velocities/h-dot-fps", this, &AVPropagate::GetClimbRate);
    pm->Tie("velocities/ned-velocity-mag-fps", this, &AVPropagate::GetNEDVelocityMagnitude);
    pm->Tie("position/h-sl-meters", this, &AVPropagate::GetAltitudeASLmeters, &AVPropagate::SetAltitudeASLmeters);
    pm->Tie("position/lat-geod-deg", this, &AVPropagate::GetGeodLatitudeDeg);
    pm->Tie("position/geod-alt-km", this, &AVPropagate::GetGeodAltitudeKm);
    pm->Tie("position/h-agl-km", this, &AVPropagate::GetDistanceAGLKm, &AVPropagate::SetDistanceAGLKm);
    pm->Tie("position/terrain-elevation-asl-ft", this, &AVPropagate::GetTerrainElevation,
            &AVPropagate::SetTerrainElevation, false);
    pm->Tie("metrics/terrain-radius", this, &AVPropagate::GetTerrainRadius);
    const char* const degrees[3] = {"attitude/phi-deg", "attitude/theta-deg", "attitude/psi-deg"};
    // These are further names for the angles tied above as attitude/phi-rad, theta-rad and
    // psi-rad, and they read through the same getter.
    const char* const named[3] = {"attitude/roll-rad", "attitude/pitch-rad", "attitude/heading-true-rad"};
    for (int i = 1; i <= 3; ++i) {
        pm->Tie(degrees[i - 1], this, i, static_cast<Indexed>(&AVPropagate::GetEulerDeg));
        pm->Tie(named[i - 1], this, i, static_cast<Indexed>(&AVPropagate::GetEuler));
    }
    // The request object holds a reference to this object and is registered with it, for the
    // destructor's UntieOwner to find.
    pm->TieAccessor("simulation/write-state-file", StateFileRequest(*this), false, true, this);
}

double AVPropagate::GetTerrainRadius() const
{
    return FDMExec->GetGroundCallback()->GetTerrainGeoCentRadius(VState.vLocation);
}

// Height of the ground above sea level below the vehicle, as the difference of two distances from
// the earth's centre.
double AVPropagate::GetTerrainElevation() const
{
    return GetTerrainRadius() - FDMExec->GetGroundCallback()->SeaLevelRadiusAt(VState.vLocation);
}

// The reverse of GetTerrainElevation: with a sea level radius of 20900000 ft, an elevation of 500
// sets a terrain radius of 20900500 ft. The value goes to the executive's ground callback and not
// into this model's state.
void AVPropagate::SetTerrainElevation(double e)
{
    AVGroundCallback* ground = FDMExec->GetGroundCallback();
    ground->SetTerrainGeoCentRadius(ground->SeaLevelRadiusAt(VState.vLocation) + e);
}

// Version 1 gives the flat form and any other number the version 2 form; WriteStateFile has
// already refused numbers other than 1 and 2. The two forms differ in the quantities they store as
// well as in their layout.
std::string AVPropagate::StateFileText(int version) const
{
    std::ostringstream os;
    const AVColumnVector3& e = VState.qAttitudeLocal.GetEulerAngles();
    const double d = 57.29577951308232;
    auto line = [&os](const char* indent, const char* open, double v, const char* close, const char* tail = "") {
        os << indent << open << " " << v << " " << close << tail << "\n";
    };
    os << "<?xml version=\"1.0\"?>\n";
    if (version == 1) {
        os << "<initialize name=\"reset00\">\n";
        // Velocities are in body axes in this version; the other one writes them along the local
        // axes.
        line("  ", "<ubody unit=\"FT/SEC\">", VState.vUVW(1), "</ubody>", " ");
        line("  ", "<vbody unit=\"FT/SEC\">", VState.vUVW(2), "</vbody>", " ");
        line("  ", "<wbody unit=\"FT/SEC\">", VState.vUVW(3), "</wbody>", " ");
        line("  ", "<phi unit=\"DEG\">", e(1) * d, "</phi>");
        line("  ", "<theta unit=\"DEG\">", e(2) * d, "</theta>");
        line("  ", "<psi unit=\"DEG\">", e(3) * d, "</psi>");
        line("  ", "<longitude unit=\"DEG\">", GetLongitudeDeg(), "</longitude>");
        line("  ", "<latitude unit=\"DEG\">", GetLatitudeDeg(), "</latitude>");
        // The height here is above the ground, so the file gives the same altitude above sea level
        // again only over the same terrain.
        line("  ", "<altitude unit=\"FT\">", GetDistanceAGL(), "</altitude>");
        os << "</initialize>\n";
        return os.str();
    }
    os << "<initialize name=\"IC File\" version=\"2.0\">\n\n";
    os << "  <position frame=\"ECEF\">\n";
    // The latitude is geodetic here and the altitude counts from sea level, unlike in version 1.
    line("    ", "<latitude unit=\"DEG\" type=\"geodetic\">", GetGeodLatitudeDeg(), "</latitude>");
    line("    ", "<longitude unit=\"DEG\">", GetLongitudeDeg(), "</longitude>");
    line("    ", "<altitudeMSL unit=\"FT\">", GetAltitudeASL(), "</altitudeMSL>");
    os << "  </position>\n\n  <orientation unit=\"DEG\" frame=\"LOCAL\">\n";
    // The Euler angles are stored as phi, theta and psi, so yaw is the third.
    line("    ", "<yaw>", e(3) * d, "</yaw>");
    line("    ", "<pitch>", e(2) * d, "</pitch>");
    line("    ", "<roll>", e(1) * d, "</roll>");
    os << "  </orientation>\n\n  <velocity unit=\"FT/SEC\" frame=\"LOCAL\">\n";
    line("    ", "<x>", vVel(1), "</x>");
    line("    ", "<y>", vVel(2), "</y>");
    line("    ", "<z>", vVel(3), "</z>");
    os << "  </velocity>\n\n  <attitude_rate unit=\"DEG/SEC\" frame=\"BODY\">\n";
    // These are the rates relative to the earth, so a vehicle standing still on the ground writes
    // zeros.
    line("    ", "<roll>", VState.vPQR(1) * d, "</roll>");
    line("    ", "<pitch>", VState.vPQR(2) * d, "</pitch>");
    line("    ", "<yaw>", VState.vPQR(3) * d, "</yaw>");
    os << "  </attitude_rate>\n\n</initialize>\n";
    return os.str();
}

// Returns whether the request was met: 0 asks for nothing and succeeds, and a refused or failed
// write gives false and a message on the error stream.
bool AVPropagate::WriteStateFile(int version)
{
    if (version == 0)
        return true;
    if (version != 1 && version != 2) {
        std::cerr << "When writing a state file, the supplied value must be 1 or 2 for the version number of the "
                     "resulting IC file"
                  << std::endl;
        return false;
    }
    // Any property writer may ask for the file, network servers included: it goes only into the
    // user's state folder, through the host's write whitelist, and never over another file
    // half-written.
    const KSPath folder = HostHooks().stateFolder;
    if (folder.isNull()) {
        std::cerr << "No folder for state files is set: the state file is not written." << std::endl;
        return false;
    }
    char name[64];
    // The simulation time makes the name, with six decimals: 12.5 s gives initfile.12.500000.xml.
    std::snprintf(name, sizeof name, "initfile.%f.xml", FDMExec->GetSimTime());
    const KSPath path(folder, name);
    // When the host has set the mayWrite hook, its answer for the full path decides.
    if (HostHooks().mayWrite ? !HostHooks().mayWrite(path) : !IsInsideFolders(folder, {folder})) {
        std::cerr << "Writing the state file " << path.utf8Str() << " is not allowed." << std::endl;
        return false;
    }
    // The text goes to a neighbouring .part file first and takes the final name only when
    // complete.
    KSPath partial = path;
    partial.concat(".part");
    bool written = false;
    {
        ks_ofstream out(partial, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
        if (out.is_open()) {
            out << StateFileText(version);
            // Buffered text may reach the disk only on closing, so the stream is closed before it
            // is asked for errors; a full disk would otherwise go unnoticed. Leaving this block
            // also ends the stream before the rename.
            out.close();
            written = !out.fail();
        }
    }
    // The rename is tried only after a good write, and the partial file is removed if either of
    // them fails.
    if (!written || !partial.rename(path)) {
        partial.remove();
        std::cerr << "Could not open and/or write the state to the initial conditions file: " << path << std::endl;
        return false;
    }
    return true;
}

// Chooses the method for one of the four groups. A group outside 0 to 3 is ignored without a
// message, and a refused method leaves the old one in place.
void AVPropagate::SetIntegrator(int group, int kind)
{
    if (group < 0 || group > 3)
        return;
    // Only the attitude can use the exponential and local-linearisation methods; choosing them
    // for a vector group is refused here rather than failing halfway through a step.
    if (group != 2 && (kind == eBuss1 || kind == eBuss2 || kind == eLocalLinearization)) {
        std::cerr << "Can only use Buss (1 & 2) or local linearization integration methods in for rotational "
                     "position! ("
                  << kIntegratorProperties[group] << " stays " << integrators[group] << ")" << std::endl;
        return;
    }
    integrators[group] = kind;
}

// Puts the vehicle 4 ft above the terrain and restores the four default methods, so integrators
// chosen through the properties do not survive a reset.
bool AVPropagate::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    VState.vLocation.SetEllipse(in.SemiMajor, in.SemiMinor);
    VState.vLocation.SetRadius(FDMExec->GetGroundCallback()->GetTerrainGeoCentRadius(VState.vLocation) + 4.0);
    integrators[0] = eRectEuler;
    integrators[1] = eAdamsBashforth2;
    integrators[2] = eRectEuler;
    integrators[3] = eAdamsBashforth3;
    // The angle and the two matrices describe the same rotation and have to be reset together.
    epa = 0.0;
    Ti2ec = Tec2i = AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);
    return true;
}

// Each matrix once: the location and the attitude give their own matrix and its transpose.
[[gnu::hot]] void AVPropagate::UpdateLocationMatrices()
{
    Tl2ec = VState.vLocation.GetTl2ec();
    Tec2l = VState.vLocation.GetTec2l();
    Ti2l = Tec2l * Ti2ec;
    Tl2i = Ti2l.Transposed();
}

// Must follow UpdateLocationMatrices and any change of Tec2i, because Tl2i and Tec2i are read
// here. Both products pass through inertial axes: local to inertial to body, and earth-fixed to
// inertial to body.
[[gnu::hot]] void AVPropagate::UpdateBodyMatrices()
{
    Ti2b = VState.qAttitudeECI.GetMatrix();
    Tb2i = VState.qAttitudeECI.GetInverseMatrix();
    Tl2b = Ti2b * Tl2i;
    Tb2l = Tl2b.Transposed();
    Tec2b = Ti2b * Tec2i;
    Tb2ec = Tec2b.Transposed();
}

// Uses the inertial attitude and the inertial body rates, so it has to be repeated whenever either
// changes; the next integration step takes the result as its newest derivative.
[[gnu::hot]] void AVPropagate::ComputeAttitudeRate() { attitudeRate(VState.qAttitudeECI, VState.vPQRi, VState.vQtrndot); }

// Stores the height above ground and the velocities of the terrain below the vehicle, and marks
// them current. Run does not call it but sets terrainStale, which leaves the cost of the ground
// query out of the step.
[[gnu::hot]] void AVPropagate::QueryTerrain() const
{
    terrainStale = false;
    AVLocation contact;
    AVColumnVector3 normal;
    lastDistanceAGL = FDMExec->GetGroundCallback()->GetAGLevel(VState.vLocation, contact, normal, LocalTerrainVelocity,
                                                               LocalTerrainAngularVelocity);
}

// Brings the dependent values in line after the location was changed from outside. The inertial
// attitude and the body velocity are held, so the local attitude and the local velocity change
// with the place.
void AVPropagate::RefreshDerivedState()
{
    QueryTerrain();
    VState.vInertialPosition = Tec2i * VState.vLocation.GetECEF();
    UpdateLocationMatrices();
    UpdateBodyMatrices();
    vVel = Tb2l * VState.vUVW;
    VState.qAttitudeLocal = AVQuaternion(Tl2b);
}

// Sets the whole state from a local attitude and earth-relative velocities and rates. The inputs
// for the ellipse and the planet's rotation must be set beforehand. The order is fixed: the earth
// angle gives the matrices that place the vehicle, these turn the local attitude into the inertial
// one, and the velocities need the body matrices made from that.
void AVPropagate::SetInertialState(const AVLocation& location, const AVQuaternion& localAttitude,
                                   const AVColumnVector3& uvw, const AVColumnVector3& pqr, double earthPositionAngle)
{
    VState.vLocation = location;
    VState.vLocation.SetEllipse(in.SemiMajor, in.SemiMinor);
    epa = earthPositionAngle;
    const double ce = std::cos(epa), se = std::sin(epa);
    // Turns inertial into earth-fixed coordinates. At an epa of 90 degrees the inertial point (1,
    // 0, 0) becomes (0, -1, 0), because the earth has turned ahead of it.
    Ti2ec = AVMatrix33(ce, se, 0, -se, ce, 0, 0, 0, 1);
    Tec2i = Ti2ec.Transposed();
    VState.vInertialPosition = Tec2i * VState.vLocation.GetECEF();
    UpdateLocationMatrices();
    VState.qAttitudeLocal = localAttitude;
    // Needs the Ti2l just computed for this location and earth angle; with an old one the vehicle
    // would be tilted against the horizon.
    VState.qAttitudeECI = AVQuaternion(Ti2l) * VState.qAttitudeLocal;
    UpdateBodyMatrices();
    VState.vUVW = uvw;
    vVel = Tb2l * VState.vUVW;
    QueryTerrain();
    VState.vPQR = pqr;
    // The earth's rate is given in inertial axes and is rotated into the body before it is added.
    VState.vPQRi = VState.vPQR + Ti2b * in.vOmegaPlanet;
    CalculateInertialVelocity();
    ComputeAttitudeRate();
}

// Takes over another vehicle's motion and rebuilds the matrices from it. The earth angle and Ti2ec
// stay this vehicle's own, so both must agree with the source for the copied location and inertial
// position to mean the same point.
void AVPropagate::CopyStateFrom(const VehicleState& source)
{
    VState.vLocation = source.vLocation;
    VState.vLocation.SetEllipse(in.SemiMajor, in.SemiMinor);
    UpdateLocationMatrices();
    // This also computes the attitude rate, but from the old body rates; hence the second
    // computation at the end.
    SetInertialOrientation(source.qAttitudeECI);
    QueryTerrain();
    VState.vUVW = source.vUVW;
    vVel = Tb2l * VState.vUVW;
    VState.vPQR = source.vPQR;
    VState.vPQRi = VState.vPQR + Ti2b * in.vOmegaPlanet;
    VState.vInertialPosition = source.vInertialPosition;
    // The step integrates from the inertial velocity: a child keeping its own (at rest in
    // inertial space when it never had an initial condition) would fly at the earth's turning
    // speed, some 1500 ft/s, while it sits on its carrier.
    VState.vInertialVelocity = source.vInertialVelocity;
    ComputeAttitudeRate();
}

// Fills the whole history with the current derivative, so that a multi-step method starts as if
// the motion had been steady. Since the weights of each method add up to 1, the first step is then
// a plain derivative times dt if that derivative has not changed.
void AVPropagate::InitializeDerivatives()
{
    VState.dqPQRidot.Fill(&in.vPQRidot(1));
    VState.dqUVWidot.Fill(&in.vUVWidot(1));
    VState.dqInertialVelocity.Fill(&VState.vInertialVelocity(1));
    const AVQuaternion& rate = VState.vQtrndot;
    // The history takes a plain array, so the four components are copied out first.
    const double components[4] = {rate(1), rate(2), rate(3), rate(4)};
    VState.dqQtrndot.Fill(components);
}

// Stops the vehicle relative to the earth, not in inertial space: it keeps the velocity and rate
// of the turning earth. Passing false does nothing.
void AVPropagate::ApplyHoldDown(bool on)
{
    if (!on)
        return;
    VState.vUVW = AVColumnVector3();
    CalculateInertialVelocity();
    VState.vPQR = AVColumnVector3();
    VState.vPQRi = Ti2b * in.vOmegaPlanet;
    ComputeAttitudeRate();
    // The older derivatives belong to the motion before the hold and would still enter the next
    // steps of a multi-step method.
    InitializeDerivatives();
}

// The product of two vectors is the cross product, so the second term is the speed of the turning
// earth at this place, and the order of its factors matters. Tb2i, vUVW and the inertial position
// must be current.
void AVPropagate::CalculateInertialVelocity()
{
    VState.vInertialVelocity = Tb2i * VState.vUVW + in.vOmegaPlanet * VState.vInertialPosition;
}

void AVPropagate::SetInertialOrientation(const AVQuaternion& q)
{
    VState.qAttitudeECI = q;
    // The matrices below are rotations only for a unit quaternion, so the given one is scaled
    // first.
    VState.qAttitudeECI.Normalize();
    UpdateBodyMatrices();
    VState.qAttitudeLocal = AVQuaternion(Tl2b);
    ComputeAttitudeRate();
}

// The reverse of CalculateInertialVelocity: the earth's speed at this place is taken off before
// the rest is turned into body axes.
void AVPropagate::SetInertialVelocity(const AVColumnVector3& v)
{
    VState.vInertialVelocity = v;
    VState.vUVW = Ti2b * (VState.vInertialVelocity - in.vOmegaPlanet * VState.vInertialPosition);
    vVel = Tb2l * VState.vUVW;
}

// The argument is in inertial axes, while vPQRi holds the same rotation in body axes.
void AVPropagate::SetInertialRates(const AVColumnVector3& v)
{
    VState.vPQRi = Ti2b * v;
    VState.vPQR = VState.vPQRi - Ti2b * in.vOmegaPlanet;
    ComputeAttitudeRate();
}

void AVPropagate::SetLatitude(double lat)
{
    VState.vLocation.SetLatitude(lat);
    RefreshDerivedState();
}

void AVPropagate::SetLongitude(double lon)
{
    VState.vLocation.SetLongitude(lon);
    RefreshDerivedState();
}

void AVPropagate::SetLocation(const AVLocation& l)
{
    VState.vLocation = l;
    // The copied location comes with its own ellipse settings, so this vehicle's are put in again
    // before geodetic values are derived.
    VState.vLocation.SetEllipse(in.SemiMajor, in.SemiMinor);
    RefreshDerivedState();
}

// Altitude is kept as a distance from the earth's centre, so the sea level radius at the present
// place is added. Changing the latitude afterwards keeps this distance and not the altitude.
void AVPropagate::SetAltitudeASL(double h)
{
    VState.vLocation.SetRadius(FDMExec->GetGroundCallback()->SeaLevelRadiusAt(VState.vLocation) + h);
    RefreshDerivedState();
}

// As for the altitude above sea level, but counted from the terrain radius: 1000 ft over ground at
// 20900500 ft gives 20901500 ft.
void AVPropagate::SetAltitudeAGL(double h)
{
    VState.vLocation.SetRadius(FDMExec->GetGroundCallback()->GetTerrainGeoCentRadius(VState.vLocation) + h);
    RefreshDerivedState();
}

[[gnu::hot]] double AVPropagate::GetAltitudeASL() const
{
    return VState.vLocation.GetRadius() - FDMExec->GetGroundCallback()->SeaLevelRadiusAt(VState.vLocation);
}

// Asks the ground anew on each call and drops the other results, so the values stored by
// QueryTerrain stay as they are.
double AVPropagate::GetDistanceAGL() const
{
    AVLocation contact;
    AVColumnVector3 normal, v, w;
    return FDMExec->GetGroundCallback()->GetAGLevel(VState.vLocation, contact, normal, v, w);
}

// Moves both records of the position by the same distance, using the matrices of the last update.
// Run rebuilds the location from the inertial position, so a shift applied to the location alone
// would be lost at the next step. A delta of (1, 0, 0) moves the reference point 1 ft towards the
// tail.
void AVPropagate::ShiftLocationInBodyAxes(const AVColumnVector3& delta)
{
    VState.vInertialPosition -= Tb2i * delta;
    VState.vLocation = VState.vLocation.GetECEF() - Tb2ec * delta;
}

// The argument is half the rotation vector: a length of pi/2 about x gives (0, 1, 0, 0), which is
// half a turn in roll.
AVQuaternion AVPropagate::QExp(const AVColumnVector3& omega)
{
    const double angle = omega.Magnitude();
    // At a zero angle the quotient would be 0 / 0; its limit of 1 is used and the result is the
    // identity.
    const double k = angle == 0.0 ? 1.0 : std::sin(angle) / angle;
    return AVQuaternion(std::cos(angle), omega(1) * k, omega(2) * k, omega(3) * k);
}

// The new derivative is pushed before the sum is formed, so slot 0 is the current one. Each call
// therefore moves the history on by one step and must happen once per step.
[[gnu::hot]] void AVPropagate::Integrate(AVColumnVector3& integrand, const AVColumnVector3& val, History<3>& h, double dt,
                            int kind)
{
    const double newest[3] = {val(1), val(2), val(3)};
    h.Push(newest);
    integrateComponents(&integrand(1), h, dt, kind);
}

[[gnu::hot]] void AVPropagate::IntegrateAttitude(double dt, int kind)
{
    AVQuaternion& q = VState.qAttitudeECI;
    const AVQuaternion& rate = VState.vQtrndot;
    const double newest[4] = {rate(1), rate(2), rate(3), rate(4)};
    // The history is kept up for the methods below that do not read it too, so a later change to a
    // multi-step method finds recent derivatives.
    VState.dqQtrndot.Push(newest);
    switch (kind) {
    case eBuss1:
        // Treats the body rate as constant over the step. With 0.2 rad/s and a dt of 0.1 the half
        // angle is 0.01. The product of two unit quaternions keeps its length apart from rounding.
        q = q * QExp(VState.vPQRi * (0.5 * dt));
        return;
    case eBuss2: {
        const AVColumnVector3& w = VState.vPQRi;
        const AVColumnVector3& wd = in.vPQRidot;
        // An average rate for the step: the rate at its middle, plus a cross product term for an
        // axis that turns while the body rotates.
        const AVColumnVector3 W = w + wd * (0.5 * dt) + (wd * w) * (dt * dt / 12.0);
        q = q * QExp(W * (0.5 * dt));
        return;
    }
    case eLocalLinearization: {
        const AVColumnVector3 a = VState.vPQRi * 0.5, b = in.vPQRidot * 0.5;
        const double s2 = VState.vPQRi.Magnitude() * VState.vPQRi.Magnitude();
        // The rate is a divisor in C2, C3 and C4, so a floor keeps a vehicle that does not rotate
        // from dividing by zero.
        const double s = s2 > 1e-6 ? std::sqrt(s2) : 1e-6;
        const double r = 0.5 * dt * s;
        const double C1 = std::cos(r), C2 = 2.0 * std::sin(r) / s, C3 = 4.0 * (1.0 - C1) / (s * s),
                     C4 = 4.0 * (dt - C2) / (s * s);
        const AVColumnVector3 V = a * C2 + b * C3 + (a * b) * C4;
        q = q * AVQuaternion(C1 - C4 * DotProduct(a, b), V(1), V(2), V(3));
        // The four components come from separate approximations, so their length is not exactly 1.
        q.Normalize();
        return;
    }
    default: {
        double* components = &q(1);  // marks the attitude's matrices stale
        integrateComponents(components, VState.dqQtrndot, dt, kind);
        normalizeComponents(components);
        return;
    }
    }
}

// Advances the state by one step and rebuilds what follows from it. Returns true when the base
// model skips this frame; a held frame returns false with the state untouched.
[[gnu::hot]] bool AVPropagate::Run(bool holding)
{
    // The base's rate divider and trace have nothing to do at rate 1 without the trace bit.
    if ((rate != 1 || (DebugLevel & 4)) && AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    // The model runs once in every rate frames, so one step covers them all: a rate of 4 at 1/120
    // s steps by 1/30 s.
    const double dt = rate * in.DeltaT;
    // At a time step of 0 the integration is skipped, so no derivative enters the histories, but
    // the derived values below are still refreshed.
    if (FDMExec->GetDeltaT() != 0.0) {
        // The attitude goes before the body rates and the position before the velocity, so each
        // uses the rate or velocity from the start of the step.
        IntegrateAttitude(dt, integrators[2]);
        Integrate(VState.vPQRi, in.vPQRidot, VState.dqPQRidot, dt, integrators[0]);
        Integrate(VState.vInertialPosition, VState.vInertialVelocity, VState.dqInertialVelocity, dt, integrators[3]);
        Integrate(VState.vInertialVelocity, in.vUVWidot, VState.dqUVWidot, dt, integrators[1]);
    }
    // The earth turns by the same dt as the vehicle moves; otherwise the ground would slide
    // beneath it.
    epa += in.vOmegaPlanet(3) * dt;
    const double ce = std::cos(epa), se = std::sin(epa);
    Ti2ec = AVMatrix33(ce, se, 0, -se, ce, 0, 0, 0, 1);
    Tec2i = Ti2ec.Transposed();
    // The inertial position is the integrated one, and the location is derived from it with the
    // new earth angle. All matrices after this depend on the location.
    VState.vLocation = Ti2ec * VState.vInertialPosition;
    UpdateLocationMatrices();
    UpdateBodyMatrices();
    // Taking off the earth's own speed leaves the velocity relative to the ground, so this is zero
    // for a vehicle turning with the earth.
    VState.vUVW = Ti2b * (VState.vInertialVelocity - in.vOmegaPlanet * VState.vInertialPosition);
    terrainStale = true;
    VState.vPQR = VState.vPQRi - Ti2b * in.vOmegaPlanet;
    // Prepares the derivative that the next step pushes, from the attitude and rates just
    // integrated.
    ComputeAttitudeRate();
    VState.qAttitudeLocal = Tl2b.ToQuaternion();
    normalizeComponents(&VState.qAttitudeLocal(1));
    vVel = Tb2l * VState.vUVW;
    // Bit 8 of the debug level prints the report on each step, and bit 16 turns on the limits in
    // CheckSanity.
    if (DebugLevel > 0 && (DebugLevel & 8))
        std::cout << PropagationReport();
    if (DebugLevel > 0 && (DebugLevel & 16))
        CheckSanity();
    return false;
}

namespace {

// Writes the components with 16 digits on a stream of its own, so the precision of the caller's
// stream stays unchanged. The scale turns radians into degrees, or is 1 for no change.
std::string componentText(const AVColumnVector3& v, double scale)
{
    std::ostringstream os;
    os << std::setprecision(16) << v(1) * scale << ", " << v(2) * scale << ", " << v(3) * scale;
    return os.str();
}

} // namespace

// Gives the same state in several frames side by side. The velocity relative to the earth is not
// stored in earth-fixed axes, so it is turned there from the body velocity for this report.
std::string AVPropagate::StateReport() const
{
    constexpr double d = 57.29577951308232;
    std::ostringstream os;
    os << std::endl
       << std::string(66, '-') << std::endl
       << "State Report at sim time: " << FDMExec->GetSimTime() << " seconds" << std::endl
       << "  Position" << std::endl
       << "    ECI:   " << componentText(VState.vInertialPosition, 1.0) << " (x,y,z, in ft)" << std::endl
       << "    ECEF:  " << VState.vLocation.GetECEF() << " (x,y,z, in ft)" << std::endl
       << "    Local: " << std::setprecision(16) << GetGeodLatitudeDeg() << ", " << GetLongitudeDeg() << ", "
       << GetAltitudeASL() << " (geodetic lat, lon, alt ASL in deg and ft)" << std::endl
       << std::endl
       << "  Orientation" << std::endl
       << "    ECI:   " << componentText(VState.qAttitudeECI.GetEulerAngles(), d) << " (phi, theta, psi in deg)"
       << std::endl
       << "    Local: " << componentText(VState.qAttitudeLocal.GetEulerAngles(), d) << " (phi, theta, psi in deg)"
       << std::endl
       << std::endl
       << "  Velocity" << std::endl
       << "    ECI:   " << componentText(VState.vInertialVelocity, 1.0) << " (x,y,z in ft/s)" << std::endl
       << "    ECEF:  " << componentText(Tb2ec * VState.vUVW, 1.0) << " (x,y,z in ft/s)" << std::endl
       << "    Local: " << vVel << " (n,e,d in ft/sec)" << std::endl
       << "    Body:  " << VState.vUVW << " (u,v,w in ft/sec)" << std::endl
       << std::endl
       << "  Body Rates (relative to given frame, expressed in body frame)" << std::endl
       << "    ECI:   " << componentText(VState.vPQRi, d) << " (p,q,r in deg/s)" << std::endl
       << "    ECEF:  " << componentText(VState.vPQR, d) << " (p,q,r in deg/s)" << std::endl;
    return os.str();
}

void AVPropagate::PrintStateReport() const { std::cout << StateReport(); }

std::string AVPropagate::PropagationReport() const
{
    constexpr double d = 57.29577951308232;
    // Fills the reset code with spaces up to 8 characters, so a code of 4 gets 4 spaces. The min
    // matters because the sizes are unsigned: a longer code would make the difference wrap to a
    // huge count.
    const std::string pad = resetint + std::string(8 - std::min<size_t>(8, resetint.size()), ' ');
    const std::string padWide = resetint + std::string(10 - std::min<size_t>(10, resetint.size()), ' ');
    std::ostringstream os;
    os << std::setprecision(3) << std::endl
       << highint << "  Propagation Report (English units: ft, degrees) at simulation time " << FDMExec->GetSimTime()
       << " seconds" << resetint << std::endl
       << std::endl
       << highint << "  Earth Position Angle (deg): " << pad << epa * d << std::endl
       << std::endl
       << highint << "  Body velocity (ft/sec): " << pad << VState.vUVW << std::endl
       << highint << "  Local velocity (ft/sec): " << pad << vVel << std::endl
       << highint << "  Inertial velocity (ft/sec): " << pad << VState.vInertialVelocity << std::endl
       << highint << "  Inertial Position (ft): " << padWide << VState.vInertialPosition << std::endl
       << highint << "  Latitude (deg): " << pad << GetLatitudeDeg() << std::endl
       << highint << "  Longitude (deg): " << pad << GetLongitudeDeg() << std::endl
       << highint << "  Altitude ASL (ft): " << pad << GetAltitudeASL() << std::endl
       << std::endl;
    // Pointers avoid copying the matrices; they are used within this call only.
    const std::pair<const char*, const AVMatrix33*> matrices[] = {
        {"  Matrix ECEF to Body (Orientation of Body with respect to ECEF): ", &Tec2b},
        {"  Matrix Body to ECEF (Orientation of ECEF with respect to Body):", &Tb2ec},
        {"  Matrix Local to Body (Orientation of Body with respect to Local):", &Tl2b},
        {"  Matrix Body to Local (Orientation of Local with respect to Body):", &Tb2l},
        {"  Matrix Local to ECEF (Orientation of ECEF with respect to Local):", &Tl2ec},
        {"  Matrix ECEF to Local (Orientation of Local with respect to ECEF):", &Tec2l},
        {"  Matrix ECEF to Inertial (Orientation of Inertial with respect to ECEF):", &Tec2i},
        {"  Matrix Inertial to ECEF (Orientation of ECEF with respect to Inertial):", &Ti2ec},
        {"  Matrix Inertial to Body (Orientation of Body with respect to Inertial):", &Ti2b},
        {"  Matrix Body to Inertial (Orientation of Inertial with respect to Body):", &Tb2i},
        {"  Matrix Inertial to Local (Orientation of Local with respect to Inertial):", &Ti2l},
        {"  Matrix Local to Inertial (Orientation of Inertial with respect to Local):", &Tl2i},
    };
    for (const auto& [label, m] : matrices) {
        os << highint << label << resetint << std::endl;
        for (unsigned r = 1; r <= 3; ++r)
            os << "    " << (*m)(r, 1) << "\t" << (*m)(r, 2) << "\t" << (*m)(r, 3) << std::endl;
        // The angles are worked out from each matrix itself, so they can be compared with the
        // attitude kept elsewhere in the state.
        const AVColumnVector3 euler = m->ToQuaternion().GetEulerAngles();
        os << "    Associated Euler angles (deg): " << euler(1) * d << ", " << euler(2) * d << ", " << euler(3) * d
           << std::endl
           << std::endl;
    }
    return os.str();
}

// Tests the rotation rate, the speed and then the height, and reports the first limit passed. The
// ground query comes last and is made only when the first two are within bounds.
void AVPropagate::CheckSanity()
{
    // A state gone wild ends the run like a crash, with its reason, instead of the program.
    std::ostringstream why;
    if (VState.vPQR.Magnitude() > 1000.0)
        why << "Vehicle rotation rate is excessive (>1000 rad/sec): " << VState.vPQR.Magnitude();
    else if (VState.vUVW.Magnitude() > 1.0e10)
        why << "Vehicle velocity is excessive (>1e10 ft/sec): " << VState.vUVW.Magnitude();
    else if (std::fabs(GetDistanceAGL()) > 1.0e10)
        why << "Vehicle altitude is excessive (>1e10 ft): " << GetDistanceAGL();
    else
        return;
    std::cerr << std::endl << why.str() << std::endl;
    // The executive gets the same text as the error stream, as the reason for the end of the run.
    FDMExec->Terminate(why.str());
}

} // namespace Tessim
