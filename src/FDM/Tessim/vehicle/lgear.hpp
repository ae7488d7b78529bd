#pragma once
// AVLGear: one point of the vehicle that can touch the ground, read from a "contact" element:
// a wheel on a strut (BOGEY) or a plain point of the airframe (any other type). Each frame it
// asks the ground callback for the terrain under its point, works out how far and how fast the
// strut is compressed, gives the strut's normal force in body axes (through AVForce) and sets
// up its tyre friction as bounded constraints that the accelerations resolve together with
// those of every other unit: a rolling and a side constraint for a wheel (brakes raise the
// rolling bound, the cornering law sets the side bound from the slip angle) or one constraint
// against the sliding direction for a skidding structure point. Wheels steer from the steering
// command, or caster to follow their track. It also keeps touchdown and take-off statistics,
// prints their reports at a positive debug level, queues a "GEAR_CONTACT: " message whenever
// its contact changes and "*CRASH DETECTED* " while its load or sink rate is beyond any gear.
//
// Hot path: ComputeForces runs once per frame per unit and allocates nothing.
// Errors: a contact without a location is a located error (AVElementError) that refuses the
// aircraft; an unknown brake group or table name is reported and loading goes on. Degenerate
// geometry (a strut pointing away from the ground) gives no force instead of a division by 0.
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/vehicle/force.hpp"
#include "src/FDM/Tessim/vehicle/friction_solver.hpp"
#include "src/FDM/Tessim/vehicle/surface.hpp"

#include <string>
#include <vector>

namespace Tessim {

class AVGroundReactions;
class Element;

/// What the ground reactions and their units read of the rest of the vehicle, filled by the
/// executive before every run.
struct AVGroundInputs
{
    double groundSpeed = 0.0;            // ft/s
    double calibratedAirspeedKts = 0.0;  // kt
    double temperature = 518.67;         // Rankine
    double heightAboveGround = 0.0;      // ft, of the vehicle's reference point
    double altitudeAsl = 0.0;            // ft
    double frameTime = 0.0;              // s, the model's rate times the executive's step
    bool takeoffThrottle = false;        // throttle 0 is above 0.9
    bool onGround = false;               // weight on wheels as the last frame left it
    AVMatrix33 bodyToLocal{1, 0, 0, 0, 1, 0, 0, 0, 1};
    AVMatrix33 ecefToLocal{1, 0, 0, 0, 1, 0, 0, 0, 1};
    AVMatrix33 ecefToBody{1, 0, 0, 0, 1, 0, 0, 0, 1};
    AVColumnVector3 bodyRatesEcef;       // rad/s, p, q, r relative to the earth
    AVColumnVector3 bodyVelocity;        // ft/s, u, v, w relative to the earth
    AVColumnVector3 cgLocation;          // in, structural frame
    AVLocation location;                 // the vehicle's reference point
    std::vector<double> brakePositions = std::vector<double>(4, 0.0);  // 1 left, 2 right, 3 centre
    double gearCommand = 1.0;            // 1 down
    double emptyWeight = 0.0;            // lbs
};

class AVLGear : public AVForce, public AVSurface
{
public:
    enum ContactKind { Bogey = 0, Structure };
    enum SteeringKind { Steerable = 0, Fixed, Castered };
    enum BrakeGroup { None = 0, Left, Right, Center };
    enum DampingLaw { Linear = 0, Square };
    enum ReportKind { Takeoff = 1, Touchdown = 2 };

    /// Reads a contact element; `owner` collects the unit's friction constraints each frame.
    AVLGear(Element* el, AVFDMExec* exec, int number, const AVGroundInputs* inputs, AVGroundReactions* owner);
    ~AVLGear() override;

    /// One frame over the ground surface `ground`: the body force of the strut (lbs), with its
    /// moment about the centre of gravity left in GetMoments().
    const AVColumnVector3& ComputeForces(const AVSurface& ground);
    void ResetState();
    void BindProperties();

    /// The tyre-axes friction components from the solved constraint values.
    void UpdateFrictionForces();
    /// The body force resolved along the wheel's rolling and side directions (lbs).
    double GetWheelRollForce();
    double GetWheelSideForce();
    /// How far the unit is extended (0 up to 1 down).
    double GetGearExtension();
    /// The unit's point from the centre of gravity, body axes (ft).
    AVColumnVector3 GetBodyOffset() const;
    double GetWheelRollingSpeed() const;
    double GetSteeringAngleDeg() const { return steeringAngle * 57.29577951308232; }
    void SetSteeringAngleDeg(double deg);
    double GetStaticFrictionCoeff() const { return staticFrictionCoeff; }
    void SetStaticFrictionCoeff(double mu)
    {
        staticFrictionCoeff = mu;
        pacejkaD = mu;
    }
    /// Turns a steered wheel to `command` (normalised) of its largest angle; castered and fixed
    /// wheels keep theirs.
    void Steer(double command);
    /// The cornering law's side coefficient at a slip angle (deg), before the surface factor.
    double CorneringCoefficient(double slipDeg) const;

