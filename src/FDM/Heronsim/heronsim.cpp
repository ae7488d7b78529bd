/*
 * Joins the simulator's flight model interface to a LarcCore, which does the flying in its own
 * record, generic_, in feet and radians. In a frame, update runs the engine, copies controls,
 * ground height and wind into the core, steps it, and copies the new state back to the interface.
 * A setter that moves the aircraft takes another path: the interface state goes into the
 * initial-condition solver, one quantity is changed, and the core is restarted from the solution.
 * Both paths end in copyCoreToInterface, so the interface follows the core.
 */
#include "src/FDM/Heronsim/heronsim.hpp"

#include "src/Aircraft/controls.hpp"
#include "src/FDM/Heronsim/initial_conditions.hpp"
#include "src/FDM/avocet-model/avocet_model.hpp"
#include "src/FDM/Heronsim/larc_core.hpp"
#include "src/FDM/fdm_shell.hpp"
#include "src/FDM/rest_on_gear.hpp"
#include "src/Main/av_home.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

using heronsim::GenericRecord;
using heronsim::LarcCore;

namespace {

constexpr double kFtPerM = 3.2808398950131235;
constexpr double kPi = 3.14159265358979323846;

/// A control value the core can use: finite and within its range.
float control(double value, double low, double high)
{
    // Infinity gives 0 just as NaN does, not the nearer limit. With limits 0 and 1, 1.7 becomes 1.
    return std::isfinite(value) ? float(std::fmin(high, std::fmax(low, value))) : 0.0f;
}

// Wraps an angle in radians to within half a turn of zero, so 1.5 pi becomes -0.5 pi. A value that
// is not finite becomes 0.
double normalised(double angle)
{
    if (!std::isfinite(angle))
        return 0;
    angle = std::remainder(angle, 2 * kPi); // [-pi, pi]
    return angle;
}

} // namespace

AVHeronsim::AVHeronsim(double dt) : AVInterface(dt), _core(std::make_unique<LarcCore>())
{
    _speedup = avGetNode("/sim/speed-up", true);
    _aero = avGetNode("/sim/aero", true);
    _avocetType = avGetNode("/sim/avocet-type", true);
    _aeroText = _aero->getStringValue();

    // "avocet" flies the aircraft file of the aircraft's folder; what it records goes below
    // the user's Export folder, and only where writing is allowed.
    avocet::avocet_register_model();
    // The core's folder and record path are filled in before larc_toplevel_init runs, so they are
    // there for whatever it starts.
    _core->aircraft_dir = avGetString("/sim/aircraft-dir");
    const KSPath record = avValidatePath(avHomePath() / "Export" / "avocet_record.dat", true);
    if (!record.isNull())
        _core->record_path = record.utf8Str();
    _core->larc_toplevel_init(0.0, _aeroText.c_str());
    _ic = std::make_unique<AVHeronsimInitialConditions>(*_core);

    GenericRecord& g = _core->generic_;
    if (_aeroText == "c172" || _aeroText == "basic") {
        // The cg offset goes from the interface to the core here; later copyCoreToInterface
        // carries it the other way.
        g.Dx_cg = d_cg_rp_body_v[0];
        g.Dy_cg = d_cg_rp_body_v[1];
        g.Dz_cg = d_cg_rp_body_v[2];
        if (_aeroText == "c172") {
            // larc_c172_init writes other numbers to these same fields, a mass of 71.4862931 among
            // them, so whichever of the two runs last decides how the aircraft flies.
            g.Mass = 85.4727;
            g.I_xx = 1048;
            g.I_yy = 3000;
            g.I_zz = 3530;
        } else {
            // The same mass and inertias stand in larc_basic_init; a change to one set belongs in
            // the other too.
            g.Mass = 0.06216199415677255;
            g.I_xx = 0.0454;
            g.I_yy = 0.0191;
            g.I_zz = 0.0721;
        }
        g.I_xz = 0;
    }
    if (_aeroText == "navion")
        _core->navionMassProperties();
    else if (_aeroText == "cherokee")
        _core->cherokeeMassProperties();
    _core->larc_set_model_dt(dt);
    _engine.init(dt);
    // Without a global state the engine is given a null property root.
    _engine.bindTanks(theGlobalState ? theGlobalState->getPropRoot() : nullptr);

    const auto node = [](const char* path) { return KSPropertyNode_ptr(avGetNode(path, true)); };
    // The nodes are matched to the members by position and share one type, so two swapped paths
    // would still compile and publish, say, the rpm as the manifold pressure. The surfaces below
    // work the same way.
    _engineNodes = {node("/engines/engine/rpm"),         node("/engines/engine/mp-osi"),
                    node("/engines/engine/max-hp"),      node("/engines/engine/power-pct"),
                    node("/engines/engine/egt-degf"),    node("/engines/engine/cht-degf"),
                    node("/engines/engine/prop-thrust"), node("/engines/engine/fuel-flow-gph"),
                    node("/engines/engine/oil-temperature-degf"), node("/engines/engine/running"),
                    node("/engines/engine/cranking")};
    _surfaces = {node("/surface-positions/flap-pos-norm"),          node("/surface-positions/elevator-pos-norm"),
                 node("/surface-positions/left-aileron-pos-norm"),  node("/surface-positions/right-aileron-pos-norm"),
                 node("/surface-positions/rudder-pos-norm"),        node("/controls/flight/flaps"),
                 node("/controls/flight/elevator"),                 node("/controls/flight/aileron"),
                 node("/controls/flight/rudder")};
    _freezeFuel = node("/sim/freeze/fuel");
    _tank0 = node("/consumables/fuel/tank[0]/level-gal_us");
    _tank1 = node("/consumables/fuel/tank[1]/level-gal_us");
    _gammaHoriz = node("/orientation/gamma-horiz-deg");
    _headingDeg = node("/orientation/heading-deg");
}

