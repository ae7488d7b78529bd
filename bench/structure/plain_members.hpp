#pragma once
// The members of the plain reference loop. They are made in another translation unit (and
// the build does no link-time optimisation), so the compiler cannot see which class stands
// behind each pointer: every update is a real virtual call, as each manager update is.

#include <memory>

namespace structure_bench {

struct Work
{
    virtual ~Work() = default;
    virtual void step(double dt) = 0;
    virtual double total() const = 0;
};

/// A member doing the same work as the managed one: it adds up the time it is given.
std::unique_ptr<Work> makeAccumulator();

} // namespace structure_bench
