/*
 * Turns the terrain under one contact point of a vehicle into a strut force and a set of bounded
 * friction constraints, once per frame. ComputeForces drives the work in a fixed order: contact
 * geometry, tyre axes and velocities, strut force, friction coefficients and finally the
 * constraints, where each step reads members left by the one before it. The force it returns has
 * no friction yet; UpdateFrictionForces adds that later from the constraint values. Configuration
 * is read by the constructor, while the state, the report flags and the previous frame's contact
 * carry over between frames until ResetState or RearmReports clears them.
 */
#include "src/FDM/Tessim/vehicle/lgear.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace Tessim {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

// Indexed by SteeringKind, and the brake names below by BrakeGroup, so the order of the strings
// has to follow the order of those enums.
const char* const kSteeringNames[3] = {"STEERABLE", "FIXED", "CASTERED"};
const char* const kBrakeNames[4] = {"NONE", "LEFT", "RIGHT", "CENTER"};

// Ties a member by its address, so the property reads and writes it directly with no setter in
// between. The owner pointer is the key under which the destructor unties it again.
template <typename T>
void tieVariable(AVPropertyManager* pm, const std::string& path, T* variable, const void* owner, bool writable = true)
{
    pm->TieAccessor(path, KSRawValuePointer<T>(variable), true, writable, owner);
}

// The strut axes from roll, pitch and yaw (rad) through their quaternion.
AVMatrix33 orientationMatrix(const AVColumnVector3& angles)
{
    const AVQuaternion q(angles(1), angles(2), angles(3));
    const double q0 = q(1), q1 = q(2), q2 = q(3), q3 = q(4);
    // Multiplying by this matrix takes a vector from strut axes to body axes; the code uses its
    // transpose for the way back.
    return AVMatrix33(q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 + q0 * q3), 2 * (q1 * q3 - q0 * q2),
                      2 * (q1 * q2 - q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 + q0 * q1),
                      2 * (q1 * q3 + q0 * q2), 2 * (q2 * q3 - q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
}

// A zero vector comes back as zero, so a degenerate direction leads to no force instead of a
// division by zero.
AVColumnVector3 unitOrZero(const AVColumnVector3& v)
{
    const double m = v.Magnitude();
    return m > 0.0 ? v / m : AVColumnVector3();
}

double clampInto(double value, double lower, double upper)
{
    return value < lower ? lower : (value > upper ? upper : value);
}

// A damping coefficient and its law ("SQUARE" reads the square-law unit).
void readDamping(Element* el, const char* name, double& coefficient, AVLGear::DampingLaw& law)
{
    // The child has to exist, as it is used without a test; ReadSpring checks for it before each
    // call. A type other than "SQUARE", or none, means the linear law.
    Element* d = el->FindChild(name);
    if (d->GetAttribute("type") == "SQUARE") {
        law = AVLGear::Square;
        coefficient = el->FindElementValueInUnit(name, "LBS/FT2/SEC2");
    } else {
        law = AVLGear::Linear;
        coefficient = el->FindElementValueInUnit(name, "LBS/FT/SEC");
    }
}

std::string timeText(double t)
{
    std::ostringstream os;
    os << t;
    return os.str();
}

} // namespace

AVLGear::AVLGear(Element* el, AVFDMExec* exec, int number, const AVGroundInputs* inputs, AVGroundReactions* owner)
    : AVForce(exec), AVSurface(exec, number), unitIndex(number), in(inputs), owner(owner)
{
    name = el->GetAttribute("name");
    contactKind = el->GetAttribute("type") == "BOGEY" ? Bogey : Structure;
    surfaceKind = contactKind == Bogey ? Gear : Contact;
    // A structure point starts with full friction and takes its spring and damping from the empty
    // weight. ReadSpring clears those flags again for the values that the element gives itself, so
    // this has to come first.
    if (contactKind == Structure) {
        staticFrictionCoeff = dynamicFrictionCoeff = 1.0;
        springFromEmptyWeight = dampingFromEmptyWeight = true;
    }
    ReadSpring(el);
    if (el->FindChild("dynamic_friction"))
        dynamicFrictionCoeff = el->FindElementNumber("dynamic_friction");
    if (el->FindChild("static_friction"))
        staticFrictionCoeff = el->FindElementNumber("static_friction");
    if (el->FindChild("rolling_friction"))
        rollingFrictionCoeff = el->FindElementNumber("rolling_friction");
    // The number is cut to a whole one before the test, so 1 is retractable while 0.5 counts as 0
    // and is not.
    if (el->FindChild("retractable"))
        retractable = std::trunc(el->FindElementNumber("retractable")) != 0.0;
    if (el->FindChild("max_steer"))
        maxSteerAngleDeg = el->FindElementValueInUnit("max_steer", "DEG");
    // Has to follow the reading of max_steer, because the steering kind is derived from that
    // angle.
    ReadSteering(el);

    // The first CORNERING_COEFF table ends the search. Tables with other names before it are
    // reported and passed over, and without a match the formula in CorneringCoefficient is used.
    for (Element* t = el->FindChild("table"); t; t = el->FindNextChild("table")) {
        if (t->GetAttribute("name") == "CORNERING_COEFF") {
            corneringTable = new AVTable(fdmex->GetPropertyManager(), t);
            break;
        }
        std::cerr << "Undefined force table for " << name << " contact point" << std::endl;
    }

    Element* location = el->FindChild("location");
    if (!location)
        throw el->Error("No location given for contact " + name);
    SetLocation(location->FindElementVectorInUnit("IN"));
    SetTransformType(tCustom);

    Element* orientation = el->FindChild("orientation");
    // Only a wheel can have a tilted strut; for a structure point a given orientation is ignored
    // and the strut axes are the body axes.
    strutAxes = orientation && contactKind == Bogey ? orientationMatrix(orientation->FindElementVectorInUnit("RAD"))
                                                    : AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);
    ReadBrakeGroup(el);
    // The peak of the cornering law is the static friction coefficient, so it can be taken only
    // after that has been read. SetStaticFrictionCoeff keeps the two equal afterwards.
    pacejkaD = staticFrictionCoeff;
    ResetState();
    PrintDebug(0);
}