// Defined here because the unique pointers need the complete types of the core and the solver to
// delete them.
AVHeronsim::~AVHeronsim() = default;

void AVHeronsim::init()
{
    common_init();
    // The solver stands the aircraft on the runway in one attitude for every model, where the
    // gear of most is pressed in or not touching: it is seated at rest on its own gear
    // before time runs and before the engine starts.
    if (_ic->getAltitudeAglFt() < _ic->getGroundHeightFt() + 0.1)
        restOnGear();
    // A start with the engine running, or in the air, finds it turning with its magnetos on.
    const bool airborne = altitude_agl >= 50;
    // The height was read after restOnGear, which can change altitude_agl. A start at 60 ft gets a
    // running engine even when the running preset is false.
    if (hasEngine() && (avGetBool("/sim/presets/running") || airborne)) {
        avControls().setMagnetos(0, 3);
        _engine.startRunning(airborne ? 2000.0f : 800.0f);
    }
}

// The result is always finite and above zero, because copyControls divides by it.
double AVHeronsim::speedUp() const
{
    const double s = _speedup->getDoubleValue();
    return (std::isfinite(s) && s > 0) ? s : 1.0;
}

// ---- Repositioning ------------------------------------------------------------------------------------

template <typename Operation>
void AVHeronsim::reposition(const char* text, std::initializer_list<double> args, Operation op)
{
    // The line is put together before the values are judged, so that a refused call is logged with
    // its arguments as well.
    std::ostringstream line;
    line << "AVHeronsim::" << text << ": ";
    bool finite = true;
    bool first = true;
    for (double a : args) {
        line << (first ? "" : "  ") << a;
        first = false;
        finite = finite && std::isfinite(a);
    }
    // One bad argument refuses the whole call before the solver or the core has been touched.
    if (!finite) {
        KS_LOG(KS_FLIGHT, KS_WARN, line.str() << ": not a finite value, ignored");
        return;
    }
    KS_LOG(KS_FLIGHT, KS_INFO, line.str());
    // The solver is first loaded with the present flight state, so op changes its own quantity
    // against current values and not against those left from an earlier call. The result then goes
    // to the core and back to the interface. A setter thus restarts the core, which makes it a
    // means of placing the aircraft, not of steering it from frame to frame.
    copyInterfaceToInitialConditions();
    op(*_ic);
    applyInitialConditions();
}

void AVHeronsim::set_Latitude(double lat)
{
    reposition("set_Latitude", {lat}, [lat](AVHeronsimInitialConditions& ic) { ic.setLatitudeRad(lat); });
}

void AVHeronsim::set_Longitude(double lon)
{
    reposition("set_Longitude", {lon}, [lon](AVHeronsimInitialConditions& ic) { ic.setLongitudeRad(lon); });
}

