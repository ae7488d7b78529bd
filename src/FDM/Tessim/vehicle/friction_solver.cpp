#include "src/FDM/Tessim/vehicle/friction_solver.hpp"

#include <cmath>

namespace Tessim {

AVFrictionSolver::Result AVFrictionSolver::Solve(const std::vector<AVFrictionConstraint*>& constraints, double mass,
                                                 const AVMatrix33& inertiaInverse, const AVColumnVector3& linear,
                                                 const AVColumnVector3& angular)
{
    Result result;
    if (constraints.empty())
        return result;
    if (!(mass > 0.0)) {
        // Nothing to push against: no friction at all rather than infinite terms.
        for (AVFrictionConstraint* c : constraints)
            c->value = 0.0;
        return result;
    }

    // Which records take part: one whose direction no mass feels has a zero diagonal.
    active.clear();
    for (size_t i = 0; i < constraints.size(); ++i) {
        const AVFrictionConstraint& c = *constraints[i];
        const AVColumnVector3& d = c.direction;
        const double self = DotProduct(d, d / mass + (inertiaInverse * (c.contactPoint * d)) * c.contactPoint);
        if (self > 0.0 && std::isfinite(self))
            active.push_back(i);
        else
            constraints[i]->value = 0.0;
    }
    const size_t n = active.size();
    if (n == 0)
        return result;
    if (A.size() < n * n)
        A.resize(n * n);
    if (b.size() < n)
        b.resize(n);

    // The effect of a unit value of constraint i on the acceleration along direction j; the
    // matrix is symmetric, so only the upper triangle is computed.
    for (size_t i = 0; i < n; ++i) {
        const AVFrictionConstraint& ci = *constraints[active[i]];
        const AVColumnVector3 v = ci.direction / mass;
        const AVColumnVector3 w = inertiaInverse * (ci.contactPoint * ci.direction);
        for (size_t k = 0; k < i; ++k)
            A[i * n + k] = A[k * n + i];
        for (size_t j = i; j < n; ++j) {
            const AVFrictionConstraint& cj = *constraints[active[j]];
            A[i * n + j] = DotProduct(cj.direction, v + w * cj.contactPoint);
        }
    }
    // Mirror entries must be copied before the rows are scaled, so scale in a second pass.
    for (size_t i = 0; i < n; ++i) {
        const AVFrictionConstraint& ci = *constraints[active[i]];
        const double diagonal = A[i * n + i];
        b[i] = -DotProduct(ci.direction, linear + angular * ci.contactPoint) / diagonal;
        for (size_t j = 0; j < n; ++j)
            A[i * n + j] /= diagonal;
    }

    // The sweeps run on contiguous copies of the values and bounds.
    if (x.size() < 3 * n)
        x.resize(3 * n);
    double* value = x.data();
    double* lower = value + n;
    double* upper = lower + n;
    for (size_t i = 0; i < n; ++i) {
        const AVFrictionConstraint& c = *constraints[active[i]];
        value[i] = c.value;
        lower[i] = c.lower;
        upper[i] = c.upper;
    }
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        double change = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double* row = &A[i * n];
            double t = b[i];
            for (size_t k = 0; k < n; ++k)
                t -= row[k] * value[k];
            const double start = value[i];
            const double next = start + t;
            value[i] = lower[i] > next ? lower[i] : (upper[i] < next ? upper[i] : next);
            change += std::fabs(value[i] - start);
        }
        result.sweeps = sweep + 1;
        if (change < kTolerance)
            break;
    }
    for (size_t i = 0; i < n; ++i)
        constraints[active[i]]->value = value[i];

    for (size_t i = 0; i < n; ++i) {
        const AVFrictionConstraint& c = *constraints[active[i]];
        const AVColumnVector3 f = c.direction * c.value;
        result.force += f;
        result.moment += c.contactPoint * f;
    }
    return result;
}

} // namespace Tessim