AVLGear::~AVLGear()
{
    // Units go with their owner, which may be before the executive unbinds its properties.
    if (AVPropertyManager* pm = fdmex->GetPropertyManager()) {
        // With two base classes, the AVForce and AVSurface parts can lie at other addresses than
        // the whole object. Properties tied through a base pointer, such as the positions, are
        // therefore not found under `this` and need their own call.
        pm->UntieOwner(this);
        pm->UntieOwner(static_cast<AVForce*>(this));
        pm->UntieOwner(static_cast<AVSurface*>(this));
    }
    PrintDebug(1);
}

void AVLGear::ReadSpring(Element* el)
{
    // A strut function takes precedence: the method returns before it looks at any spring or
    // damping element.
    if (Element* sf = el->FindChild("strut_force")) {
        Element* function = sf->FindChild("function");
        if (!function)
            throw sf->Error("The strut force of contact " + name + " needs a function.");
        strutForceFunction = new AVFunction(fdmex, function);
        // The spring law is not used; a structure point's rebound keeps its stiff default.
        reboundFromEmptyWeight = contactKind == Structure;
        return;
    }
    if (el->FindChild("spring_coeff")) {
        springRate = el->FindElementValueInUnit("spring_coeff", "LBS/FT");
        springFromEmptyWeight = false;
    }
    if (el->FindChild("damping_coeff")) {
        readDamping(el, "damping_coeff", compressionDamping, compressionDampingLaw);
        dampingFromEmptyWeight = false;
    }
    // Without its own rebound value the strut damps alike in both directions, so coefficient, law
    // and empty weight flag are copied together. The copy has to come after the compression
    // damping has been read.
    if (el->FindChild("damping_coeff_rebound")) {
        readDamping(el, "damping_coeff_rebound", reboundDamping, reboundDampingLaw);
    } else {
        reboundDamping = compressionDamping;
        reboundDampingLaw = compressionDampingLaw;
        reboundFromEmptyWeight = dampingFromEmptyWeight;
    }
}

void AVLGear::ReadSteering(Element* el)
{
    Element* c = el->FindChild("castered");
    // An explicit castered element decides over the angle: castered 0 with max_steer 360 gives a
    // steerable wheel, while 360 degrees without the element means a castered one.
    if ((c && c->GetDataNumber() != 0.0) || (!c && maxSteerAngleDeg == 360.0)) {
        steeringKind = Castered;
        castered = true;
    } else {
        steeringKind = maxSteerAngleDeg == 0.0 ? Fixed : Steerable;
    }
}

void AVLGear::ReadBrakeGroup(Element* el)
{
    const std::string group = el->FindChild("brake_group") ? el->FindElementText("brake_group") : std::string();
    if (group == "LEFT")
        brakeGroup = Left;
    else if (group == "RIGHT")
        brakeGroup = Right;
    else if (group == "CENTER" || group == "NOSE" || group == "TAIL")
        brakeGroup = Center;
    else if (group == "NONE" || group.empty())
        brakeGroup = None;
    else {
        // An unknown group leaves the wheel unbraked and loading continues.
        brakeGroup = None;
        std::cerr << "Improper braking group specification in config file: " << group << " is undefined."
                  << std::endl;
    }
}

