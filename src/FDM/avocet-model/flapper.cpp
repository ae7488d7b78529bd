/*
 * Loads force tables over a four-axis grid from a text file and interpolates in them. The
 * constructor takes the whole file into memory, walks it once with a Cursor in file order, sizes
 * the axes and tables from the lengths it finds, and ends with check. Lookups lean on what check
 * established, namely non-empty, strictly rising axes and full tables, and do not test it again.
 * Errors leave through fail, which throws, so a half-read object never reaches a caller.
 */
#include "src/FDM/avocet-model/flapper.hpp"

#include "src/FDM/avocet-model/avocet_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace avocet {

namespace {

// 64 * 2^20 = 67,108,864 bytes, tested before the text buffer is allocated.
constexpr std::size_t kMaxFileBytes = 64u << 20;

// Being noreturn, it lets the code after a failed test rely on the condition; avocet_report_error
// must therefore always throw.
[[noreturn]] void fail(const std::string& line, const std::string& detail)
{
    avocet_report_error(7, line, detail);
}

/// A cursor over the file's text that reads numbers and skips what separates them.
struct Cursor {
    // Both pointers look into a string the cursor does not own, which must stay alive and
    // unchanged while the cursor is in use.
    const char* p;
    const char* end;

    void skipBlanks()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }
    bool number(double& out)
    {
        skipBlanks();
        if (p >= end)
            return false;
        // strtod stops at the text's end: the file's text is held with a closing zero.
        char* stop = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // would reject a good number.
        errno = 0;
        out = std::strtod(p, &stop);
        // Refuses a word that is no number, one out of double's range such as 1e999, and the
        // spellings "inf" and "nan", which strtod accepts.
        if (stop == p || errno == ERANGE || !std::isfinite(out))
            return false;
        p = stop;
        return true;
    }
    bool expect(char c)
    {
        skipBlanks();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
};

struct Bracket {
    std::size_t lo, hi;
    double t_lo, t_hi, v;
};

/// The interval of `axis` holding `value` after limiting it to the first and last breakpoints.
Bracket bracket(const std::vector<double>& axis, double value)
{
    // std::clamp would let a NaN through and the search would then be meaningless, so a non-finite
    // input takes the first breakpoint.
    const double v = std::isfinite(value) ? std::clamp(value, axis.front(), axis.back()) : axis.front();
    if (axis.size() == 1)
        return {0, 0, axis[0], axis[0], v};
    auto it = std::upper_bound(axis.begin(), axis.end(), v);
    std::size_t hi = static_cast<std::size_t>(it - axis.begin());
    // For breakpoints 0, 5, 10 an input of 5 gives hi = 2, the interval 5 to 10. An input of 10
    // finds the end, 3, which is pulled back to 2.
    hi = std::clamp<std::size_t>(hi, 1, axis.size() - 1);
    return {hi - 1, hi, axis[hi - 1], axis[hi], v};
}

double between(double lo, double hi, const Bracket& b)
{
    // Equal indices mean an axis of one breakpoint, where the slope would divide by zero.
    // Otherwise, values 2 and 6 at breakpoints 5 and 10 give 2 + 4 / 5 * 2 = 3.6 at 7.
    return b.hi == b.lo ? lo : lo + (hi - lo) / (b.t_hi - b.t_lo) * (b.v - b.t_lo);
}

} // namespace

