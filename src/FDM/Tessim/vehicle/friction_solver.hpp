#pragma once
// Tyre and skid friction as bounded constraint forces. Every contact unit on the ground hands
// over up to two AVFrictionConstraint records each frame (a direction along the ground, the
// contact point and the bounds its friction coefficient allows); AVFrictionSolver finds the
// constraint values together, by projected Gauss-Seidel, so that the vehicle's acceleration
// along every direction vanishes wherever the bounds allow it. That is what keeps a parked
// vehicle from creeping and lets a braked wheel hold on a slope, while a wheel whose bound is
// too small slides at the bound.
//
// Hot path: Solve runs every frame. Its matrix and right-hand side are members that only grow,
// so a steady number of contacts allocates nothing.
// Degenerate records: a constraint with a zero direction (or one that no mass can feel) gets no
// force and is left out of the solve instead of turning every value into NaN.
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/column_vector3.hpp"

#include <cstddef>
#include <vector>

namespace Tessim {

/// One friction force of a contact unit: the unit owns the record and refreshes it each
/// frame; the solver writes the value.
struct AVFrictionConstraint
{
    AVColumnVector3 direction;     // body axes, unit length
    AVColumnVector3 contactPoint;  // ft, body axes, from the centre of gravity
    double lower = 0.0;            // lbs
    double upper = 0.0;            // lbs
    double value = 0.0;            // lbs; the previous frame's value seeds the next solve

    void Clear() { *this = AVFrictionConstraint(); }
};

class AVFrictionSolver
{
public:
    static constexpr int kMaxSweeps = 50;
    static constexpr double kTolerance = 1e-5;  // lbs, summed change over one sweep

    struct Result
    {
        AVColumnVector3 force;   // lbs, body axes
        AVColumnVector3 moment;  // lbs ft, about the centre of gravity
        int sweeps = 0;          // sweeps run (0 when nothing was solved)
    };

    /// Solves the constraint values in place for a rigid body of `mass` (slug) and inverse
    /// inertia `inertiaInverse` whose acceleration without friction is `linear` (ft/s^2, body
    /// axes) and `angular` (rad/s^2). Returns the summed friction force and moment.
    Result Solve(const std::vector<AVFrictionConstraint*>& constraints, double mass,
                 const AVMatrix33& inertiaInverse, const AVColumnVector3& linear, const AVColumnVector3& angular);

private:
    std::vector<double> A;      // active x active, row-major, rows scaled to a unit diagonal
    std::vector<double> b;      // right-hand side of the scaled rows
    std::vector<double> x;      // values, lower and upper bounds of the records taking part
    std::vector<size_t> active; // indices of the records taking part
};

} // namespace Tessim