void AVLGear::ResetState()
{
    weightOnWheels = prevWeightOnWheels = contactSeen = groundRunStarted = false;
    gearPosition = 1.0;
    takeoffRunDistance = takeoffDistanceOver50ft = landingRollDistance = 0.0;
    peakStrutForce = peakStrutTravel = 0.0;
    touchdownGroundSpeed = touchdownSinkRate = 0.0;
    steeringAngle = 0.0;
    strutVelocity = AVColumnVector3();
    compression = compressionRate = slipAngleDeg = 0.0;
    for (AVFrictionConstraint& c : frictionConstraints)
        c.Clear();
}

// Runs in each frame in which the unit is down, ahead of the strut force, so a changed empty
// weight takes effect at once. With 2000 lbs the spring rate becomes 2000 lbs/ft, and one foot of
// compression at a single point then carries the whole empty weight.
void AVLGear::UseEmptyWeightDefaults()
{
    // A structure point without its own spring is as stiff as the empty weight per foot; the
    // weight is known only once the mass balance has loaded, so it is taken when used.
    if (springFromEmptyWeight)
        springRate = in->emptyWeight;
    if (dampingFromEmptyWeight)
        compressionDamping = in->emptyWeight;
    if (reboundFromEmptyWeight)
        reboundDamping = strutForceFunction ? 10.0 * in->emptyWeight : in->emptyWeight;
}

// Until the gear command first differs from 1, the unit's own gearPosition counts, which can be
// set through its pos-norm property. The first other command sets a latch that ResetState does not
// clear, and from then on the command is returned, even when it goes back to 1. That latch is why
// the method is not const.
double AVLGear::GetGearExtension()
{
    if (!followsFcsGear && in->gearCommand == 1.0)
        return gearPosition;
    followsFcsGear = true;
    return in->gearCommand;
}

// The structural frame is in inches with x aft and z up, body axes are in feet with x forward and
// z down, hence the two sign changes. A point 24 in aft, 12 in right and 36 in below the centre of
// gravity gives (-2, 1, 3).
AVColumnVector3 AVLGear::GetBodyOffset() const
{
    const AVColumnVector3 r = GetLocation() - in->cgLocation;
    return AVColumnVector3(-r(1) / 12.0, r(2) / 12.0, -r(3) / 12.0);
}

double AVLGear::GetWheelRollingSpeed() const
{
    // Projects the velocity in strut axes onto the wheel's heading. In the air it gives the speed
    // that ComputeForces lets run down in strutVelocity(1).
    return std::sin(steeringAngle) * strutVelocity(2) + std::cos(steeringAngle) * strutVelocity(1);
}

void AVLGear::SetSteeringAngleDeg(double deg)
{
    // Both tests matter: `castered` is also a writable property, so a wheel of the Castered kind
    // can be steered while that flag is cleared.
    if (steeringKind != Fixed && !castered)
        steeringAngle = deg * kDegToRad;
}

void AVLGear::Steer(double command)
{
    // The command is not limited here: 0.5 with a largest angle of 60 degrees gives 30, and 1.5
    // would give 90.
    if (steeringKind != Fixed && !castered)
        steeringAngle = command * maxSteerAngleDeg * kDegToRad;
}

bool AVLGear::ComputeContact(const AVSurface& ground, AVColumnVector3& bodyOffset, AVColumnVector3& displacement)
{
    bodyOffset = GetBodyOffset();
    // Set before the early returns because UpdateReports needs it in flight for the height of the
    // wheel.
    localOffset = in->bodyToLocal * bodyOffset;
    // High above the ground the wheel cannot reach it, and the ground is not asked: the
    // ground below the reference point lies deeper than 100 ft plus ten times the wheel's
    // distance from that point, so the ground below the wheel would have to rise at more than
    // 84 degrees to touch it.
    if (in->heightAboveGround > 100.0 + 10.0 * bodyOffset.Magnitude()) {
        CopySurface(ground);
        contactFactor = 1.0;
        return weightOnWheels = false;
    }
    const AVLocation point = in->location.LocalToLocation(localOffset);
    AVLocation contact;
    AVColumnVector3 normal, terrainVelocity, terrainRates;
    double height = fdmex->GetGroundCallback()->GetAGLevel(point, contact, normal, terrainVelocity, terrainRates);
    // A positive bump raises the ground: a point 0.05 ft above it with a bump of 0.1 ft ends at
    // -0.05 and touches. Trimming leaves bumps out, so it sees a smooth surface.
    if (!fdmex->GetTrimStatus())
        height -= ground.BumpHeight();
    CopySurface(ground);

    contactFactor = 1.0;
    // Exactly zero is not yet contact, so the height is negative in everything below.
    if (height >= 0.0)
        return weightOnWheels = false;
    weightOnWheels = true;
    surfaceNormal = in->ecefToBody * normal;
    // Local z points down, so on flat ground nz is -1 and its product with the negative height is
    // a positive depth.
    const double nz = (in->ecefToLocal * normal)(3);
    // This is 1 for an upright strut on level ground. A strut leaning 60 degrees gives 0.5, so a
    // wheel 0.5 ft below the surface needs 0.5 / 0.5 = 1 ft of travel along its axis.
    contactFactor = -(strutAxes.Transposed() * surfaceNormal)(3);
    if (contactKind == Bogey) {
        // Only wheels need solid ground; a structure point goes on to make contact on any surface.
        // The flag belongs to the surface just copied, so CopySurface has to run before this test.
        if (!solid)
            return weightOnWheels = false;
        // A strut pointing away from the ground cannot be pushed in along its axis.
        compression = contactFactor > 0.0 ? nz * height / contactFactor : 0.0;
        displacement = strutAxes * AVColumnVector3(0.0, 0.0, -compression);
    } else {
        // A structure point has no strut axis and is pushed out along the ground normal itself.
        // The test keeps a zero normal from dividing by zero.
        const double n2 = DotProduct(normal, normal);
        compression = n2 > 0.0 ? nz * height / n2 : 0.0;
        displacement = surfaceNormal * compression;
    }
    // What the ground itself moves at, for the velocity over it.
    surfaceVelocity = in->ecefToBody * terrainVelocity;
    return true;
}

