/*
 * Advances a light aircraft by one explicit step per update: controls and air-relative velocity
 * give coefficients, these give forces and moments, and the resulting accelerations are integrated
 * into body velocity, rates, attitude and position. init seeds the private state from the
 * interface and the presets, and has to run before the first update. Latitude, longitude and
 * attitude then live in private members, while altitude and height above ground are read back from
 * the interface at the start of each step. The end of update publishes everything to the inherited
 * fields.
 */
#include "src/FDM/SP/ai_sim.hpp"

#include "src/Aircraft/controls.hpp"

#include "src/FDM/ufo.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Feet, pounds and slugs have to stay consistent, because force over kMass is used directly as
// ft/s^2; kMass times 32.174 is a weight of about 2267 lb.
constexpr double S = 174, C = 4.9, B = 35.8, kMass = 70.460617;
const KSVec3<double> kThrust(1223.0873, 0, 0), kThrustPerMach(-0.096 / 281.25 * 1116.45, 0, 0);
const KSVec3<double> kGravity(0, 0, 32.174);
constexpr double CL0 = 0.307, CLa = 5.13, CLadot = 1.7, CLq = 3.9, CLdf = 0.36913714;
constexpr double CD0 = 0.027, CDa = 0.158, CDb = 0.192, CDdf = 0.027227137, K = 0.0446;
constexpr double CYb = -0.31, CYp = 0.006, CYr = 0.262, CYdr = 0.025411993;
// The angles are in radians. Negative Cma turns the nose back towards zero angle of attack,
// negative Cmq opposes the pitch rate, and negative Cmde makes positive elevator push the nose
// down: 0.2 adds about -0.088 to Cm.
constexpr double Cma = -1.0, Cmadot = -4.42, Cmq = -10.5, Cmde = -0.43982297, Cmdf = -0.030892329;

// The 1976 standard atmosphere every 1000 ft: density (slug/ft^3) and speed of sound (ft/s).
struct Atmosphere {
    std::array<double, 101> density{}, soundSpeed{};
    Atmosphere()
    {
        struct Layer {
            double base, lapse;
        };
        const Layer layers[] = {{0, -0.0065}, {11000, 0}, {20000, 0.001}, {32000, 0.0028}, {47000, 0}, {51000, -0.0028}, {71000, -0.002}};
        for (int i = 0; i <= 100; ++i) {
            const double h = i * 1000 * 0.3048;
            double T = 288.15, p = 101325;
            // Temperature and pressure are carried from layer to layer up to h. At 40000 ft (12192
            // m) the first layer cools the air to 216.65 K over 11000 m, and the second keeps that
            // temperature for the remaining 1192 m.
            for (int l = 0; l < 7; ++l) {
                const double top = l < 6 ? layers[l + 1].base : 1e9;
                const double dh = std::min(h, top) - layers[l].base;
                if (dh <= 0)
                    break;
                const double a = layers[l].lapse;
                const double T1 = T + a * dh;
                // A layer of constant temperature needs the exponential form, since the power form
                // divides by the lapse rate.
                p = a == 0 ? p * std::exp(-9.80665 * dh / (287.053 * T)) : p * std::pow(T1 / T, -9.80665 / (a * 287.053));
                T = T1;
            }
            density[size_t(i)] = p / (287.053 * T) * 0.0019403203;
            soundSpeed[size_t(i)] = std::sqrt(1.4 * 287.053 * T) / 0.3048;
        }
    }
};

const Atmosphere& atmo()
{
    // Built on the first call and shared by all instances afterwards.
    static const Atmosphere table;
    return table;
}

KSMatrix4<double> rotationOf(const KSVec3<double>& v) { return KSMatrix4<double>::rotate(KSQuat<double>::fromAngleAxis(v)); }

} // namespace

AVAISim::AVAISim()
{
    (void)avGetString("sim/aero");
    _inverseMass = KSVec3<double>(1, 1, 1) * (1 / kMass);
    _inertia = {948, 1346, 1967};
    _inverseInertia = {1 / 948.0, 1 / 1346.0, 1 / 1967.0};
    const KSVec3<double> cg(-2.2, 0, -22.5);
    const KSVec3<double> gear[3] = {{-50, 0, -78.9}, {15, -43, -74.9}, {15, 43, -74.9}};
    const double spring[3] = {1800, 5400, 5400}, damping[3] = {600, 1600, 1600};
    for (int i = 0; i < 3; ++i) {
        // Subtracting from cg and dividing by 12 turns inches measured aft and up into feet
        // forward and down from the centre of gravity. The first contact becomes (47.8, 0, 56.4) /
        // 12, about 3.98 ft ahead and 4.7 ft below.
        const KSVec3<double> p = (cg - gear[i]) * (1 / 12.0);
        if (p[2] < _agl)
            _agl = p[2];
        _contacts.push_back({p, spring[i], damping[i]});
    }
    _contacts.push_back({cg * (1 / 12.0), 20000, 2000});
}

AVAISim::~AVAISim() = default;

