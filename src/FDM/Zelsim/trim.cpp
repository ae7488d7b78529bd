/*
 * Finds the attitude and control settings at which an aircraft flies steadily, by Newton's method
 * on its six accelerations. Trim::solve refuses unusable requests and hands the rest to a Solver,
 * which first probes which throttle and trim properties have an effect, then iterates. Each
 * evaluation writes trial settings to the property tree, lets the model read them and asks the
 * airplane for its accelerations. On success the properties are left at the balance; on failure
 * the throttles and picked controls get their earlier values back.
 */
#include "src/FDM/Zelsim/trim.hpp"

#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/property_root.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/props.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zelsim {

namespace {

constexpr int kMaxIterations = 60;
// Balanced when no acceleration is left that would move the aircraft noticeably in a minute.
constexpr double kLinearTolerance = 2e-3;  // m/s²
// Left alone for 60 s, accelerations at these limits would add 0.12 m/s and 0.012 rad/s.
constexpr double kAngularTolerance = 2e-4; // rad/s²

// The unknowns, in this order; six of them are solved (the rudder trim or the sideslip).
enum Unknown { PITCH, ROLL, YAW, THROTTLE, PITCH_CTL, ROLL_CTL, YAW_CTL, GLIDE, NUM_UNKNOWNS };

// The allowed range of an unknown, the offset used to measure its effect, and the largest change
// one iteration may make.
struct Bounds
{
    double lo, hi, step, maxMove;
};
// Indexed by Unknown, so the rows must stay in the order of that enum.
constexpr Bounds kBounds[NUM_UNKNOWNS] = {
    {-0.5, 0.5, 1e-3, 0.05},  // pitch (rad)
    {-0.5, 0.5, 1e-3, 0.05},  // bank (rad)
    {-0.3, 0.3, 1e-3, 0.05},  // nose offset from the flight path (rad)
    {0, 1, 1e-3, 0.2},        // throttle
    {-1, 1, 1e-3, 0.2},       // pitch trim
    {-1, 1, 1e-3, 0.2},       // roll trim
    {-1, 1, 1e-3, 0.2},       // yaw trim
    {-0.35, 0.35, 1e-3, 0.05}, // flight path angle, up (rad)
};

using Vec6 = std::array<double, 6>;

// Solves a·x = b by elimination with partial pivoting; false when a is singular.
bool solveLinear(std::array<Vec6, 6> a, Vec6 b, Vec6& x)
{
    // Takes the largest remaining entry of the column as pivot to limit rounding errors. The
    // matrix and right-hand side are copies, so the caller's stay intact.
    for (int c = 0; c < 6; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // Written as a negation so that a NaN pivot counts as singular too.
        if (!(std::fabs(a[pivot][c]) > 1e-12))
            return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < 6; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 6; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution runs from the last row up, as each unknown needs those after it.
    for (int c = 5; c >= 0; --c) {
        double v = b[c];
        for (int k = c + 1; k < 6; ++k)
            v -= a[c][k] * x[k];
        x[c] = v / a[c][c];
    }
    return true;
}

// Holds the state of one trim run. It keeps references to the aircraft and the request, so both
// must outlive it.
class Solver
{
public:
    Solver(AVFDM& fdm, const Trim::Request& r) : _fdm(fdm), _r(r)
    {
        Glue::calcNEDBase(r.lat, r.lon, _ned);
        const KSVec3<double> c = KSGeodesy::geodToCart(KSGeod::fromRadM(r.lon, r.lat, r.altitude));
        _pos[0] = c[0];
        _pos[1] = c[1];
        _pos[2] = c[2];
        KSPropertyNode* root = propertyRoot();
        // At least one throttle is fetched even for an aircraft without thrusters, so
        // savedThrottles[0] exists when the result is filled in.
        for (int i = 0; i < std::max(1, fdm.getAirplane()->numThrusters()); ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "/controls/engines/engine[%d]/throttle", i);
            _throttles.push_back(root->getNode(path, true));
        }
    }

    // The probes come first, because they decide which six unknowns are solved; then each
    // iteration builds a Jacobian by finite differences, solves for a step and shortens it until
    // it helps.
    Trim::Result run()
    {
        Trim::Result res;
        KSPropertyNode* root = propertyRoot();
        std::vector<float> savedThrottles;
        for (const auto& t : _throttles)
            savedThrottles.push_back(t->getFloatValue());

        // The trim controls the description maps, else the primary controls.
        double x[NUM_UNKNOWNS] = {_fdm.getAirplane()->getCruiseAoA(), 0, 0, 0.6, 0, 0, 0, 0};
        // Without a throttle that acts (a glider) the balance is a steady glide.
        const bool powered = throttleActs(x);
        _writeThrottles = powered;
        // With power the flight path is given and stays fixed; without it, the path becomes an
        // unknown and starts level.
        if (powered)
            x[GLIDE] = std::clamp(double(_r.flightPath), kBounds[GLIDE].lo, kBounds[GLIDE].hi);
        // The probe has left 0.8 in the throttles, and nothing writes them from here on in a
        // glide.
        if (!powered)
            for (size_t i = 0; i < _throttles.size(); ++i)
                _throttles[i]->setFloatValue(savedThrottles[i]);
        _ctl[0] = pick(root, {"/controls/flight/elevator-trim", "/controls/flight/elevator"}, x);
        _ctl[1] = pick(root, {"/controls/flight/aileron-trim", "/controls/flight/aileron"}, x);
        _ctl[2] = pick(root, {"/controls/flight/rudder-trim"}, x);
        // Turned on after the last pick: before that, evaluate() would overwrite the very control
        // being probed with the value in x.
        _writeControls = true;
        double saved[3];
        for (int i = 0; i < 3; ++i)
            saved[i] = _ctl[i] ? _ctl[i]->getDoubleValue() : 0;
        // The search starts at the current control positions. This relies on the three control
        // unknowns being consecutive in the enum.
        for (int i = 0; i < 3; ++i)
            x[PITCH_CTL + i] = saved[i];
        // Without a rudder trim the aircraft holds its heading in a steady sideslip.
        const Unknown solved[6] = {PITCH, ROLL, _ctl[2] ? YAW_CTL : YAW, powered ? THROTTLE : GLIDE, PITCH_CTL,
                                   ROLL_CTL};

        Vec6 r = evaluate(x);
        for (res.iterations = 1; res.iterations <= kMaxIterations; ++res.iterations) {
            if (converged(r))
                break;
            std::array<Vec6, 6> jac; // jac[equation][unknown]
            for (int j = 0; j < 6; ++j) {
                const int u = solved[j];
                const double keep = x[u];
                // Step inwards at a bound so that every trial stays a real setting.
                const double h = keep + kBounds[u].step > kBounds[u].hi ? -kBounds[u].step : kBounds[u].step;
                x[u] = keep + h;
                const Vec6 rh = evaluate(x);
                x[u] = keep;
                // One column of the Jacobian: how strongly this unknown changes each of the six
                // accelerations.
                for (int e = 0; e < 6; ++e)
                    jac[e][j] = (rh[e] - r[e]) / h;
            }
            Vec6 minus, dx{};
            for (int e = 0; e < 6; ++e)
                minus[e] = -r[e];
            if (!solveLinear(jac, minus, dx)) {
                res.failure = "no balance found (the controls lose their effect on one of its axes)";
                break;
            }
            // One common factor shortens the step without turning it: a pitch change of 0.2
            // against a limit of 0.05 scales all six by 0.25. The 1e-30 avoids a division by zero.
            double scale = 1;
            for (int j = 0; j < 6; ++j)
                scale = std::min(scale, kBounds[solved[j]].maxMove / std::max(std::fabs(dx[j]), 1e-30));
            // Halve the step until the imbalance shrinks (or the step is tiny).
            const double before = norm(r);
            double trial[NUM_UNKNOWNS];
            Vec6 rt{};
            // Tries the step at 1, 1/2 and so on down to 1/128 of its scaled length. If none
            // improves, the last and smallest is still taken, so the search moves on.
            for (int halvings = 0; halvings < 8; ++halvings, scale *= 0.5) {
                std::copy(x, x + NUM_UNKNOWNS, trial);
                for (int j = 0; j < 6; ++j) {
                    const Bounds& b = kBounds[solved[j]];
                    // Clamping can leave the throttle exactly at 0 or 1, which the failure
                    // messages below test for.
                    trial[solved[j]] = std::clamp(x[solved[j]] + scale * dx[j], b.lo, b.hi);
                }
                rt = evaluate(trial);
                if (norm(rt) < before)
                    break;
            }
            std::copy(trial, trial + NUM_UNKNOWNS, x);
            r = rt;
        }
        res.residual = float(maxResidual(r));
        // Convergence is tested again because the loop may have run out of iterations right after
        // its last step. A throttle at its stop then tells too little power from too much.
        if (res.failure.empty() && !converged(r)) {
            char buf[160];
            if (!powered)
                std::snprintf(buf, sizeof buf, "no steady glide found at %.1f kt", _r.airspeed * 1.9438445);
            else if (x[THROTTLE] >= 1 - 1e-6)
                std::snprintf(buf, sizeof buf, "full throttle cannot hold %.1f kt", _r.airspeed * 1.9438445);
            else if (x[THROTTLE] <= 1e-6)
                std::snprintf(buf, sizeof buf, "the aircraft gains speed at %.1f kt even with the throttle closed",
                              _r.airspeed * 1.9438445);
            else
                std::snprintf(buf, sizeof buf, "no balance found (an acceleration of %.3g is left)", res.residual);
            res.failure = buf;
        }
        // The properties are restored first, then read back into the model so that its inputs
        // agree with them.
        if (!res.failure.empty()) {
            for (size_t i = 0; i < _throttles.size(); ++i)
                _throttles[i]->setFloatValue(savedThrottles[i]);
            for (int i = 0; i < 3; ++i)
                if (_ctl[i])
                    _ctl[i]->setDoubleValue(saved[i]);
            _fdm.getExternalInput(1e6f);
            return res;
        }
        evaluate(x); // leaves the model and its thrusters at the balance
        res.ok = true;
        res.pitch = float(x[PITCH]);
        res.roll = float(x[ROLL]);
        // Adding two full turns keeps the argument positive, as fmod keeps its sign: track 0 with
        // a yaw of −0.1 gives 6.18, not −0.1.
        res.heading = float(std::fmod(_r.track + x[YAW] + 4 * M_PI, 2 * M_PI));
        // In a glide the throttle was not solved, so the first engine's earlier setting is
        // reported.
        res.throttle = powered ? float(x[THROTTLE]) : savedThrottles[0];
        res.elevator = float(x[PITCH_CTL]);
        res.aileron = float(x[ROLL_CTL]);
        res.rudder = float(x[YAW_CTL]);
        res.flightPath = float(x[GLIDE]);
        // An empty path means that no property was found to act on this axis.
        res.elevatorProp = _ctl[0] ? _ctl[0]->getPath(true) : "";
        res.aileronProp = _ctl[1] ? _ctl[1]->getPath(true) : "";
        res.rudderProp = _ctl[2] ? _ctl[2]->getPath(true) : "";
        res.state = _state;
        return res;
    }

private:
    // Compares the accelerations at 20 % and 80 % throttle, both well clear of the stops. It
    // leaves the throttles at 0.8.
    bool throttleActs(const double* x)
    {
        double trial[NUM_UNKNOWNS];
        std::copy(x, x + NUM_UNKNOWNS, trial);
        trial[THROTTLE] = 0.2;
        const Vec6 a = evaluate(trial);
        trial[THROTTLE] = 0.8;
        return differ(a, evaluate(trial));
    }
    static bool differ(const Vec6& a, const Vec6& b)
    {
        // The threshold grows with the value: 1e-6 near zero, 1.1e-5 at 10. A NaN compares as no
        // difference.
        for (int e = 0; e < 6; ++e)
            if (std::fabs(a[e] - b[e]) > 1e-6 * (1 + std::fabs(a[e])))
                return true;
        return false;
    }

    // The first of the properties whose change moves the aircraft at all.
    KSPropertyNode* pick(KSPropertyNode* root, std::initializer_list<const char*> paths, const double* x)
    {
        for (const char* path : paths) {
            KSPropertyNode* n = root->getNode(path, true);
            const double keep = n->getDoubleValue();
            const Vec6 a = evaluate(x);
            // Moves away from the upper end so that the probe stays in range: 0.95 goes to 0.85,
            // and −1 to −0.9.
            n->setDoubleValue(keep + (keep > 0.5 ? -0.1 : 0.1));
            const Vec6 b = evaluate(x);
            n->setDoubleValue(keep);
            if (differ(a, b))
                return n;
        }
        // For the rudder, run() then solves the sideslip instead. A missing pitch or roll control
        // leaves a column of zeros in the Jacobian, which solveLinear reports as singular.
        return nullptr;
    }

    Vec6 evaluate(const double* x)
    {
        if (_writeThrottles)
            for (const auto& t : _throttles)
                t->setDoubleValue(x[THROTTLE]);
        for (int i = 0; i < 3; ++i)
            if (_ctl[i] && _writeControls)
                _ctl[i]->setDoubleValue(x[PITCH_CTL + i]);
        // Must follow the property writes and precede evaluateState, or the model would answer for
        // the previous settings.
        _fdm.getExternalInput(1e6f);

        State s;
        for (int i = 0; i < 3; ++i)
            s.pos[i] = _pos[i];
        float body[9];
        Glue::euler2orient(float(x[ROLL]), float(x[PITCH]), float(_r.track + x[YAW]), body);
        Math::mmul33(body, _ned, s.orient);
        // Splits the airspeed into a level part and a vertical one, with down positive: 100 m/s at
        // a path angle of 0.1 gives 99.5 along the track and −9.98 down.
        const float along = float(std::cos(x[GLIDE])) * _r.airspeed;
        const float path[3] = {std::cos(_r.track) * along, std::sin(_r.track) * along,
                               -float(std::sin(x[GLIDE])) * _r.airspeed};
        // The transpose takes north-east-down back to earth axes. The wind is added after that, so
        // the request gives it in earth axes, and the sum is the velocity over the ground.
        Math::tmul33(_ned, path, s.v);
        Math::add3(s.v, _r.wind, s.v);
        // Kept so that run() can return the state belonging to its last evaluation.
        _state = s;
        const Airplane::Accelerations a = _fdm.getAirplane()->evaluateState(s);
        return {a.linear[0], a.linear[1], a.linear[2], a.angular[0], a.angular[1], a.angular[2]};
    }

    static bool converged(const Vec6& r)
    {
        // Negated comparisons make a NaN acceleration count as not converged.
        for (int e = 0; e < 3; ++e)
            if (!(std::fabs(r[e]) < kLinearTolerance) || !(std::fabs(r[e + 3]) < kAngularTolerance))
                return false;
        return true;
    }
    // Angular accelerations weigh as much as linear ones of their tolerance's ratio.
    static double norm(const Vec6& r)
    {
        double sum = 0;
        for (int e = 0; e < 6; ++e) {
            const double v = r[e] / (e < 3 ? kLinearTolerance : kAngularTolerance);
            sum += v * v;
        }
        // An overflowing or NaN trial gets a huge norm, so the step-halving treats it as worse
        // instead of accepting it.
        return std::isfinite(sum) ? sum : 1e300;
    }
    static double maxResidual(const Vec6& r)
    {
        double m = 0;
        for (double v : r)
            m = std::max(m, std::fabs(v));
        return m;
    }

    AVFDM& _fdm;
    const Trim::Request& _r;
    float _ned[9];
    double _pos[3];
    std::vector<KSPropertyNode_ptr> _throttles;
    // Pitch, roll and yaw control, in the order of their unknowns; null where nothing acts.
    KSPropertyNode* _ctl[3] = {nullptr, nullptr, nullptr};
    bool _writeControls = false; // off while the controls are picked
    bool _writeThrottles = true; // off when no throttle acts
    State _state;
};

} // namespace