void AVLGear::ComputeTireAxes(const AVColumnVector3& contactPoint)
{
    // Velocity of the contact point over the ground: rotation about the centre of gravity crossed
    // with the arm, plus the body's velocity, less that of the surface.
    const AVColumnVector3 v = in->bodyRatesEcef * contactPoint + (in->bodyVelocity - surfaceVelocity);
    const AVMatrix33 strutToBodyT = strutAxes.Transposed();
    strutVelocity = strutToBodyT * v;
    // Below 0.1 ft/s the track has no reliable direction, so the wheel keeps its last angle.
    // Taking the size of the forward speed keeps the angle within 90 degrees either way: -10
    // forward and 10 sideways gives 45 degrees, not 135.
    if (castered && strutVelocity.Magnitude(1, 2) > 0.1)
        steeringAngle = std::atan2(strutVelocity(2), std::fabs(strutVelocity(1)));

    AVColumnVector3 r = strutAxes * AVColumnVector3(std::cos(steeringAngle), std::sin(steeringAngle), 0.0);
    // The part of r along the normal adds nothing to this cross product, so s can be formed before
    // r is laid into the ground plane. On level ground r points forward, s to the left and the
    // normal up.
    AVColumnVector3 s = surfaceNormal * r;
    r -= surfaceNormal * DotProduct(r, surfaceNormal);
    r = unitOrZero(r);
    s = unitOrZero(s);
    // The axes are the columns, so mT takes tyre axes to body axes and its transpose does the
    // reverse. This matrix must be current before a force in tyre axes is turned into a body
    // force.
    mT = AVMatrix33(r(1), s(1), surfaceNormal(1), r(2), s(2), surfaceNormal(2), r(3), s(3), surfaceNormal(3));
    tireVelocity = mT.Transposed() * v;
}

