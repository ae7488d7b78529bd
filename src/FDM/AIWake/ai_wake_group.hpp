#pragma once
// The wakes of AI aircraft near the user's aircraft. Each AI aircraft gets a lifting-line
// wing (WakeMesh: ten horseshoe vortices) whose circulation carries the aircraft's weight;
// the group sums the velocities these wings induce at any point, and the user's aircraft,
// modelled the same way (AircraftMesh), turns them into a force and a moment in its body
// axes. Lengths in feet, velocities in ft/s, densities in slug/ft^3, forces in lbf.
//
// Every frame the flight shell adds the AI aircraft in range; the owner removes one stale
// wake per removeStale call (lowest id first) and clears every visited mark.
//
// A wing whose influence matrix is singular (zero span or chord, or numbers that are not
// finite) is kept as an empty wake: it induces nothing, and one warning says so.
//
// Threads: main thread only.

#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <map>
#include <vector>

class AVAIAircraft;

/// One spanwise strip of a wing with its horseshoe vortex, in the wing's body frame (x
/// forward, y along the span, the wing in z = 0 from x = 0 back to x = -chord).
class VortexPanel : public KSReferenced
{
public:
    VortexPanel(const KSVec3<double>& p1, const KSVec3<double>& p2, const KSVec3<double>& p3, const KSVec3<double>& p4);

    KSVec3<double> boundVortex() const { return _b - _a; }
    KSVec3<double> boundVortexMidpoint() const { return (_a + _b) * 0.5; }
    const KSVec3<double>& collocationPoint() const { return _collocation; }
    const KSVec3<double>& normal() const { return _normal; }
    /// Velocity induced at p by this panel's horseshoe of unit circulation.
    KSVec3<double> inducedVelocity(const KSVec3<double>& p) const;
    /// The pieces of a horseshoe, unit circulation: the trailing leg from P along -x, and
    /// the bound segment from A to B. A point on the line gets nothing from it.
    static KSVec3<double> trailingLegVelocity(const KSVec3<double>& p, const KSVec3<double>& P);
    static KSVec3<double> boundSegmentVelocity(const KSVec3<double>& p, const KSVec3<double>& A, const KSVec3<double>& B);

    const KSVec3<double> _a;           // bound vortex start (quarter chord at y1)
    const KSVec3<double> _b;           // bound vortex end (quarter chord at y2)
    const KSVec3<double> _normal;
    const KSVec3<double> _collocation; // three-quarter chord, middle of the strip
};

class WakeMesh : public KSReferenced
{
public:
    WakeMesh(double span, double chord);
    virtual ~WakeMesh();
    WakeMesh(const WakeMesh&) = delete;
    WakeMesh& operator=(const WakeMesh&) = delete;

    /// Sets the circulations so that the wing, at `speed` through air of `density`, carries
    /// `lift`; the angle of attack in radians (not a number when the lift needs more than
    /// the wing can give). Without a usable wing, air or speed there is no circulation and
    /// the angle is 0.
    double solveCirculation(double speed, double density, double lift);
    /// Velocity induced at p (body frame) by the current circulations.
    KSVec3<double> inducedVelocity(const KSVec3<double>& p) const;

    /// False for a singular influence matrix: the mesh then has no circulation.
    bool valid() const { return _valid; }
    int panelCount() const { return _nelm; }
    double span() const { return _span; }
    double chord() const { return _chord; }
    const VortexPanel& panel(int i) const { return *_elements[size_t(i)]; }
    double circulation(int i) const { return _Gamma[i + 1][1]; }

protected:
    const int _nelm = 10;
    const double _span;
    const double _chord;
    std::vector<KSSharedPtr<VortexPanel>> _elements;
    double** _influenceInverse = nullptr; // 1..n x 1..n
    double** _Gamma = nullptr;            // 1..n x 1
    bool _valid = false;
};

class AIWakeGroup;

/// The user's own wing, moved every frame and asked for the force the AI wakes exert.
class AircraftMesh : public WakeMesh
{
public:
    AircraftMesh(double span, double chord);
    ~AircraftMesh() override;

    /// `position` earth-centred in metres; `attitude` the body orientation relative to the
    /// local horizontal frame.
    void moveTo(const KSVec3<double>& position, const KSQuat<double>& attitude);
    /// The force in body axes (lbf) for body velocity `u` (ft/s); the moment (lbf ft) is
    /// kept for getMoment.
    KSVec3<double> wakeForce(const AIWakeGroup& group, const KSVec3<double>& u, double density);
    const KSVec3<double>& getMoment() const { return _moment; }

private:
    std::vector<KSVec3<double>> _collPt;
    std::vector<KSVec3<double>> _midPt;
    KSQuat<double> _orientation;
    KSVec3<double> _moment;
};

class AIWakeGroup
{
public:
    AIWakeGroup();
    ~AIWakeGroup();
    AIWakeGroup(const AIWakeGroup&) = delete;
    AIWakeGroup& operator=(const AIWakeGroup&) = delete;

    /// Creates or updates the aircraft's wake and marks it visited; its angle of attack.
    double addAIAircraft(const AVAIAircraft* aircraft);
    /// Removes the first unvisited wake (lowest id), then clears every visited mark.
    void removeStale();
    /// Velocity induced at `p` (earth-centred feet) by the visited wakes.
    KSVec3<double> inducedVelocity(const KSVec3<double>& p) const;
    size_t size() const { return _aiWakeData.size(); }
    bool has(int id) const { return _aiWakeData.count(id) != 0; }

private:
    struct AIWakeData {
        KSVec3<double> position; // earth-centred feet
        KSQuat<double> orientation;
        bool visited = false;
        KSSharedPtr<WakeMesh> mesh;
    };

    std::map<int, AIWakeData> _aiWakeData;
    KSPropertyNode_ptr _density_slugft3;
};

/// The local horizontal frame at the geocentric longitude and latitude of a cartesian point.
KSQuat<double> avLocalFrameAt(const KSVec3<double>& cart);