void AVAISim::init()
{
    common_init();
    KS_LOG(KS_FLIGHT, KS_INFO, "Starting initializing AISim");
    set_Altitude(get_Altitude() - _agl);
    _lat = get_Latitude();
    _lon = get_Longitude();
    _alt = get_Altitude();
    _agl = 0;
    // The first step reads the height above ground from the interface: without it an air
    // start would begin with every contact a few feet deep in the ground.
    altitude_agl = _alt - runway_altitude;
    _euler = euler_angles_v;
    _uvw = {avGetDouble("sim/presets/uBody-fps"), avGetDouble("sim/presets/vBody-fps"), avGetDouble("sim/presets/wBody-fps")};
}

void AVAISim::atmosphere(double V)
{
    // Heights outside the table use its end rows. At 120000 ft h is 100, i is held at 99 and f
    // becomes 1, so row 100 is used and i + 1 stays within the array.
    const double h = std::clamp(_alt / 1000, 0.0, 100.0);
    const int i = std::min(int(std::floor(h)), 99);
    const double f = h - i;
    const Atmosphere& t = atmo();
    _rho = (1 - f) * t.density[size_t(i)] + f * t.density[size_t(i) + 1];
    _qbar = 0.5 * _rho * V * V;
    _sigma = _rho / t.density[0];
    // Body x points forward and z down, so positive drag and lift coefficients need negative
    // factors.
    _forceScale = {-_qbar * S, _qbar * S, -_qbar * S};
    _momentScale = {_qbar * S * B, _qbar * S * C, _qbar * S * B};
    _mach = V / ((1 - f) * t.soundSpeed[size_t(i)] + f * t.soundSpeed[size_t(i) + 1]);
    // Keeps the two divisions below finite at rest; the dynamic pressure is then 0, so the large
    // quotients add no force.
    const double v = std::max(V, 1e-7);
    _b2v = B * 0.5 / v;
    _c2v = C * 0.5 / v;
}

