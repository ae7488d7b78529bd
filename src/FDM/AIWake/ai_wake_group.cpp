/*
 * Models wings as rows of horseshoe vortices to find the air velocity that AI wakes induce and the
 * load it puts on the user's wing. The calls depend on each other: addAIAircraft places a WakeMesh
 * and solves its circulations, moveTo places the user's wing, wakeForce samples the group's
 * velocity there, and removeStale then clears the marks that make a wake count. Meshes compute in
 * their own body frame, so callers rotate points in and velocities out, with earth-centred feet in
 * between. The matrices are indexed from 1 and the panels from 0, hence the shifts by one.
 */
#include "src/FDM/AIWake/ai_wake_group.hpp"

#include "src/FDM/Heronsim/matrix.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kKtToFps = 1.6878098571011957;

// The semi-infinite trailing leg from P along -x.
KSVec3<double> semiInfinite(const KSVec3<double>& p, const KSVec3<double>& P)
{
    const KSVec3<double> w(-1, 0, 0);
    const KSVec3<double> r = p - P;
    // D falls to zero for a point on the leg or at P. For r = (0, 1, 0) it is 1 and r x w = (0, 0,
    // 1), so the speed is 1 / (4 pi) = 0.0796. For r = (-5, 0, 0) it is 25 - 5 * 5 = 0, which the
    // test below turns into no velocity instead of a division by zero.
    const double D = r.length2() - r.length() * r.dot(w);
    if (std::fabs(D) < 1e-6)
        return {};
    return r.cross(w) / (kFourPi * D);
}

// The bound segment from A to B.
KSVec3<double> segment(const KSVec3<double>& p, const KSVec3<double>& A, const KSVec3<double>& B)
{
    const KSVec3<double> r0 = B - A, r1 = p - A, r2 = p - B;
    const KSVec3<double> c = r1.cross(r2);
    const double c2 = c.length2();
    // The cross product vanishes anywhere on the line through A and B, also beyond its ends, and
    // the length checks cover the end points themselves. wakeForce relies on this: it asks for the
    // wing's own velocity at points lying on the bound vortices.
    if (c2 < 1e-6 || r1.length2() < 1e-6 || r2.length2() < 1e-6)
        return {};
    return c * (r0.dot(r1 / r1.length() - r2 / r2.length()) / (kFourPi * c2));
}

} // namespace

// Only the direction of `cart` matters for a geocentric longitude and latitude, so feet and metres
// give the same frame.
KSQuat<double> avLocalFrameAt(const KSVec3<double>& cart)
{
    const KSGeoc geoc = KSGeodesy::cartToGeoc(cart);
    return KSQuat<double>::fromLonLat(geoc.getLongitudeRad(), geoc.getLatitudeRad());
}

// ---- VortexPanel -----------------------------------------------------------------------------

VortexPanel::VortexPanel(const KSVec3<double>& p1, const KSVec3<double>& p2, const KSVec3<double>& p3,
                         const KSVec3<double>& p4)
    : _a(p2 * 0.75 + p1 * 0.25), _b(p3 * 0.75 + p4 * 0.25), _normal(normalize((p3 - p1).cross(p2 - p4))),
      _collocation((p1 + p4) * 0.375 + (p2 + p3) * 0.125)
{
}

KSVec3<double> VortexPanel::inducedVelocity(const KSVec3<double>& p) const
{
    // The circulation runs forward along the leg into _a, across to _b and back out along the
    // second leg, which is why that leg is subtracted. Between the legs both then push the same
    // way, towards +z for a positive circulation.
    return semiInfinite(p, _a) - semiInfinite(p, _b) + segment(p, _a, _b);
}

KSVec3<double> VortexPanel::trailingLegVelocity(const KSVec3<double>& p, const KSVec3<double>& P)
{
    return semiInfinite(p, P);
}

KSVec3<double> VortexPanel::boundSegmentVelocity(const KSVec3<double>& p, const KSVec3<double>& A,
                                                 const KSVec3<double>& B)
{
    return segment(p, A, B);
}

// ---- WakeMesh ----------------------------------------------------------------------------------