const AVColumnVector3& AVLGear::ComputeForces(const AVSurface& ground)
{
    // Without contact this stays zero, and with it the returned force.
    vFn = AVColumnVector3();
    const double extension = retractable ? GetGearExtension() : 1.0;
    // A retractable unit meets the ground only when extended beyond 0.99; below that no contact is
    // computed.
    const bool down = !retractable || extension > 0.99;
    if (down) {
        UseEmptyWeightDefaults();
        AVColumnVector3 bodyOffset, displacement;
        if (ComputeContact(ground, bodyOffset, displacement)) {
            const AVColumnVector3 contactPoint = bodyOffset + displacement;
            // The force acts where the wheel really is, with the strut pushed in. This undoes the
            // conversion of GetBodyOffset: a displacement of -0.5 ft along body z raises the point
            // by 6 in structurally.
            SetActingLocation(GetLocation() +
                              AVColumnVector3(-12.0 * displacement(1), 12.0 * displacement(2), -12.0 * displacement(3)));
            ComputeTireAxes(contactPoint);

            compressionRate = 0.0;
            closingRate = -tireVelocity(3) + 0.0;  // never a negative zero
            // A wheel's closing speed is measured along the strut, as its compression is, so the
            // same factor applies.
            if (contactKind == Bogey)
                closingRate = contactFactor > 0.0 ? closingRate / contactFactor : 0.0;
            if (!fdmex->GetTrimStatus() && in->frameTime != 0.0) {
                // The damping sees no more closing speed than the compression so far allows.
                const double limit = compression / in->frameTime;
                // With 0.1 ft of compression and a frame of 0.01 s the limit is 10 ft/s: a closing
                // speed of 15 is damped as 10, one of -15 as -10.
                compressionRate = std::fabs(closingRate) > limit ? (closingRate >= 0.0 ? limit : -limit) : closingRate;
            } else {
                // While trimming or with a zero frame time the damping drops out of the spring
                // law, and the division by the frame time is avoided.
                closingRate = 0.0;
            }
            UpdateTouchdownState();
            // Sets the normal force that the friction bounds are multiplied by, so it has to
            // precede SetUpFrictionConstraints. The slip angle in turn has to be known before the
            // cornering coefficient.
            ComputeStrutForce();
            if (contactKind == Bogey) {
                UpdateSlipAngle();
                ComputeBrakingCoefficient();
                ComputeCorneringCoefficient();
            }
            SetUpFrictionConstraints(contactPoint);
        } else {
            compression = compressionRate = slipAngleDeg = strutForce = 0.0;
            // The solved values otherwise carry over, and the next touchdown would begin with
            // friction from the last contact.
            for (AVFrictionConstraint& c : frictionConstraints)
                c.value = 0.0;
            // A retracting wheel straightens while it passes from fully down to 0.99.
            steeringAngle *= std::max(extension - 0.8, 0.0) / 0.2;
            if (in->heightAboveGround > 200.0)
                RearmReports();
        }
    }
    // From 100 ft/s this takes about 7.7 s to reach zero; a backward speed is set to zero at once.
    if (!weightOnWheels)  // a free wheel spins down
        strutVelocity(1) = std::max(strutVelocity(1) - 13.0 * in->frameTime, 0.0);
    if (!fdmex->GetTrimStatus()) {
        UpdateReports();
        // The crash test needs contact in two successive frames, so the first frame of a touchdown
        // is not judged.
        if (weightOnWheels && prevWeightOnWheels)
            CheckForCrash();
    }
    // Has to come after UpdateReports, which finds a change of contact by comparing the two flags.
    prevWeightOnWheels = weightOnWheels;
    return GetBodyForces();
}

void AVLGear::ComputeStrutForce()
{
    const double x = compression, r = compressionRate;
    if (strutForceFunction) {
        // Strut forces are negative when they push the vehicle off the ground. A positive result
        // is cut to zero, since the ground cannot pull on a wheel.
        strutForce = std::min(strutForceFunction->GetValue(), 0.0);
    } else {
        double damping;
        // With 1000 lbs/ft, 100 lbs/ft/s and 0.5 ft of compression, closing at 2 ft/s gives -200 -
        // 500 = -700 lbs. Rebounding at 6 ft/s gives 600 - 500 = 100, which is cut to 0. Squaring
        // loses the sign of the rate, so the square law for rebound is written with a plus.
        if (r >= 0.0)
            damping = compressionDampingLaw == Linear ? -compressionDamping * r : -compressionDamping * r * r;
        else
            damping = reboundDampingLaw == Linear ? -reboundDamping * r : reboundDamping * r * r;
        strutForce = std::min(damping - springRate * x, 0.0);
    }
    // The ground bears no more than its load limit; a spring held at that load is compressed
    // no further than the limit allows.
    if (-strutForce > maximumForce) {
        strutForce = -maximumForce;
        if (!strutForceFunction && springRate > 0.0)
            compression = std::min(compression, maximumForce / springRate);
    }
    // For a wheel the strut carries only the part of the normal force along its axis, so the
    // normal force is larger: 400 lbs in the strut at a factor of 0.8 needs 500 lbs from the
    // ground.
    if (contactKind == Structure)
        vFn(3) = -strutForce;
    else
        vFn(3) = contactFactor > 0.0 ? -strutForce / contactFactor : 0.0;
    peakStrutForce = std::max(peakStrutForce, std::fabs(strutForce));
    peakStrutTravel = std::max(peakStrutTravel, std::fabs(compression));
}

void AVLGear::UpdateSlipAngle()
{
    // Nearly at rest the last slip angle is kept. The tyre's side axis points left, so the minus
    // sign makes drift to the right positive: 10 ft/s forward and 1 to the right gives about 5.7
    // degrees.
    if (tireVelocity.Magnitude(1, 2) > 0.001)
        slipAngleDeg = -kRadToDeg * std::atan2(tireVelocity(2), std::fabs(tireVelocity(1)));
}