AvocetFlapData::AvocetFlapData(const std::string& path, const std::string& line)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(line, "The flapping-wing data file " + path + " cannot be read.");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::size_t>(size) > kMaxFileBytes)
        fail(line, "The flapping-wing data file " + path + " cannot be read or is larger than 64 MB.");
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(in.gcount()));

    // The four lengths, "na,nv,nf,np", on the first line.
    Cursor c{text.c_str(), text.c_str() + text.size()};
    long n[4] = {};
    for (int i = 0; i < 4; ++i) {
        double v = 0;
        if (!c.number(v) || v != std::floor(v) || (i < 3 && !c.expect(',')))
            fail(line, "The first line of " + path + " must give the four table lengths as \"na,nv,nf,np\".");
        // Converting a double too large for long is undefined, so it is limited first. 1e12
        // becomes 250001, which the range test below still refuses.
        n[i] = static_cast<long>(std::clamp(v, -1.0, double(kMaxGridPoints) + 1));
    }
    if (n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0)
        fail(line, "The flapping-wing data file " + path + " gives no table.");
    long points = 1;
    for (long k : n) {
        if (k < 1 || k > kMaxBreakpoints)
            fail(line, "Each flapping-wing table length in " + path + " must lie in 1 to " +
                           std::to_string(kMaxBreakpoints) + ".");
        // Each length is tested before it is multiplied in, so the product is at most 200^4 =
        // 1,600,000,000 and fits even a 32-bit long.
        points *= k;
    }
    if (points > kMaxGridPoints)
        fail(line, "The flapping-wing grid of " + path + " has more than " + std::to_string(kMaxGridPoints) +
                       " points.");

    for (int a = 0; a < 4; ++a) {
        _axis[a].resize(static_cast<std::size_t>(n[a]));
        for (double& v : _axis[a])
            if (!c.number(v) || !c.expect(','))
                fail(line, "A breakpoint list of " + path + " is cut short or holds a word that is not a number.");
    }
    for (auto& t : _table)
        t.resize(static_cast<std::size_t>(points));
    for (long i = 0; i < points; ++i)
        for (auto& t : _table)
            if (!c.number(t[static_cast<std::size_t>(i)]))
                fail(line, "The flapping-wing data file " + path + " ends before its grid point " +
                               std::to_string(i + 1) + " of " + std::to_string(points) +
                               " or holds a word that is not a number.");
    check(line);
}

void AvocetFlapData::check(const std::string& line) const
{
    std::size_t points = 1;
    for (const auto& axis : _axis) {
        if (axis.empty() || axis.size() > kMaxBreakpoints)
            fail(line, "Each flapping-wing table length must lie in 1 to " + std::to_string(kMaxBreakpoints) + ".");
        points *= axis.size();
        // Equal neighbours are refused as well, because between divides by the distance of two
        // breakpoints.
        for (std::size_t i = 0; i < axis.size(); ++i)
            if (!std::isfinite(axis[i]) || (i > 0 && !(axis[i] > axis[i - 1])))
                fail(line, "The breakpoints of each flapping-wing list must be numbers that rise.");
    }
    for (const auto& t : _table)
        if (t.size() != points)
            fail(line, "Each flapping-wing table must hold one value per grid point.");
}

FlapForces AvocetFlapData::lookup(double alpha_deg, double V, double frequency, double phase) const
{
    const Bracket b[4] = {bracket(_axis[Angle], alpha_deg), bracket(_axis[Speed], V),
                          bracket(_axis[Frequency], frequency), bracket(_axis[Phase], phase)};
    const std::size_t nv = _axis[Speed].size(), nf = _axis[Frequency].size(), np = _axis[Phase].size();
    const auto at = [&](const std::vector<double>& t, std::size_t a, std::size_t v, std::size_t f, std::size_t p) {
        // Must match the file's order of points. With nv = 3, nf = 2, np = 4, the indices 1, 2, 1,
        // 3 give ((1 * 3 + 2) * 2 + 1) * 4 + 3 = 47, the last of the 48 points when there are two
        // angles.
        return t[((a * nv + v) * nf + f) * np + p];
    };
    // Linear in phase first, then in frequency, then in speed, then in angle.
    const auto interpolate = [&](const std::vector<double>& t) {
        double byAngle[2];
        for (int da = 0; da < 2; ++da) {
            const std::size_t a = da ? b[0].hi : b[0].lo;
            double bySpeed[2];
            for (int dv = 0; dv < 2; ++dv) {
                const std::size_t v = dv ? b[1].hi : b[1].lo;
                double byFrequency[2];
                for (int df = 0; df < 2; ++df) {
                    const std::size_t f = df ? b[2].hi : b[2].lo;
                    byFrequency[df] = between(at(t, a, v, f, b[3].lo), at(t, a, v, f, b[3].hi), b[3]);
                }
                bySpeed[dv] = between(byFrequency[0], byFrequency[1], b[2]);
            }
            byAngle[da] = between(bySpeed[0], bySpeed[1], b[1]);
        }
        return between(byAngle[0], byAngle[1], b[0]);
    };
    return {interpolate(_table[0]), interpolate(_table[1]), interpolate(_table[2]), interpolate(_table[3])};
}

} // namespace avocet