WakeMesh::WakeMesh(double span, double chord) : _span(span), _chord(chord)
{
    // A span of 30 ft gives strips 3 ft wide, the first from y = -15 to y = -12.
    const double step = span / _nelm;
    for (int i = 0; i < _nelm; ++i) {
        const double y1 = -0.5 * span + i * step;
        const double y2 = y1 + step;
        _elements.emplace_back(new VortexPanel({-chord, y1, 0}, {0, y1, 0}, {0, y2, 0}, {-chord, y2, 0}));
    }

    _influenceInverse = nr_matrix(1, _nelm, 1, _nelm);
    // The destructor does not run when a constructor throws, so the first matrix has to be freed
    // by hand if the second allocation fails.
    try {
        _Gamma = nr_matrix(1, _nelm, 1, 1);
    } catch (...) {
        free_nr_matrix(_influenceInverse, 1, _nelm, 1, _nelm);
        throw;
    }
    // Row i is the point and column j the source: each entry is the velocity along panel i's
    // normal, at its collocation point, from a unit circulation on panel j.
    for (int i = 0; i < _nelm; ++i)
        for (int j = 0; j < _nelm; ++j)
            _influenceInverse[i + 1][j + 1] =
                _elements[i]->normal().dot(_elements[j]->inducedVelocity(_elements[i]->collocationPoint()));

    // The inversion works in place, with no right-hand side, and later solves just multiply by the
    // result.
    _valid = gauss_jordan_invert(_influenceInverse, _nelm, nullptr, 0) == 0;
    if (!_valid) {
        // A wing without area (span or chord 0) has no lattice to solve: it stays without
        // circulation rather than filling every wake with numbers that are not numbers.
        KS_LOG(KS_FLIGHT, KS_WARN,
               "Wake mesh of span " << span << " ft and chord " << chord << " ft has no solution; it induces nothing");
        for (int i = 1; i <= _nelm; ++i)
            for (int j = 1; j <= _nelm; ++j)
                _influenceInverse[i][j] = 0.0;
    }
}

WakeMesh::~WakeMesh()
{
    // The bounds must match those given to nr_matrix in the constructor.
    free_nr_matrix(_Gamma, 1, _nelm, 1, 1);
    free_nr_matrix(_influenceInverse, 1, _nelm, 1, _nelm);
}

// Solves first as if the whole free stream hit the panels along their normals, then scales that
// answer to the wanted lift. Circulation is linear in the sine of the angle of attack, so the
// scale factor is that sine.
double WakeMesh::solveCirculation(double speed, double density, double lift)
{
    const KSVec3<double> v(-speed, 0, 0);
    double Fz = 0.0;
    for (int i = 1; i <= _nelm; ++i) {
        double sum = 0.0;
        for (int k = 1; k <= _nelm; ++k)
            sum += _influenceInverse[i][k];
        // The row sum times -speed is the inverse applied to a right-hand side of -speed in every
        // row.
        _Gamma[i][1] = -speed * sum;
        Fz += (v.cross(_elements[i - 1]->boundVortex()) * (density * _Gamma[i][1])).z();
    }
    // Without speed, air or a wing there is nothing to scale to the lift: no circulation.
    if (Fz == 0.0 || !std::isfinite(Fz) || !std::isfinite(lift)) {
        for (int i = 1; i <= _nelm; ++i)
            _Gamma[i][1] = 0.0;
        return 0.0;
    }
    // Body z points down, so lift is a negative Fz. With Fz = -2000 and a lift of 500 the factor
    // is 0.25, and the angle is asin(0.25), about 0.253 rad. Beyond a factor of 1 asin gives NaN,
    // yet the circulations are already scaled to the lift.
    const double s = -lift / Fz;
    for (int i = 1; i <= _nelm; ++i)
        _Gamma[i][1] *= s;
    return std::asin(s);
}

// Uses the circulations last stored by solveCirculation or wakeForce, so one of them has to run
// first.
KSVec3<double> WakeMesh::inducedVelocity(const KSVec3<double>& p) const
{
    KSVec3<double> v;
    for (int i = 0; i < _nelm; ++i)
        v += _elements[i]->inducedVelocity(p) * _Gamma[i + 1][1];
    return v;
}

// ---- AircraftMesh ---------------------------------------------------------------------------

AircraftMesh::AircraftMesh(double span, double chord)
    : WakeMesh(span, chord), _collPt(size_t(_nelm)), _midPt(size_t(_nelm))
{
}

AircraftMesh::~AircraftMesh() = default;

// Must run before wakeForce, which reads the orientation and the earth-centred points stored here.
void AircraftMesh::moveTo(const KSVec3<double>& position, const KSQuat<double>& attitude)
{
    const KSVec3<double> pos = position * kMToFt;
    // The attitude applies first, then the local frame, so rotate() takes body axes to
    // earth-centred axes and rotateBack() undoes it.
    _orientation = avLocalFrameAt(pos) * attitude;
    for (int i = 0; i < _nelm; ++i) {
        _collPt[size_t(i)] = pos + _orientation.rotate(_elements[i]->collocationPoint());
        _midPt[size_t(i)] = pos + _orientation.rotate(_elements[i]->boundVortexMidpoint());
    }
}

