/*
 * Adds up time steps in a class local to this translation unit, handed out only as an owning base
 * pointer.
 */
#include "bench/structure/plain_members.hpp"

namespace structure_bench {

namespace {

struct Accumulate final : Work
{
    double value = 0;
    void step(double dt) override { value += dt; }
    double total() const override { return value; }
};

} // namespace

std::unique_ptr<Work> makeAccumulator()
{
    return std::make_unique<Accumulate>();
}

} // namespace structure_bench