void AVHeronsim::set_Altitude(double altFt)
{
    reposition("set_Altitude", {altFt}, [altFt](AVHeronsimInitialConditions& ic) { ic.setAltitudeFt(altFt); });
}

// The runway altitude this height refers to is the interface's current one, which reposition loads
// into the solver just before the operation runs.
void AVHeronsim::set_AltitudeAGL(double altFt)
{
    reposition("set_AltitudeAGL", {altFt}, [altFt](AVHeronsimInitialConditions& ic) { ic.setAltitudeAglFt(altFt); });
}

void AVHeronsim::set_V_calibrated_kts(double kts)
{
    reposition("set_V_calibrated_kts", {kts},
               [kts](AVHeronsimInitialConditions& ic) { ic.setCalibratedAirspeedKts(kts); });
}

void AVHeronsim::set_Mach_number(double mach)
{
    reposition("set_Mach_number", {mach}, [mach](AVHeronsimInitialConditions& ic) { ic.setMach(mach); });
}

void AVHeronsim::set_Velocities_Local(double north, double east, double down)
{
    reposition("set_Velocities_local", {north, east, down},
               [=](AVHeronsimInitialConditions& ic) { ic.setNedVelocitiesFps(north, east, down); });
}

void AVHeronsim::set_Velocities_Body(double u, double v, double w)
{
    reposition("set_Velocities_Body", {u, v, w},
               [=](AVHeronsimInitialConditions& ic) { ic.setBodyVelocitiesFps(u, v, w); });
}

// The arguments come as roll, pitch, heading. The solver gets pitch and roll first, is asked to
// solve the pitch, and gets the heading last, the same order as in
// copyInterfaceToInitialConditions.
void AVHeronsim::set_Euler_Angles(double phi, double theta, double psi)
{
    reposition("set_Euler_angles", {phi, theta, psi}, [=](AVHeronsimInitialConditions& ic) {
        ic.setPitchRad(theta);
        ic.setRollRad(phi);
        ic.solvePitchFromFlightPath();
        ic.setHeadingRad(psi);
    });
}

void AVHeronsim::set_Climb_Rate(double fps)
{
    reposition("set_Climb_rate", {fps}, [fps](AVHeronsimInitialConditions& ic) { ic.setClimbRateFps(fps); });
}

void AVHeronsim::set_Gamma_vert_rad(double gamma)
{
    reposition("set_Gamma_vert_rad", {gamma},
               [gamma](AVHeronsimInitialConditions& ic) { ic.setFlightPathAngleRad(gamma); });
}

// This and the next two setters change no state: the pressure, temperature and density of the
// interface come from the core, and copyCoreToInterface would overwrite them.
void AVHeronsim::set_Static_pressure(double p)
{
    KS_LOG(KS_FLIGHT, KS_BULK,
           "AVHeronsim::set_Static_pressure: " << p << " Heronsim does not support externally supplied atmospheric data");
}

void AVHeronsim::set_Static_temperature(double t)
{
    KS_LOG(KS_FLIGHT, KS_BULK,
           "AVHeronsim::set_Static_temperature: " << t
                                                  << " Heronsim does not support externally supplied atmospheric data");
}

void AVHeronsim::set_Density(double rho)
{
    KS_LOG(KS_FLIGHT, KS_BULK,
           "AVHeronsim::set_Density: " << rho << " Heronsim does not support externally supplied atmospheric data");
}

// Loads the solver with the state the interface holds now. The position is kept in metres and the
// solver takes feet, hence the factor on the elevation. The wind is passed with the interface's
// own sign and is turned round in applyInitialConditions.
void AVHeronsim::copyInterfaceToInitialConditions()
{
    AVHeronsimInitialConditions& ic = *_ic;
    ic.setLatitudeRad(geodetic_position_v.getLatitudeRad());
    ic.setLongitudeRad(geodetic_position_v.getLongitudeRad());
    ic.setAltitudeFt(geodetic_position_v.getElevationM() * kFtPerM);
    ic.setRunwayAltitudeFt(runway_altitude);
    ic.setTrueAirspeedFps(v_rel_wind);
    ic.setPitchRad(euler_angles_v[1]);
    ic.setRollRad(euler_angles_v[0]);
    ic.solvePitchFromFlightPath();
    ic.setHeadingRad(euler_angles_v[2]);
    ic.setClimbRateFps(climb_rate);
    ic.setWindNedFps(v_local_airmass_v[0], v_local_airmass_v[1], v_local_airmass_v[2]);
}