KSVec3<double> AircraftMesh::wakeForce(const AIWakeGroup& group, const KSVec3<double>& u, double density)
{
    // The wake's flow through each panel is what the wing's own vortices must cancel, with the
    // sign solveCirculation uses for the free stream: a downwash takes lift away.
    double rhs[10];
    // A downwash of 5 ft/s along body +z meets the normal (0, 0, -1) and gives +5, opposite in
    // sign to the -speed of the free stream. The array holds ten entries and has to grow with
    // _nelm.
    for (int i = 0; i < _nelm; ++i)
        rhs[i] = -_elements[i]->normal().dot(_orientation.rotateBack(group.inducedVelocity(_collPt[size_t(i)])));
    for (int i = 1; i <= _nelm; ++i) {
        double g = 0.0;
        for (int j = 1; j <= _nelm; ++j)
            g += _influenceInverse[i][j] * rhs[j - 1];
        _Gamma[i][1] = g;
    }
    KSVec3<double> force;
    _moment = KSVec3<double>();
    // Needs a loop of its own: inducedVelocity reads the circulations of all the panels, so they
    // must be complete before the first force is taken. Moments are about the body origin, where
    // the leading edge meets the middle of the span.
    for (int i = 0; i < _nelm; ++i) {
        const VortexPanel& panel = *_elements[i];
        const KSVec3<double> v = _orientation.rotateBack(group.inducedVelocity(_midPt[size_t(i)]))
                                 + inducedVelocity(panel.boundVortexMidpoint());
        const KSVec3<double> f = (v - u).cross(panel.boundVortex()) * (density * _Gamma[i + 1][1]);
        force += f;
        _moment += panel.boundVortexMidpoint().cross(f);
    }
    return force;
}

// ---- AIWakeGroup -------------------------------------------------------------------------------

AIWakeGroup::AIWakeGroup()
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    // The node is kept and its value read on each addAIAircraft call, so density changes reach the
    // next solve.
    _density_slugft3 = root ? root->getNode("environment/density-slugft3", true) : new KSPropertyNode;
}

AIWakeGroup::~AIWakeGroup() = default;

double AIWakeGroup::addAIAircraft(const AVAIAircraft* aircraft)
{
    if (!aircraft)
        return 0.0;
    const int id = aircraft->getID();
    auto it = _aiWakeData.find(id);
    if (it == _aiWakeData.end()) {
        // Span and chord are read once, when the id is first seen; the weight is read again on
        // each call. A later change of wing size has no effect while the wake stays in the map.
        const AVAIPerformance& perf = aircraft->getPerformance();
        AIWakeData data;
        data.mesh = new WakeMesh(perf.wingSpanFt, perf.wingChordFt);
        it = _aiWakeData.emplace(id, std::move(data)).first;
        KS_LOG(KS_FLIGHT, KS_DEV_ALERT, "Created mesh for " << aircraft->getName() << " ID: #" << id);
    }
    AIWakeData& data = it->second;
    data.visited = true;
    data.position = aircraft->getCartesianPos() * kMToFt;
    // Roll is fixed at zero, so a banking aircraft keeps a level wake.
    const KSQuat<double> q = KSQuat<double>::fromYawPitchRoll(aircraft->getHeading() * kDegToRad,
                                                              aircraft->getPitch() * kDegToRad, 0.0);
    data.orientation = avLocalFrameAt(data.position) * q;

    const double horizontal = aircraft->getSpeed() * kKtToFps;
    const double vertical = aircraft->getVerticalSpeedFPS() * 60.0 / 60.0;
    // The lift balances the weight's component across the flight path. At 150 kt (253.2 ft/s) and
    // a climb of 25 ft/s the cosine is 0.995, so 10000 lb need about 9952 lbf.
    const double gamma = std::atan2(vertical, horizontal);
    const double speed = std::sqrt(horizontal * horizontal + vertical * vertical);
    return data.mesh->solveCirculation(speed, _density_slugft3->getDoubleValue(),
                                       aircraft->getPerformance().weightLbs * std::cos(gamma));
}

void AIWakeGroup::removeStale()
{
    for (auto it = _aiWakeData.begin(); it != _aiWakeData.end(); ++it) {
        if (!it->second.visited) {
            KS_LOG(KS_FLIGHT, KS_DEV_ALERT, "Deleted mesh for aircraft #" << it->first);
            // erase() invalidates the iterator, so the loop has to end here, and the id is logged
            // before the entry goes.
            _aiWakeData.erase(it);
            break;
        }
    }
    // With the marks cleared, inducedVelocity returns zero until aircraft are added again, so
    // queries belong between the adds and this call.
    for (auto& entry : _aiWakeData)
        entry.second.visited = false;
}

KSVec3<double> AIWakeGroup::inducedVelocity(const KSVec3<double>& p) const
{
    KSVec3<double> v;
    for (const auto& entry : _aiWakeData) {
        const AIWakeData& data = entry.second;
        // An unvisited wake still holds the position of an earlier update, so it is left out of
        // the sum.
        if (!data.visited)
            continue;
        v += data.orientation.rotate(data.mesh->inducedVelocity(data.orientation.rotateBack(p - data.position)));
    }
    return v;
}