void AVAISim::update(double dt)
{
    // A zero dt has to stop here because the angle rates below divide by it.
    if (is_suspended() || dt == 0)
        return;
    const AVControls& c = avControls();
    const double rudder = c.get_rudder(), elevator = c.get_elevator(), flaps = c.get_flaps();
    _throttle = c.get_throttle(0);
    _brake = (c.get_brake_left() + c.get_brake_right()) / 2;
    _alt = get_Altitude();
    _agl = altitude_agl;

    const KSMatrix4<double> R = rotationOf(_euler); // local to body
    const KSMatrix4<double> Rt = R.transpose();     // body to local
    const KSVec3<double> gravity = R.xformVec(kGravity);
    _aeroUVW = _uvw - R.xformVec(_wind);
    // The airspeed counts every component of the air-relative velocity.
    _V = _aeroUVW.length();
    atmosphere(_V);

    // Limits the angle of attack to about -5 to 20 degrees and, below, the sideslip to 15 degrees
    // either way. The zero tests give a motionless aircraft defined angles.
    const double newAlpha = std::clamp(_aeroUVW[2] == 0 ? 0.0 : std::atan2(_aeroUVW[2], _aeroUVW[0]), -0.0873, 0.349);
    const double newBeta = std::clamp(_V == 0 ? 0.0 : std::asin(std::clamp(_aeroUVW[1] / _V, -1.0, 1.0)), -0.2618, 0.2618);
    // The rates need the previous angles, so they are taken before _alpha and _beta are
    // overwritten. The first step measures from 0, which makes its rates large when the flight
    // starts at an angle.
    _alphaDot = (newAlpha - _alpha) / dt;
    _betaDot = (newBeta - _beta) / dt;
    _alpha = newAlpha;
    _beta = newBeta;
    KS_LOG(KS_FLIGHT, KS_DEBUG, "velocity: " << _V << ", vUVWaero: " << _aeroUVW << ", mach: " << _mach);
    KS_LOG(KS_FLIGHT, KS_DEBUG,
           "agl: " << _agl << ", alpha: " << _alpha << ", beta: " << _beta << ", adot: " << _alphaDot << ", bdot: " << _betaDot);

    double CD = CD0 + CDa * std::fabs(_alpha) + CDb * std::fabs(_beta) + CDdf * std::fabs(flaps);
    const double CY = CYb * _beta + CYdr * rudder + (CYp * _pqr[0] + CYr * _pqr[2]) * _b2v;
    // Lift grows with the angle of attack.
    const double CL = CL0 + CLa * _alpha + CLdf * flaps + (CLq * _pqr[1] + CLadot * _alphaDot) * _c2v;
    const double Cm = Cma * _alpha + elevator * Cmde + flaps * Cmdf + (Cmq * _pqr[1] + Cmadot * _alphaDot) * _c2v;
    // Drag due to lift can only be added once CL is complete.
    CD += K * CL * CL;
    KS_LOG(KS_FLIGHT, KS_DEBUG, "CDYL: " << CD << ", " << CY << ", " << CL);

    KSVec3<double> force = KSVec3<double>(CD, CY, CL).mult(_forceScale);
    const KSVec3<double> moment = KSVec3<double>(0, Cm, 0).mult(_momentScale);
    force = rotationOf({_alpha, _beta, 0}).xformVec(force);
    KS_LOG(KS_FLIGHT, KS_DEBUG, "FDYL: " << force);
    force += kThrust * _throttle + kThrustPerMach * _mach;

    if (_agl < 100) {
        _wow = false;
        int touching = 0;
        for (size_t i = 0; i < _contacts.size(); ++i) {
            const Contact& ct = _contacts[i];
            // How far the contact is below the ground (negative) or above it.
            const double z = _agl - Rt.xformVec(ct.pos)[2];
            if (z >= 0)
                continue;
            const KSVec3<double> localVel = _ned + Rt.xformVec(_pqr.cross(ct.pos));
            // The ground pushes but never pulls. At rest, 0.7 ft deep on the 1800 spring, the
            // result is -1260 lb, which is upward; rising at 3 ft/s the damping adds 1800, and the
            // positive sum is cut to 0.
            const double normal = std::min(0.0, z * ct.spring - localVel[2] * ct.damping);
            force += R.xformVec({0, 0, normal});
            force += _aeroUVW.mult({-0.02 - 0.7 * _brake, 0.8, 0});
            // The fuselage contact, last in the list, pushes as well but does not count as a
            // wheel.
            if (i < 3)
                ++touching;
        }
        _wow = touching == 3;
    }

    const KSVec3<double> accel = force.mult(_inverseMass) + gravity;
    KS_LOG(KS_FLIGHT, KS_DEBUG, "aXYZ: " << force * (1 / kMass) << " Mlmn: " << moment);
    // The cross product accounts for _uvw being measured in axes that turn with the aircraft.
    _uvwDot = accel - _pqr.cross(_uvw);
    _uvw += _uvwDot * dt;
    _pqrDot = (moment - _pqr.mult(_inertia.mult(_pqr))).mult(_inverseInertia);
    _pqr += _pqrDot * dt;
    KS_LOG(KS_FLIGHT, KS_DEBUG, "PQRdot: " << _pqrDot << " PQR: " << _pqr << " UVWdot: " << _uvwDot << " UVW: " << _uvw);

    // Uses the velocity just integrated, but the attitude from the start of the step.
    _ned = Rt.xformVec(_uvw);
    const KSVec3<double> dist = _ned * dt;
    KS_LOG(KS_FLIGHT, KS_DEBUG, "NEDdot: " << _ned << " NEDdist: " << dist);

    KSGeod moved;
    if (avMoveAlong(KSGeod::fromRadM(_lon, _lat, 0), _euler[2] * kRadToDeg,
                    std::sqrt(dist[0] * dist[0] + dist[1] * dist[1]) * kFtToM, moved)) {
        _lat = moved.getLatitudeRad();
        _lon = moved.getLongitudeRad();
    }
    _alt -= dist[2];

    double cosTheta = std::cos(_euler[1]);
    // Pitched straight up or down, the heading rate would divide by almost zero. The limit keeps
    // the sign, so the rate stays finite on both sides of the vertical.
    if (std::fabs(cosTheta) < 1e-5)
        cosTheta = std::copysign(1e-5, cosTheta);
    const double sPhi = std::sin(_euler[0]), cPhi = std::cos(_euler[0]);
    const double thetaRate = cPhi * _pqr[1] - sPhi * _pqr[2];
    const double psiRate = (cPhi * _pqr[2] + sPhi * _pqr[1]) / cosTheta;
    const double phiRate = _pqr[0] + std::sin(_euler[1]) * psiRate;
    _eulerRates = {phiRate, thetaRate, psiRate};
    _euler += _eulerRates * dt;

    update_geodetic_position(_lat, _lon, get_Altitude());
    double geocLat = 0, seaLevel = 0;
    avGeocentricLatitude(_lat, geodetic_position_v.getElevationM(), geocLat, seaLevel);
    geocentric_position_v = KSGeoc::fromRadM(_lon, geocLat, seaLevel + geodetic_position_v.getElevationM());
    // Has to follow the horizontal move and precede altitude_agl below, which needs the ground
    // height under the new position and feeds the contacts of the next step.
    update_ground_elevation();
    sea_level_radius = seaLevel * kMToFt;
    geodetic_position_v.setElevationM(_alt * kFtToM);
    altitude_agl = _alt - runway_altitude;
    // A negative heading is published one turn higher, -0.1 as about 6.183, while _euler itself
    // keeps its value.
    euler_angles_v = {_euler[0], _euler[1], _euler[2] < 0 ? _euler[2] + 6.283185307179586 : _euler[2]};
    alpha = _alpha;
    beta = _beta;
    v_equiv_kts = std::sqrt(_sigma) * _V * 0.5924838012958963;
    v_calibrated_kts = _rho > 0 ? std::sqrt(2 * _qbar * _sigma / _rho) * 0.5924838012958963 : 0;
    mach_number = _mach;
    v_ground_speed = _ned.length();
    v_local_v = _ned;
    v_body_v = _uvw;
    omega_body_v = _pqr;
    euler_rates_v = _eulerRates;
    v_dot_body_v = _uvwDot;
}
