/*
 * Loads a vehicle definition and gives the vehicle a state to start from. StartVehicleAt passes
 * that state through the executive's initial condition, which RunIC then hands to the models,
 * while SeatOnGround writes to the propagation directly and searches for a height by running the
 * executive with integration suspended. The definition has to be loaded first, since both work on
 * the executive's models.
 */
#include "src/FDM/Tessim/vehicle/setup.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include <algorithm>

namespace Tessim {

bool LoadDefinitionFile(AVFDMExec& exec, const KSPath& file)
{
    const KSPath folder = file.dirPath();
    return exec.LoadModel(folder, folder, folder, KSPath::fromUtf8(file.file()).base(), false);
}

void PlaceInitialCondition(AVFDMExec& exec, const AVLocation& where, const AVQuaternion& attitude,
                           const AVColumnVector3& uvw, const AVColumnVector3& pqr)
{
    AVInitialCondition* ic = exec.GetIC();
    if (!ic)
        return;
    ic->SetLongitudeRad(where.GetLongitude());
    ic->SetGeocentricLatitudeRad(where.GetLatitude());
    // The altitude is the geocentric radius less the sea level radius under the same place:
    // 20,926,000 ft over a sea level of 20,925,000 ft gives 1000 ft.
    ic->SetAltitudeAboveSeaFt(where.GetRadius() - exec.GetGroundCallback()->SeaLevelRadiusAt(where));
    for (int i = 1; i <= 3; ++i)
        ic->SetEulerAngle(i, attitude.GetEuler(i));
    for (int i = 1; i <= 3; ++i)
        ic->SetBodyVelocity(i, uvw(unsigned(i)));
    for (int i = 1; i <= 3; ++i)
        ic->SetBodyRate(i, pqr(unsigned(i)));
}

bool StartVehicleAt(AVFDMExec& exec, const AVLocation& where, const AVQuaternion& attitude, const AVColumnVector3& uvw,
                    const AVColumnVector3& pqr)
{
    PlaceInitialCondition(exec, where, attitude, uvw, pqr);
    return exec.GetIC() && exec.RunIC();
}

AVLocation SeatOnGround(AVFDMExec& exec, const AVLocation& where, const AVQuaternion& attitude, bool* seated)
{
    // Cleared first, so the early return below already reports failure.
    if (seated)
        *seated = false;
    AVPropagate* propagate = exec.GetPropagate();
    AVGroundReactions* ground = exec.GetGroundReactions();
    AVAccelerations* accelerations = exec.GetAccelerations();
    if (!propagate || !ground || !accelerations)
        return where;
    propagate->SetInertialState(where, attitude, {}, {});
    // The vertical acceleration at a height with the struts at rest: positive while the
    // contacts carry less than the weight. Trimming leaves out bumps, damping and reports.
    const bool trimming = exec.GetTrimStatus();
    exec.SetTrimStatus(true);
    exec.SuspendIntegration();
    auto sinking = [&](double height) {
        propagate->SetAltitudeAGL(height);
        propagate->CalculateInertialVelocity();
        exec.Run();
        return accelerations->GetBodyVelocityDot()(3);
    };
    exec.Run();
    // Local z points down, so the largest z offset belongs to the lowest contact: offsets of 3 and
    // 4.5 ft give 4.5, and a search from 4.5 down to -95.5 ft.
    double touching = 0.0;
    for (int i = 0; i < ground->GetNumUnits(); ++i)
        touching = std::max(touching, (propagate->GetTb2l() * ground->GetUnit(i)->GetBodyOffset())(3));
    double high = touching, low = touching - 100.0;
    const bool found = sinking(high) > 0.0 && sinking(low) < 0.0;
    // Throughout, the vehicle sinks at high and does not at low; 80 halvings shrink the 100 ft
    // bracket to under 1e-21 ft.
    for (int i = 0; found && i < 80; ++i) {
        const double middle = 0.5 * (high + low);
        (sinking(middle) > 0.0 ? high : low) = middle;
    }
    propagate->SetAltitudeAGL(found ? 0.5 * (high + low) : touching);
    exec.ResumeIntegration();
    exec.SetTrimStatus(trimming);
    ground->ResetToStart();
    if (seated)
        *seated = found;
    return propagate->GetLocation();
}

} // namespace Tessim