void AVLGear::ComputeBrakingCoefficient()
{
    brakingFrictionCoeff = rollingFrictionCoeff * rollingFrictionFactor;
    // The brake moves the coefficient from rolling towards static friction. With 0.02 rolling, 0.8
    // static and both factors 1, half brake gives 0.02 + 0.5 * 0.78 = 0.41 and full brake 0.8.
    if (brakeGroup != None)
        brakingFrictionCoeff +=
            in->brakePositions[brakeGroup] * staticFrictionFactor * (staticFrictionCoeff - rollingFrictionCoeff);
}

double AVLGear::CorneringCoefficient(double slipDeg) const
{
    if (corneringTable)
        return corneringTable->GetValue(slipDeg);
    // The Pacejka tyre formula with the slip angle in degrees. It is zero without slip and changes
    // sign with it; for the default coefficients 10 degrees gives about 0.98 of the peak pacejkaD.
    const double s = pacejkaB * slipDeg;
    return pacejkaD * std::sin(pacejkaC * std::atan(s - pacejkaE * (s - std::atan(s))));
}

void AVLGear::ComputeCorneringCoefficient() { sideFrictionCoeff = CorneringCoefficient(slipAngleDeg) * staticFrictionFactor; }

void AVLGear::SetUpFrictionConstraints(const AVColumnVector3& contactPoint)
{
    const double normalForce = vFn(3);
    // A sliding structure point gets a single constraint along its track. Its range runs from
    // minus the friction limit to 0, so it can only act against the motion. Nearly at rest it
    // falls through to the two holding constraints below.
    if (contactKind == Structure && tireVelocity.Magnitude(1, 2) > 0.001) {
        staticFrictionMode = false;
        AVFrictionConstraint& c = frictionConstraints[2];
        c.direction = mT * unitOrZero(AVColumnVector3(tireVelocity(1), tireVelocity(2), 0.0));
        c.upper = 0.0;
        c.lower = -std::fabs(dynamicFrictionCoeff * staticFrictionFactor * normalForce);
        c.contactPoint = contactPoint;
        c.value = clampInto(c.value, c.lower, c.upper);
        // The owner is given the address of a member, not a copy, and UpdateFrictionForces reads
        // the value back from that same member.
        if (owner)
            owner->AddFrictionConstraint(&c);
        return;
    }
    staticFrictionMode = true;
    AVFrictionConstraint& roll = frictionConstraints[0];
    AVFrictionConstraint& side = frictionConstraints[1];
    roll.direction = mT * AVColumnVector3(1.0, 0.0, 0.0);
    side.direction = mT * AVColumnVector3(0.0, 1.0, 0.0);
    roll.contactPoint = side.contactPoint = contactPoint;
    if (contactKind == Bogey) {
        // The normal force caps friction either way: a coefficient of 0.41 under 500 lbs lets the
        // rolling constraint take any value from -205 to 205 lbs. The size is taken because the
        // cornering coefficient can be negative.
        roll.upper = std::fabs(brakingFrictionCoeff * normalForce);
        side.upper = std::fabs(sideFrictionCoeff * normalForce);
    } else {
        roll.upper = side.upper = std::fabs(staticFrictionCoeff * staticFrictionFactor * normalForce);
    }
    roll.lower = -roll.upper;
    side.lower = -side.upper;
    // Last frame's value is kept as the start for this one, cut to the new bounds because the
    // normal force may have dropped.
    roll.value = clampInto(roll.value, roll.lower, roll.upper);
    side.value = clampInto(side.value, side.lower, side.upper);
    if (owner) {
        owner->AddFrictionConstraint(&roll);
        owner->AddFrictionConstraint(&side);
    }
}

void AVLGear::UpdateFrictionForces()
{
    if (staticFrictionMode) {
        vFn(1) = frictionConstraints[0].value;
        vFn(2) = frictionConstraints[1].value;
    } else {
        const AVFrictionConstraint& c = frictionConstraints[2];
        // The skid direction is stored in body axes, so it is turned back into tyre axes before it
        // is split into rolling and side parts.
        const AVColumnVector3 t = mT.Transposed() * c.direction;
        vFn(1) = t(1) * c.value;
        vFn(2) = t(2) * c.value;
    }
}

double AVLGear::GetWheelRollForce()
{
    // Refreshes the friction parts first, so the result follows the present constraint values and
    // not the friction-free force that ComputeForces returned.
    UpdateFrictionForces();
    const AVColumnVector3 g = strutAxes.Transposed() * GetBodyForces();
    return std::cos(steeringAngle) * g(1) + std::sin(steeringAngle) * g(2);
}

double AVLGear::GetWheelSideForce()
{
    UpdateFrictionForces();
    const AVColumnVector3 g = strutAxes.Transposed() * GetBodyForces();
    return std::cos(steeringAngle) * g(2) - std::sin(steeringAngle) * g(1);
}

// --- reports ------------------------------------------------------------------------------