void AVHeronsim::applyInitialConditions()
{
    // Writes the solver's answer into the core, restarts the core and reads the result back, so
    // that on return the interface and the core describe the same state.
    AVHeronsimInitialConditions& ic = *_ic;
    GenericRecord& g = _core->generic_;
    g.Phi = ic.getRollRad();
    g.Theta = ic.getPitchRad();
    g.Psi = ic.getHeadingRad();
    // This has to come before the three velocities are read below, as it works them out again from
    // the body velocities.
    ic.calcNedFromBody();
    g.V_north = ic.getNorthFps();
    g.V_east = ic.getEastFps();
    g.V_down = ic.getDownFps();
    g.Altitude = ic.getAltitudeFt();
    g.Latitude = ic.getLatitudeRad();
    g.Longitude = ic.getLongitudeRad();
    g.Runway_altitude = ic.getRunwayAltitudeFt();
    // The interface's air-mass velocity is the wind's "from" direction; the core's is the
    // velocity of the air itself.
    g.V_north_airmass = -ic.getWindNorthFps();
    g.V_east_airmass = -ic.getWindEastFps();
    g.V_down_airmass = -ic.getWindDownFps();
    // The solved velocities are over the ground: the restart adds the earth's rotation.
    g.V_north_rel_ground = g.V_north;
    g.V_east_rel_ground = g.V_east;
    g.V_down_rel_ground = g.V_down;
    // A zero time step lets the core work out its dependent values without moving the aircraft on.
    _core->larc_loop(0.0, -1);
    copyCoreToInterface();
}

// Searches for the cg height and pitch at which the aircraft stays put on its gear, starting from
// the solver's own ground attitude. If the search fails it goes back to that start, so the
// aircraft is always left in a definite position.
void AVHeronsim::restOnGear()
{
    GenericRecord& g = _core->generic_;
    const double startHeight = _ic->getGroundHeightFt(), startPitch = _ic->getGroundPitchRad();
    // The vertical and pitch accelerations standing still at a height and pitch: zero where
    // the gear carries the weight and balances its moment. Standing still, a wheel's friction
    // takes whatever direction holds it, which the gear's sliding law cannot tell at a speed
    // of exactly zero: the mean of a creep forwards and one backwards leaves it out.
    auto accelerations = [&](double height, double pitch, double& down, double& pitchAccel) {
        // Each trial restarts the core at the new height and pitch, so nothing of the previous
        // trial's speeds or angles is left in it.
        _ic->setGroundRest(height, pitch);
        applyInitialConditions();
        down = pitchAccel = 0;
        // Friction F adds to one run and subtracts from the other, and 0.5 (a + F) + 0.5 (a - F)
        // is a. The creep points along the heading, so the wheels roll and do not slip sideways.
        for (const double creep : {1e-4, -1e-4}) {
            g.V_north_rel_ground = creep * std::cos(g.Psi);
            g.V_east_rel_ground = creep * std::sin(g.Psi);
            // larc_model has to run first: it supplies the forces that larc_accel turns into the
            // accelerations read below.
            _core->larc_model(0.0, 0);
            _core->larc_accel();
            down += 0.5 * g.V_dot_down;
            pitchAccel += 0.5 * g.Q_dot_body;
        }
    };
    double height = startHeight, pitch = startPitch;
    const bool found = avFindRestOnGear(accelerations, {1e-4, 1e-5, 1e-6, 60}, height, pitch);
    // Written as a negated condition so that NaN is refused too, since a comparison with NaN is
    // false. A pitch of 0.5 is about 29 degrees.
    if (!found || !(height > 0 && height < 50 && std::fabs(pitch) < 0.5)) {
        KS_LOG(KS_FLIGHT, KS_WARN, "AVHeronsim: no rest on the gear found; the aircraft stands at the runway height");
        height = startHeight;
        pitch = startPitch;
    }
    // The search leaves the core at its last trial, creep included, so the chosen height and pitch
    // are applied once more.
    _ic->setGroundRest(height, pitch);
    applyInitialConditions();
    KS_LOG(KS_FLIGHT, KS_INFO, "AVHeronsim: at rest on the gear, cg " << height << " ft above the runway, pitch "
                                                                       << pitch * 57.29577951308232 << " deg");
}