std::string Trim::Result::summary() const
{
    constexpr double kDeg = 180 / M_PI;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "pitch %.2f deg, bank %.2f deg, heading %.2f deg, flight path %.2f deg, throttle %.3f, %s %.4f, "
                  "%s %.4f",
                  pitch * kDeg, roll * kDeg, heading * kDeg, flightPath * kDeg, throttle, elevatorProp.c_str(),
                  elevator, aileronProp.c_str(), aileron);
    std::string line = buf;
    // The rudder is listed only if a trim property was picked for it; otherwise the sideslip shows
    // in the heading.
    if (!rudderProp.empty()) {
        std::snprintf(buf, sizeof buf, ", %s %.4f", rudderProp.c_str(), rudder);
        line += buf;
    }
    return line + " after " + std::to_string(iterations) + " iterations";
}

Trim::Result Trim::solve(AVFDM& fdm, const Request& request)
{
    // The negated test also catches a NaN airspeed, which a plain "<= 0" would let through.
    if (!(request.airspeed > 0) || !std::isfinite(request.airspeed)) {
        Result r;
        r.failure = "no airspeed to trim for";
        return r;
    }
    // A rotorcraft's balance needs its collective and cyclic as unknowns: not solved here.
    if (fdm.getAirplane()->getModel()->getRotorgear()->isInUse()) {
        Result r;
        r.failure = "rotorcraft are not trimmed";
        return r;
    }
    return Solver(fdm, request).run();
}

} // namespace zelsim