void AVLGear::UpdateTouchdownState()
{
    // Only the first contact since the last re-arming is recorded; a bounce below the re-arming
    // height keeps the first sink rate and speed. It also allows the next take-off report.
    if (!contactSeen) {
        contactSeen = true;
        // The strut's closing speed itself: the damping limit would report a fraction of it
        // that depends on how deep the first frame happened to reach.
        touchdownSinkRate = closingRate;
        touchdownGroundSpeed = in->groundSpeed;
        takeoffReported = false;
    }
    // A take-off run starts once, with the unit on the ground and moving, throttle up and both
    // main brakes fully released. Braking later does not restart it, as the flag holds until
    // RearmReports.
    if (in->groundSpeed > 0.1 && in->brakePositions[Left] == 0.0 && in->brakePositions[Right] == 0.0 &&
        in->takeoffThrottle && !groundRunStarted) {
        groundRunStarted = true;
        takeoffRunDistance = takeoffDistanceOver50ft = 0.0;
    }
}

void AVLGear::RearmReports()
{
    contactSeen = groundRunStarted = landingReported = false;
    // Set to true so that no take-off is reported until the unit has touched the ground again.
    takeoffReported = true;
    landingRollDistance = peakStrutTravel = peakStrutForce = 0.0;
}

void AVLGear::UpdateReports()
{
    const double s = in->frameTime * in->groundSpeed;
    if (contactSeen)
        landingRollDistance += s;
    // The distance over 50 ft goes on counting in the air, while the ground run grows only in
    // frames with contact.
    if (groundRunStarted) {
        takeoffDistanceOver50ft += s;
        if (weightOnWheels)
            takeoffRunDistance += s;
    }
    if (in->groundSpeed <= 0.05 && !landingReported && in->onGround && DebugLevel > 0)
        PrintReport(Touchdown);
    // Local z points down, so subtracting the offset gives the wheel's own height: 56 ft at the
    // reference point with the wheel 5 ft lower is 51 ft.
    if (!takeoffReported && in->heightAboveGround - localOffset(3) > 50.0 && !in->onGround && DebugLevel > 0)
        PrintReport(Takeoff);
    if (weightOnWheels != prevWeightOnWheels)
        PutMessage("GEAR_CONTACT: " + timeText(fdmex->GetSimTime()) + " seconds: " + name, weightOnWheels);
}

void AVLGear::CheckForCrash()
{
    // The sink rate is the one stored at touchdown, so a hard landing repeats the message in each
    // later frame on the ground, except while the time step is zero.
    const bool crashed = compression > 500.0 || vFn.Magnitude() > 1e8 || GetMoments().Magnitude() > 5e9 ||
                         touchdownSinkRate > 43.998;
    if (crashed && fdmex->GetDeltaT() != 0.0)
        PutMessage("*CRASH DETECTED* " + timeText(fdmex->GetSimTime()) + " seconds: " + name);
}

void AVLGear::PrintReport(ReportKind kind)
{
    // Returning here leaves the reported flags unset, so the report is tried again on later
    // frames.
    if (std::fabs(takeoffRunDistance) < 0.001)
        return;  // no take-off run, so nothing to compare a landing with
    std::ostream& os = std::cout;
    os << std::endl;
    if (kind == Takeoff) {
        os << "Takeoff report for " << name << " (Liftoff at time: " << fdmex->GetSimTime() << " seconds)" << std::endl;
        os << "  Distance traveled:                " << takeoffRunDistance << " ft,     " << takeoffRunDistance * 0.3048
           << " meters" << std::endl;
        os << "  Distance traveled (over 50'):     " << takeoffDistanceOver50ft << " ft,     "
           << takeoffDistanceOver50ft * 0.3048 << " meters" << std::endl;
        // The temperature is in Rankine: 518.67 prints as 59 F and 15 C.
        os << "  [Altitude (ASL): " << in->altitudeAsl << " ft. / " << in->altitudeAsl * 0.3048
           << " m  | Temperature: " << in->temperature - 459.67 << " F / " << (in->temperature - 491.67) / 1.8
           << " C]" << std::endl;
        os << "  [Velocity (KCAS): " << in->calibratedAirspeedKts << "]" << std::endl;
        takeoffReported = true;
    } else {
        os << "Touchdown report for " << name << " (WOW at time: " << fdmex->GetSimTime() << " seconds)" << std::endl;
        os << "  Sink rate at contact:  " << touchdownSinkRate << " fps,    " << touchdownSinkRate * 0.3048 << " mps"
           << std::endl;
        os << "  Contact ground speed:  " << touchdownGroundSpeed * 0.5925 << " knots,  "
           << touchdownGroundSpeed * 0.3048 << " mps" << std::endl;
        os << "  Maximum contact force: " << peakStrutForce << " lbs,    " << peakStrutForce * 4.448 << " Newtons"
           << std::endl;
        os << "  Maximum strut travel:  " << peakStrutTravel * 12.0 << " inches, " << peakStrutTravel * 30.48 << " cm"
           << std::endl;
        os << "  Distance traveled:     " << landingRollDistance << " ft,     " << landingRollDistance * 0.3048
           << " meters" << std::endl;
        landingReported = true;
    }
}