// Copies the core's record to the interface after a step or a restart. Signs change where the two
// sides differ: the core counts down as positive, while load factor and climb rate are positive
// upwards.
void AVHeronsim::copyCoreToInterface()
{
    const GenericRecord& g = _core->generic_;
    _mass = g.Mass;
    _ixx = g.I_xx;
    _iyy = g.I_yy;
    _izz = g.I_zz;
    _ixz = g.I_xz;
    d_cg_rp_body_v = {g.Dx_cg, g.Dy_cg, g.Dz_cg};
    v_dot_local_v = {g.V_dot_north, g.V_dot_east, g.V_dot_down};
    v_dot_body_v = {g.U_dot_body, g.V_dot_body, g.W_dot_body};
    a_cg_body_v = {g.A_X_cg, g.A_Y_cg, g.A_Z_cg};
    a_pilot_body_v = {g.A_X_pilot, g.A_Y_pilot, g.A_Z_pilot};
    // In steady level flight N_Z_cg is -1, so the load factor reads +1.
    n_cg_body_v = {g.N_X_cg, g.N_Y_cg, -g.N_Z_cg};
    nlf = -g.N_Z_cg;
    v_local_v = {g.V_north, g.V_east, g.V_down};
    v_local_rel_ground_v = {g.V_north_rel_ground, g.V_east_rel_ground, g.V_down_rel_ground};
    // Undoes the sign change made on the way in: a wind component of 10 is -10 in the core and
    // comes back as 10. If one side alone lost its minus, the wind would reverse at every copy.
    v_local_airmass_v = {-g.V_north_airmass, -g.V_east_airmass, -g.V_down_airmass};
    v_body_v = {g.U_body, g.V_body, g.W_body};
    v_rel_wind = g.V_rel_wind;
    v_true_kts = g.V_true_kts;
    v_ground_speed = g.V_ground_speed;
    v_equiv_kts = g.V_equiv_kts;
    v_calibrated_kts = g.V_calibrated_kts;
    omega_body_v = {g.P_body, g.Q_body, g.R_body};
    euler_rates_v = {g.Phi_dot, g.Theta_dot, g.Psi_dot};
    geocentric_rates_v = {g.Latitude_dot, g.Longitude_dot, g.Radius_dot};
    mach_number = g.Mach_number;

    KS_LOG(KS_FLIGHT, KS_DEBUG,
           "lon = " << g.Longitude << " lat_geoc = " << g.Lat_geocentric << " lat_geod = " << g.Latitude
                    << " alt = " << g.Altitude << " sl_radius = " << g.Sea_level_radius
                    << " radius_to_vehicle = " << g.Radius_to_vehicle);

    // The core's longitude need not stay within half a turn, so it is wrapped here and again for
    // the geodetic position. The radius goes from feet to metres.
    geocentric_position_v = KSGeoc::fromRadM(normalised(g.Lon_geocentric), g.Lat_geocentric, g.Radius_to_vehicle * 0.3048);
    update_geodetic_position(g.Latitude, normalised(g.Longitude), g.Altitude);
    // Reads the geodetic position, so it must follow the update on the line before.
    cartesian_position_v = KSGeodesy::geodToCart(geodetic_position_v);
    euler_angles_v = {g.Phi, g.Theta, g.Psi};
    altitude_agl = g.Altitude - g.Runway_altitude;
    alpha = g.Alpha;
    beta = g.Beta;
    gamma_vert_rad = g.Gamma_vert;
    density = g.Density;
    static_pressure = g.Static_pressure;
    static_temperature = g.Static_temperature;
    total_pressure = g.Total_pressure;
    total_temperature = g.Total_temperature;
    dynamic_pressure = g.Dynamic_pressure;
    sea_level_radius = g.Sea_level_radius;
    earth_position_angle = g.Earth_position_angle;
    runway_altitude = g.Runway_altitude;
    climb_rate = -g.V_down;
}

// ---- The frame --------------------------------------------------------------------------------------------

