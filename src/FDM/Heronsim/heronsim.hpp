#pragma once
// AVHeronsim: the legacy flight model behind the common flight-model interface. The flight
// shell creates it for /sim/flight-model "heronsim" with the step 1 / /sim/model-hz; /sim/aero
// names the aircraft ("c172", the default, "basic", "navion", "cherokee", or "avocet" for the
// aircraft file "aircraft.dat" of /sim/aircraft-dir; the core falls back to the C172 for any
// name it does not fly). An AVOCET file that cannot be read makes the constructor throw
// ks_exception: the flight shell reports it and flies the null model.
//
// The adapter owns the core (LarcCore) and so its whole state: one AVHeronsim never sees
// another's. Every frame it copies the controls in, runs one core step, and copies the state
// out; for "c172" and "basic" it also runs the piston engine and publishes its values and the
// surface positions. Every position, attitude or speed the simulator imposes goes through the
// initial-conditions solver, which keeps the aircraft on or above the runway, and then
// restarts the core from the solved state. Values that are not finite are refused with a
// warning and change nothing.
//
// Threads: main thread only (fdm group).

#include "src/FDM/Heronsim/io360.hpp"
#include "src/FDM/flight.hpp"

#include "keelson/props/props.hpp"

#include <memory>
#include <string>

namespace heronsim {
class LarcCore;
}
namespace avocet {
class AvocetModel;
}
class AVHeronsimInitialConditions;

class AVHeronsim : public AVInterface
{
public:
    explicit AVHeronsim(double dt);
    ~AVHeronsim() override;

    void init() override;
    void update(double dt) override;

    void set_Latitude(double lat) override;
    void set_Longitude(double lon) override;
    void set_Altitude(double altFt) override;
    void set_AltitudeAGL(double altFt) override;
    void set_V_calibrated_kts(double kts) override;
    void set_Mach_number(double mach) override;
    void set_Velocities_Local(double north, double east, double down) override;
    void set_Velocities_Body(double u, double v, double w) override;
    void set_Euler_Angles(double phi, double theta, double psi) override;
    void set_Climb_Rate(double fps) override;
    void set_Gamma_vert_rad(double gamma) override;
    void set_Static_pressure(double p) override;
    void set_Static_temperature(double t) override;
    void set_Density(double rho) override;

    heronsim::LarcCore& core() { return *_core; }
    const AVNewEngine& engine() const { return _engine; }
    /// The mass (slug) of the last copy from the core. The adapter's own C172 and Basic mass
    /// properties hold until the first placement: every restart re-runs the model's own
    /// initialisation.
    double mass() const { return _mass; }

private:
    struct EngineNodes {
        KSPropertyNode_ptr rpm, mp, maxHp, powerPct, egt, cht, thrust, fuelFlow, oilTemp, running, cranking;
    };
    struct SurfaceNodes {
        KSPropertyNode_ptr flap, elevator, leftAileron, rightAileron, rudder;
        KSPropertyNode_ptr flapsIn, elevatorIn, aileronIn, rudderIn;
    };

    /// The repositioning sequence: log, load the interface state into the solver, apply the
    /// setter's own operation, restart the core from the result.
    template <typename Operation>
    void reposition(const char* text, std::initializer_list<double> args, Operation op);
    void copyCoreToInterface();
    void copyInterfaceToInitialConditions();
    void applyInitialConditions();
    /// On the runway: finds the height and pitch where the model's own gear carries the
    /// aircraft at rest and makes it the solver's ground place. Left as it was when no rest
    /// is found.
    void restOnGear();
    void runEngine(double dt);
    void copyControls();
    /// Before a step of the AVOCET kind: its flap and spoiler levers, its gear moved over the
    /// frame's `dt` and, when its aircraft file names an outside cockpit, the cockpit's
    /// switches and flap command from "/fdm/avocet/outside" ("trim-up", "trim-down", "flaps").
    void feedAvocet(avocet::AvocetModel& model, double dt);
    /// The AVOCET kind's weight on wheels and fog to the properties, and the controls it drove
    /// itself back to the simulator's controls.
    void publishAvocet(avocet::AvocetModel& model);
    double speedUp() const;
    bool hasEngine() const { return _aeroText == "c172" || _aeroText == "basic"; }

    std::unique_ptr<heronsim::LarcCore> _core;
    AVNewEngine _engine;
    std::unique_ptr<AVHeronsimInitialConditions> _ic;
    KSPropertyNode_ptr _speedup, _aero, _avocetType;
    std::string _aeroText;
    double _mass = 0, _ixx = 0, _iyy = 0, _izz = 0, _ixz = 0;

    EngineNodes _engineNodes;
    SurfaceNodes _surfaces;
    KSPropertyNode_ptr _freezeFuel, _tank0, _tank1, _gammaHoriz, _headingDeg;
};