// --- properties and debug output ------------------------------------------------------------

void AVLGear::BindProperties()
{
    AVPropertyManager* pm = fdmex->GetPropertyManager();
    AVSurface::BindProperties();
    const std::string base = IndexedPropertyName(contactKind == Bogey ? "gear/unit" : "contact/unit", unitIndex);
    tieVariable(pm, base + "/WOW", &weightOnWheels, this);
    AVForce* force = this;
    // These accessors belong to AVForce, so they are tied through a pointer to that base, under
    // which the destructor unties them.
    pm->Tie(base + "/x-position", force, &AVForce::GetLocationX, &AVForce::SetLocationX);
    pm->Tie(base + "/y-position", force, &AVForce::GetLocationY, &AVForce::SetLocationY);
    pm->Tie(base + "/z-position", force, &AVForce::GetLocationZ, &AVForce::SetLocationZ);
    tieVariable(pm, base + "/compression-ft", &compression, this);
    tieVariable(pm, base + "/compression-velocity-fps", &compressionRate, this);
    // Goes through the setter so that the peak of the cornering law changes along with the
    // coefficient.
    pm->Tie(base + "/static_friction_coeff", this, &AVLGear::GetStaticFrictionCoeff, &AVLGear::SetStaticFrictionCoeff);
    tieVariable(pm, base + "/dynamic_friction_coeff", &dynamicFrictionCoeff, this);
    if (contactKind == Bogey) {
        tieVariable(pm, base + "/slip-angle-deg", &slipAngleDeg, this);
        // Tied without a setter, so it can only be read.
        pm->Tie(base + "/wheel-speed-fps", this, &AVLGear::GetWheelRollingSpeed);
        tieVariable(pm, base + "/side_friction_coeff", &sideFrictionCoeff, this);
        tieVariable(pm, base + "/rolling_friction_coeff", &rollingFrictionCoeff, this);
        if (steeringKind == Castered) {
            pm->Tie(base + "/steering-angle-deg", this, &AVLGear::GetSteeringAngleDeg);
            tieVariable(pm, base + "/castered", &castered, this);
        }
    }
    if (retractable)
        tieVariable(pm, base + "/pos-norm", &gearPosition, this);
    // The setter ignores a written angle while the wheel is castering.
    if (steeringKind != Fixed)
        pm->Tie(IndexedPropertyName("fcs/steer-pos-deg", unitIndex), this, &AVLGear::GetSteeringAngleDeg,
                &AVLGear::SetSteeringAngleDeg);
}

void AVLGear::PrintDebug(int from) const
{
    if (DebugLevel <= 0)
        return;
    // Printed at the end of construction, before any frame has taken the empty weight, so a
    // structure point without its own spring shows 0 here.
    if ((DebugLevel & 1) && from == 0) {
        std::cout << "    " << (contactKind == Bogey ? "BOGEY" : "STRUCTURE") << " " << name << std::endl;
        std::cout << "      Location: " << GetLocation() << std::endl;
        std::cout << "      Spring Constant:  " << springRate << std::endl;
        std::cout << "      Damping Constant: " << compressionDamping
                  << (compressionDampingLaw == Linear ? " (linear)" : " (square law)") << std::endl;
        std::cout << "      Rebound Damping Constant: " << reboundDamping
                  << (reboundDampingLaw == Linear ? " (linear)" : " (square law)") << std::endl;
        std::cout << "      Dynamic Friction: " << dynamicFrictionCoeff << std::endl;
        std::cout << "      Static Friction:  " << staticFrictionCoeff << std::endl;
        if (contactKind == Bogey) {
            std::cout << "      Rolling Friction: " << rollingFrictionCoeff << std::endl;
            std::cout << "      Steering Type:    " << kSteeringNames[steeringKind] << std::endl;
            std::cout << "      Grouping:         " << kBrakeNames[brakeGroup] << std::endl;
            std::cout << "      Max Steer Angle:  " << maxSteerAngleDeg << std::endl;
            std::cout << "      Retractable:      " << (retractable ? 1 : 0) << std::endl;
        }
    }
    if (DebugLevel & 2)
        std::cout << (from == 0 ? "Instantiated: AVLGear" : "Destroyed:    AVLGear") << std::endl;
}

} // namespace Tessim