void AVHeronsim::runEngine(double dt)
{
    // Runs the piston engine for one frame, publishes its gauges and the surface positions, burns
    // fuel and leaves thrust and flap handle in the core. It runs before the core is stepped, so
    // the step sees this frame's values.
    const GenericRecord& g = _core->generic_;
    AVControls& controls = avControls();
    _engine.set_IAS(float(g.V_calibrated_kts));
    // The levers run from 0 to 1 in the controls and from 0 to 100 in the engine.
    _engine.set_Throttle_Lever_Pos(control(controls.get_throttle(0), 0, 1) * 100);
    _engine.set_Mixture_Lever_Pos(control(controls.get_mixture(0), 0, 1) * 100);
    _engine.set_Magneto_Switch_Pos(controls.get_magnetos(0));
    _engine.setStarterFlag(controls.get_starter(0));
    // Pounds per square foot become pascals: 2116.22 gives about 101325. The temperature goes from
    // Rankine to kelvin, 518.67 giving 288.15.
    _engine.set_p_amb(float(float(g.Static_pressure) * 47.88026));
    _engine.set_T_amb(float(float(g.Static_temperature) * 0.555555555556));
    _engine.update();

    // The shown surfaces follow the control inputs at once. The right aileron mirrors the left.
    const double aileron = control(_surfaces.aileronIn->getDoubleValue(), -1, 1);
    _surfaces.flap->setDoubleValue(control(_surfaces.flapsIn->getDoubleValue(), 0, 1));
    _surfaces.elevator->setDoubleValue(control(_surfaces.elevatorIn->getDoubleValue(), -1, 1));
    _surfaces.leftAileron->setDoubleValue(aileron);
    _surfaces.rightAileron->setDoubleValue(-aileron);
    _surfaces.rudder->setDoubleValue(control(_surfaces.rudderIn->getDoubleValue(), -1, 1));

    _engineNodes.rpm->setDoubleValue(_engine.get_RPM());
    _engineNodes.mp->setDoubleValue(_engine.get_Manifold_Pressure());
    _engineNodes.maxHp->setDoubleValue(_engine.get_MaxHP());
    _engineNodes.powerPct->setDoubleValue(_engine.get_Percentage_Power());
    _engineNodes.egt->setDoubleValue(_engine.get_EGT());
    _engineNodes.cht->setDoubleValue(_engine.get_CHT());
    _engineNodes.thrust->setDoubleValue(_engine.get_prop_thrust_SI());
    _engineNodes.fuelFlow->setDoubleValue(_engine.get_fuel_flow_gals_hr());
    // Kelvin to Fahrenheit: 300 gives 80.33.
    _engineNodes.oilTemp->setDoubleValue(_engine.get_oil_temp() * 1.8 - 459.67);
    _engineNodes.running->setDoubleValue(_engine.getRunningFlag() ? 1 : 0);
    _engineNodes.cranking->setDoubleValue(_engine.getCrankingFlag() ? 1 : 0);

    // Fuel is left alone while it is frozen or when no time has passed.
    if (!_freezeFuel->getBoolValue() && dt > 0) {
        // Half the flow from each tank; what an empty tank cannot give comes from the other,
        // and no level goes below zero.
        const double burn = _engine.get_fuel_flow_gals_hr() / 3600.0 * dt;
        double t0 = std::fmax(0.0, _tank0->getDoubleValue()), t1 = std::fmax(0.0, _tank1->getDoubleValue());
        // The first tank gives half, or more if the second cannot cover its own half. With 1.0 to
        // burn and tanks of 5 and 0.2, it gives 0.8 and the second 0.2. If both run short, each
        // gives what it has.
        const double from0 = std::fmin(t0, std::fmax(0.5 * burn, burn - t1));
        const double from1 = std::fmin(t1, burn - from0);
        t0 -= from0;
        t1 -= from1;
        _tank0->setDoubleValue(t0);
        _tank1->setDoubleValue(t1);
    }

    // Newtons to pounds of force: 1000 gives 224.8.
    _core->generic_.F_X_engine = _engine.get_prop_thrust_SI() * 0.2248;
    // The handle is in degrees for the core, so half flaps are 15. For an avocet model feedAvocet
    // replaces this value later in the frame.
    _core->controls_.Flap_handle = control(controls.get_flaps(), 0, 1) * 30;
}

