#pragma once
// The flapping-wing (ornithopter) data of an AVOCET aircraft: four breakpoint lists (angle of
// attack in degrees, speed in ft/s, flapping frequency in Hz, flapping phase in radians) and
// four tables over that grid (lift, thrust, pitching moment, inertia force), read once from
// the aircraft's "flap.dat".
//
// File layout: a first line "na,nv,nf,np"; the four breakpoint lists in that order, every
// value followed by a comma; then one line "lift thrust moment inertia" per grid point, angle
// outermost and phase innermost.
//
// The grid is bounded (kMaxBreakpoints a list, kMaxGridPoints in all) and its breakpoints must
// rise; a file that breaks a rule, is cut short, or cannot be read throws AvocetError 7 with a
// detail naming the fault. Lookups clamp every input to its breakpoints, so no value outside
// the tables is ever read, and they never allocate.
//
// Threads: read on the thread that loads the aircraft; lookups are const.

#include <array>
#include <string>
#include <vector>

namespace avocet {

struct FlapForces {
    double lift = 0, thrust = 0, moment = 0, inertia = 0;
};

class AvocetFlapData
{
public:
    static constexpr int kMaxBreakpoints = 200;
    static constexpr long kMaxGridPoints = 250000;
    enum Axis { Angle = 0, Speed, Frequency, Phase };

    /// Reads the data file at `path`; throws AvocetError 7 (`line` is the aircraft file's line).
    AvocetFlapData(const std::string& path, const std::string& line);

    /// Multilinear interpolation at the angle of attack (degrees), speed, frequency and phase.
    FlapForces lookup(double alpha_deg, double V, double frequency, double phase) const;
    const std::vector<double>& breakpoints(Axis axis) const { return _axis[axis]; }

private:
    void check(const std::string& line) const;
    std::array<std::vector<double>, 4> _axis;
    std::array<std::vector<double>, 4> _table; // lift, thrust, moment, inertia
};

} // namespace avocet