    const std::string& GetName() const { return name; }
    ContactKind GetContactKind() const { return contactKind; }
    SteeringKind GetSteeringKind() const { return steeringKind; }
    BrakeGroup GetBrakeGroup() const { return brakeGroup; }
    bool GetRetractable() const { return retractable; }
    bool GetCastered() const { return castered; }
    double GetMaxSteerAngleDeg() const { return maxSteerAngleDeg; }
    double GetSteeringAngle() const { return steeringAngle; }
    bool GetWOW() const { return weightOnWheels; }
    double GetCompression() const { return compression; }
    double GetCompressionRate() const { return compressionRate; }
    double GetStrutForce() const { return strutForce; }
    const AVColumnVector3& GetStrutVelocity() const { return strutVelocity; }
    double GetSlipAngleDeg() const { return slipAngleDeg; }
    double GetSpringRate() const { return springRate; }
    double GetCompressionDamping() const { return compressionDamping; }
    double GetReboundDamping() const { return reboundDamping; }
    DampingLaw GetCompressionDampingLaw() const { return compressionDampingLaw; }
    DampingLaw GetReboundDampingLaw() const { return reboundDampingLaw; }
    double GetDynamicFrictionCoeff() const { return dynamicFrictionCoeff; }
    double GetRollingFrictionCoeff() const { return rollingFrictionCoeff; }
    double GetBrakingFrictionCoeff() const { return brakingFrictionCoeff; }
    double GetSideFrictionCoeff() const { return sideFrictionCoeff; }
    const AVMatrix33& GetStrutAxes() const { return strutAxes; }
    const AVFrictionConstraint& GetConstraint(int i) const { return frictionConstraints[i]; }
    bool InStaticFrictionMode() const { return staticFrictionMode; }
    double GetTakeoffRunDistance() const { return takeoffRunDistance; }
    double GetLandingRollDistance() const { return landingRollDistance; }
    double GetTouchdownSinkRate() const { return touchdownSinkRate; }
    bool GetTakeoffReported() const { return takeoffReported; }
    bool GetLandingReported() const { return landingReported; }
    double GetPeakStrutForce() const { return peakStrutForce; }

    /// Debug bits 1 (the unit as read, from 0) and 2 (life: 0 built, 1 destroyed).
    void PrintDebug(int from) const;

private:
    void ReadSpring(Element* el);
    void ReadSteering(Element* el);
    void ReadBrakeGroup(Element* el);
    bool ComputeContact(const AVSurface& ground, AVColumnVector3& bodyOffset, AVColumnVector3& displacement);
    void ComputeTireAxes(const AVColumnVector3& contactPoint);
    void ComputeStrutForce();
    void UpdateSlipAngle();
    void ComputeBrakingCoefficient();
    void ComputeCorneringCoefficient();
    void SetUpFrictionConstraints(const AVColumnVector3& contactPoint);
    void UseEmptyWeightDefaults();
    // The report bookkeeping of touchdowns and take-offs.
    void UpdateTouchdownState();
    void RearmReports();
    void UpdateReports();
    void CheckForCrash();
    void PrintReport(ReportKind kind);

    // Configuration.
    std::string name;
    int unitIndex;
    ContactKind contactKind = Structure;
    double springRate = 0.0, compressionDamping = 0.0, reboundDamping = 0.0;
    DampingLaw compressionDampingLaw = Linear, reboundDampingLaw = Linear;
    AVFunction_ptr strutForceFunction;
    double staticFrictionCoeff = 0.0, dynamicFrictionCoeff = 0.0, rollingFrictionCoeff = 0.0;
    bool retractable = false;
    double maxSteerAngleDeg = 0.0;
    SteeringKind steeringKind = Steerable;
    bool castered = false;
    KSSharedPtr<AVTable> corneringTable;
    AVMatrix33 strutAxes;
    BrakeGroup brakeGroup = None;
    double pacejkaB = 0.06, pacejkaC = 2.8, pacejkaD = 0.0, pacejkaE = 1.03;
    const AVGroundInputs* in;
    AVGroundReactions* owner;
    // Structure points whose spring and damping follow the empty weight, which the mass
    // balance knows only once the aircraft has loaded.
    bool springFromEmptyWeight = false, dampingFromEmptyWeight = false, reboundFromEmptyWeight = false;

    // State.
    bool weightOnWheels = false, prevWeightOnWheels = false;
    double gearPosition = 1.0;
    bool followsFcsGear = false;
    double compression = 0.0, compressionRate = 0.0, strutForce = 0.0, steeringAngle = 0.0;
    double contactFactor = 1.0;  // c: the strut axis along the ground normal
    double closingRate = 0.0;    // the strut's closing speed before the damping limit
    AVColumnVector3 localOffset, strutVelocity, tireVelocity, surfaceNormal;
    AVColumnVector3 surfaceVelocity;  // the ground's own velocity, body axes
    double brakingFrictionCoeff = 0.0, sideFrictionCoeff = 0.0, slipAngleDeg = 0.0;
    bool staticFrictionMode = true;
    AVFrictionConstraint frictionConstraints[3];

    // Reports.
    bool contactSeen = false, groundRunStarted = false, landingReported = false, takeoffReported = false;
    double touchdownSinkRate = 0.0, touchdownGroundSpeed = 0.0;
    double takeoffRunDistance = 0.0, takeoffDistanceOver50ft = 0.0, landingRollDistance = 0.0;
    double peakStrutForce = 0.0, peakStrutTravel = 0.0;
};

} // namespace Tessim