void AVHeronsim::copyControls()
{
    AVControls& controls = avControls();
    heronsim::ControlsRecord& c = _core->controls_;
    // At a speed-up of 4, full aileron reaches the core as 0.25. Roll and yaw inputs are reduced
    // in this way, pitch is not.
    const double speedup = speedUp();
    c.Lat_control = control(controls.get_aileron(), -1, 1) / float(speedup);
    c.Long_control = control(controls.get_elevator(), -1, 1);
    c.Long_trim = control(controls.get_elevator_trim(), -1, 1);
    c.Rudder_pedal = control(controls.get_rudder(), -1, 1) / float(speedup);
    // With 0 here larc_c172_engine works out its own thrust from throttle, airspeed and altitude.
    _core->generic_.Use_external_engine = 0;
    c.Throttle_pct = control(controls.get_throttle(0), 0, 1);
    c.Right_brake = control(controls.get_brake_right(), 0, 1);
    c.Left_brake = control(controls.get_brake_left(), 0, 1);
}

void AVHeronsim::update(double dt)
{
    // While suspended nothing moves on: no fuel is burnt and the core is not stepped.
    if (is_suspended())
        return;
    // The frame time becomes a whole number of core steps, all taken in the one larc_update call
    // below.
    const int iterations = calc_iterations(dt);
    if (hasEngine())
        runEngine(dt);

    // Far below the ground: restart from sea level this frame and put it back on the runway.
    const double altitudeFt = geodetic_position_v.getElevationM() * kFtPerM;
    // The test and the altitude are kept in locals because set_Altitude rewrites the interface
    // position; the old altitude is needed again at the end of the frame.
    const bool belowGround = altitudeFt < -9000;
    if (belowGround)
        set_Altitude(0.0);

    copyControls();
    GenericRecord& g = _core->generic_;
    // The lookup works in metres, the core in feet. If it gives no finite height, the last runway
    // altitude stays in force.
    const double ground = get_ground_elevation_m(g.Latitude, g.Longitude, g.Altitude * 0.3048) * kFtPerM;
    if (std::isfinite(ground))
        g.Runway_altitude = ground;
    // A bad wind component is zeroed by itself and the other two are kept. This has to be done
    // before they are copied, or a NaN would spread through the core's whole state.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(v_local_airmass_v[i]))
            v_local_airmass_v[i] = 0;
    g.V_north_airmass = -v_local_airmass_v[0];
    g.V_east_airmass = -v_local_airmass_v[1];
    g.V_down_airmass = -v_local_airmass_v[2];

    if (!hasEngine()) {
        // No engine model flies with this aircraft: no engine runs.
        _engineNodes.rpm->setDoubleValue(0);
        _engineNodes.running->setDoubleValue(0);
        _engineNodes.cranking->setDoubleValue(0);
    }
    _gammaHoriz->setDoubleValue(_headingDeg->getDoubleValue());

    if (auto* avocetModel = dynamic_cast<avocet::AvocetModel*>(_core->extension()))
        feedAvocet(*avocetModel, dt);
    // The step must follow all the inputs above, and the copy must follow the step, since
    // publishAvocet and the next frame read its results.
    _core->larc_update(iterations);
    copyCoreToInterface();
    if (auto* avocetModel = dynamic_cast<avocet::AvocetModel*>(_core->extension()))
        publishAvocet(*avocetModel);

    if (belowGround)
        set_Altitude(altitudeFt);
}

void AVHeronsim::feedAvocet(avocet::AvocetModel& m, double dt)
{
    // Passes on what the general controls do not cover, before the step. The flap handle is scaled
    // to the travel of this aircraft: with a flap_max of 40, half flaps give 20.
    const avocet::AvocetAircraft& ac = m.aircraft();
    _core->controls_.Flap_handle = float(ac.flap_max * control(avControls().get_flaps(), 0, 1));
    if (ac.use_spoilers)
        m.setSpoilerHandle(ac.spoiler_max * control(avControls().get_spoilers(), 0, 1));
    if (ac.use_gear) {
        // The gear moves by the frame time, and the three position nodes show the same value
        // because the model keeps one position for the whole gear.
        m.moveGear(avGetBool("/controls/gear/gear-down"), dt);
        for (int i = 0; i < 3; ++i)
            avSetDouble("/gear/gear[" + std::to_string(i) + "]/position-norm", m.state().gear_pos_norm);
    }
    if (ac.use_avocet_network) {
        avocet::OutsideControls& outside = m.outside();
        outside.trim_up = avGetBool("/fdm/avocet/outside/trim-up");
        outside.trim_down = avGetBool("/fdm/avocet/outside/trim-down");
        outside.flap_command = control(avGetDouble("/fdm/avocet/outside/flaps"), 0, 1);
    }
}

void AVHeronsim::publishAvocet(avocet::AvocetModel& m)
{
    // What the model drove itself in the step goes back to the simulator's controls.
    const avocet::Surfaces& driven = m.state().s;
    const heronsim::ControlsRecord& c = _core->controls_;
    AVControls& controls = avControls();
    // An axis is written back just when the model took it over. Otherwise the pilot's input would
    // be replaced by the core's clamped and scaled copy of it.
    if (driven.elevator_override) {
        controls.setElevator(c.Long_control);
        controls.setElevatorTrim(c.Long_trim);
    }
    if (driven.aileron_override)
        controls.setAileron(c.Lat_control);
    if (driven.rudder_override)
        controls.setRudder(c.Rudder_pedal);
    if (driven.throttle_override)
        controls.setThrottle(-1, c.Throttle_pct);

    // Each gear the aircraft file gives reports its own contact.
    const avocet::AvocetAircraft& ac = m.aircraft();
    // Nodes of gear points that the aircraft file does not define keep whatever value they had.
    for (int i = 0; i < avocet::AvocetAircraft::kGearPoints; ++i)
        if (ac.gear_defined[i])
            avSetBool("/gear/gear[" + std::to_string(i) + "]/wow", m.state().wow[static_cast<std::size_t>(i)]);
    // Surfaces as the pilot moves them, the flaps as the model moves them.
    const double aileron = avGetDouble("/controls/flight/aileron");
    avSetDouble("/surface-positions/flight/rudder-pos-norm", avGetDouble("/controls/flight/rudder"));
    avSetDouble("/surface-positions/flight/elevator-pos-norm", avGetDouble("/controls/flight/elevator"));
    avSetDouble("/surface-positions/flight/right-aileron-pos-norm", -aileron);
    avSetDouble("/surface-positions/flight/left-aileron-pos-norm", aileron);
    // The same sign change as for the load factor, so level flight shows +1.
    avSetDouble("/accelerations/pilot-g", -_core->generic_.N_Z_cg);
    if (ac.use_flaps)
        avSetDouble("/surface-positions/flight/flap-pos-norm", m.state().s.flap_pos_norm);

    const std::string type = _avocetType->getStringValue();
    // The jet's n1 runs from 50 at closed throttle to 100 at full, with 75 at half.
    if (type == "avocet-jet") {
        // One value for n1: the one the jet's instruments read.
        avSetDouble("/engines/engine[0]/n1", 50 + c.Throttle_pct * 50.0);
        avSetDouble("/engines/engine/prop-thrust", _core->generic_.F_X_engine * 0.5 + 4000);
    } else if (type == "avocet-sailplane" || type == "avocet-hangglider") {
        avSetDouble("/engines/engine/cranking", 0);
    }
    if (ac.flapper_data && type == "avocet-ornithopter") {
        // The wing's animation follows the flapping phase.
        const double phase = m.state().flapper.phi;
        avSetDouble("/canopy/position-norm", 0);
        // Subtracting three quarters of a turn makes this the cosine of the phase: the position is
        // 1 at phase 0 and -1 half a turn later.
        avSetDouble("/wing-phase/position-norm", std::sin(phase - 4.71238898038469));
        avSetDouble("/wing-phase/position-deg", phase * 57.29577951);
        avSetDouble("/wing-phase/position-one", 1);
        avSetDouble("/thorax/volume", 0);
        avSetDouble("/thorax/rpm", 0);
    }
    // A step changes the visibility by about one percent, compounded. Ten positive steps bring
    // 1000 m down to about 905 m, negative ones raise it.
    if (const int fog = m.takeFogSteps(); fog != 0) {
        const double visibility = avGetDouble("/environment/visibility-m");
        avSetDouble("/environment/visibility-m", visibility * std::pow(1.01, -fog));
    }
}

namespace {
// The constructor of this static object registers the factory before main starts, so the model can
// be chosen by name.
struct Registration {
    Registration()
    {
        avRegisterFlightModel("heronsim",
                              [](const AVFlightModelArgs& a) -> AVInterface* { return new AVHeronsim(a.dt); });
    }
} registration;
} // namespace

// Keeps this object file (and so the registration) in every program that links the library.
extern "C" void ks_link_fdm_heronsim_adapter() {}
