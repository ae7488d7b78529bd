#include "src/FDM/avocet-model/tables.hpp"

#include "src/FDM/avocet-model/avocet_error.hpp"
#include "src/FDM/avocet-model/parse_file.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace avocet {

namespace {

constexpr int kMaxPoints = kTableSize - 1;
constexpr double kMissing = -999;

// The text from_chars reads: leading blanks and one "+" dropped (stream extraction takes
// both, from_chars neither).
std::string_view numberText(std::string_view word)
{
    std::string_view text = word;
    const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

[[noreturn]] void tooLong(const std::string& fileName, const char* what)
{
    avocet_report_error(6, fileName, "The table file " + fileName + " holds more than 99 " + what + ".");
}

[[noreturn]] void tooLong(const std::string& fileName, int capacity)
{
    avocet_report_error(6, fileName,
                        "The table file " + fileName + " holds more than " + std::to_string(capacity - 1) +
                            " points, the most its table takes.");
}

// The points of one table-file line: its first two words, each kept as it was when absent.
void readPair(const std::string& line, double& a, double& b)
{
    std::string_view w[2];
    AvocetParseFile::tokens(line, w, 2);
    if (!w[0].empty())
        a = avocet_read_number(w[0]);
    if (!w[1].empty())
        b = avocet_read_number(w[1]);
}

// Axes of at most this many breakpoints are searched without a branch on the value.
constexpr int kCountedAxis = 40;

// Axis bracketing: clamped at an end, else the first i >= 2 with v < t[i] and i - 1.
struct Bracket {
    int lo, hi;
    bool clamped;
};

inline Bracket bracket(const double* t, int n, double v)
{
    if (n < 2 || v <= t[1]) // a value that compares with nothing (NaN) in a one-point table too
        return {1, 1, true};
    if (v >= t[n])
        return {n, n, true};
    // Four breakpoints a step while four are left; the first breakpoint above v is then
    // among t[i] ... t[i + 3] (t[n] at the latest), found by counting the ones at or below v
    // without a branch. Indices past n read t[n], which is above v; even breakpoints out of
    // order give an interval inside the table.
    int i = 2;
    if (n <= kCountedAxis) {
        // The same blocks without a branch on v: on a short axis, comparing v with every
        // block's last breakpoint costs less than the mispredicted exit of the loop below.
        int below = 1;
        for (int k = 5; k <= n; k += 4) {
            below &= v >= t[k];
            i += 4 * below;
        }
    } else {
        while (i + 3 <= n && v >= t[i + 3])
            i += 4;
    }
    i += (v >= t[i]) + (v >= t[std::min(i + 1, n)]) + (v >= t[std::min(i + 2, n)]);
    return {i - 1, i, false};
}

// Never falling: a hinted search may start on such an axis.
bool risingAxis(const double* t, int n)
{
    for (int k = 2; k <= n; ++k)
        if (!(t[k - 1] <= t[k]))
            return false;
    return true;
}

// The same bracket, tried first at the interval of the hint (its upper end, 0 for none) on a
// rising axis, and the hint moved to what was found. On such an axis the first breakpoint
// above v is the interval's upper end when v lies in it, which is what bracket() finds.
inline Bracket bracket(const double* t, int n, double v, bool rising, int* hint)
{
    if (hint) {
        const int i = *hint;
        if (rising && i >= 2 && i <= n && t[i - 1] <= v && v < t[i] && v > t[1])
            return {i - 1, i, false};
    }
    const Bracket b = bracket(t, n, v);
    if (hint)
        *hint = b.clamped ? 0 : b.hi;
    return b;
}

// Linear interpolation in the form the tables were made with.
inline double interpolate(const double* x, const double* y, int i, double v)
{
    return (v - x[i]) / (x[i - 1] - x[i]) * y[i - 1] + (v - x[i - 1]) / (x[i] - x[i - 1]) * y[i];
}

inline double rowValue(const double* x, const double* z, int n, double u, bool rising = false, int* hint = nullptr)
{
    if (n < 1)
        return 0;
    const Bracket b = bracket(x, n, u, rising, hint);
    return b.clamped ? z[b.lo] : interpolate(x, z, b.hi, u);
}

// Two rows on the same breakpoints x: one search and one pair of weights for both, each
// row's value being what interpolate() gives it.
inline void rowValues(const double* x, const double* z0, const double* z1, int n, double u, double& v0, double& v1,
                      bool rising, int* hint)
{
    if (n < 1) {
        v0 = v1 = 0;
        return;
    }
    const Bracket b = bracket(x, n, u, rising, hint);
    if (b.clamped) {
        v0 = z0[b.lo];
        v1 = z1[b.lo];
        return;
    }
    const int i = b.hi;
    const double w0 = (u - x[i]) / (x[i - 1] - x[i]), w1 = (u - x[i - 1]) / (x[i] - x[i - 1]);
    v0 = w0 * z0[i - 1] + w1 * z0[i];
    v1 = w0 * z1[i - 1] + w1 * z1[i];
}

// The two-dimensional lookup; `marks` (null: none) gives the rows that share the row before's
// breakpoints and the rising axes, `hint` (null: none) where to start.
inline double lookup2D(const double (*x)[kTableSize], const double* y, const double (*z)[kTableSize], const int* nx,
                       int ny, const Table2D* marks, LookupHint* hint, double xValue, double yValue)
{
    if (ny < 1)
        return 0;
    const auto rising = [marks](int r) { return marks && marks->rising[r]; };
    int* const rowHint = hint ? &hint->row : nullptr;
    int* const lowHint = hint ? &hint->low : nullptr;
    int* const highHint = hint ? &hint->high : nullptr;
    const Bracket b = bracket(y, ny, yValue, marks && marks->risingRows, rowHint);
    if (b.clamped)
        return static_cast<float>(rowValue(x[b.lo], z[b.lo], nx[b.lo], xValue, rising(b.lo), lowHint));
    const int j = b.hi;
    double low, high;
    if (marks && marks->shares[j]) {
        rowValues(x[j], z[j - 1], z[j], nx[j], xValue, low, high, rising(j), lowHint);
    } else {
        low = rowValue(x[j - 1], z[j - 1], nx[j - 1], xValue, rising(j - 1), lowHint);
        high = rowValue(x[j], z[j], nx[j], xValue, rising(j), highHint);
    }
    return static_cast<float>((yValue - y[j]) / (y[j - 1] - y[j]) * low + (yValue - y[j - 1]) / (y[j] - y[j - 1]) * high);
}

} // namespace

double avocet_unit_factor(int code) { return code == 1 ? kDegToRad : 1.0; }

double avocet_read_number(std::string_view word, bool* ok)
{
    const std::string_view text = numberText(word);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool good = ec == std::errc() && std::isfinite(value);
    if (ok)
        *ok = good;
    return good ? value : 0;
}

bool avocet_is_float(std::string_view word)
{
    const std::string_view text = numberText(word);
    const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (text.empty() || !(numeric(text[0]) || (text[0] == '-' && text.size() > 1 && numeric(text[1]))))
        return false; // stream extraction knows no "inf" or "nan"
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc();
}

int avocet_read_integer(std::string_view word, bool* ok)
{
    const std::string_view text = numberText(word);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ok)
        *ok = ec == std::errc();
    if (ec == std::errc::result_out_of_range)
        return text[0] == '-' ? INT_MIN : INT_MAX;
    return ec == std::errc() ? value : 0;
}

// ---- Readers ------------------------------------------------------------------------------

namespace {

// Point k of a one-dimensional file: x[k] = word 1 * cx, y[k] = word 2 (* cy for doubles).
template <typename Y>
bool readPoints(const std::string& fileName, double cx, double cy, double* x, Y* y, int capacity, int& n)
{
    const AvocetParseFile file(fileName, static_cast<std::size_t>(capacity));
    const auto& lines = file.commands();
    if (lines.empty())
        return false;
    if (static_cast<long>(lines.size()) > capacity - 1)
        tooLong(fileName, capacity);
    double a = 0;
    Y b = 0;
    int k = 0;
    for (const std::string& line : lines) {
        std::string_view w[2];
        AvocetParseFile::tokens(line, w, 2);
        if (!w[0].empty())
            a = avocet_read_number(w[0]);
        if (!w[1].empty()) {
            if constexpr (std::is_same_v<Y, int>)
                b = avocet_read_integer(w[1]);
            else
                b = avocet_read_number(w[1]);
        }
        ++k;
        x[k] = a * cx;
        y[k] = static_cast<Y>(b * cy);
    }
    n = k;
    return true;
}

} // namespace

bool avocet_1DdataFileReader(const std::string& fileName, const Conversion& c, double* x, double* y, int capacity,
                             int& n)
{
    return readPoints(fileName, c.x, c.y, x, y, capacity, n);
}

bool avocet_1DdataFileReader_int(const std::string& fileName, double* x, int* y, int capacity, int& n)
{
    return readPoints(fileName, 1.0, 1.0, x, y, capacity, n);
}

bool avocet_2DtableFileReader(const std::string& fileName, const Conversion& c, double (*x)[kTableSize], double* y,
                              double (*z)[kTableSize], int* nx, int& ny)
{
    // Every row header and point fit in this many lines.
    constexpr std::size_t kMostLines = kTableSize * kTableSize;
    const AvocetParseFile file(fileName, kMostLines);
    const auto& lines = file.commands();
    if (lines.empty())
        return false;
    if (lines.size() > kMostLines)
        tooLong(fileName, "rows of 99 points");
    int row = 0, point = 1, headers = 0;
    for (const std::string& line : lines) {
        double a = kMissing, b = kMissing;
        readPair(line, a, b);
        if (a != kMissing && b == kMissing) {
            if (++headers > kMaxPoints)
                tooLong(fileName, "rows");
            y[headers] = a * c.y;
            ny = headers;
            row = headers;
            point = 1;
        } else if (a == kMissing && b == kMissing) {
            continue;
        } else {
            if (point > kMaxPoints)
                tooLong(fileName, "points in a row");
            x[row][point] = a * c.x;
            z[row][point] = b * c.z;
            nx[row] = point;
            ++point;
        }
    }
    return true;
}

bool read(Table1D& table, const std::string& fileName, const Conversion& c)
{
    table.file = fileName;
    table.rising = false; // while the points change
    const bool given = avocet_1DdataFileReader(fileName, c, table.x.data(), table.y.data(), table.capacity(), table.n);
    table.rising = risingAxis(table.x.data(), table.n);
    return given;
}

bool read(Table1DInt& table, const std::string& fileName)
{
    table.file = fileName;
    return avocet_1DdataFileReader_int(fileName, table.x.data(), table.y.data(), table.capacity(), table.n);
}

bool read(Table2D& table, const std::string& fileName, const Conversion& c)
{
    table.file = fileName;
    // No marks while the rows change: a file refused part way leaves none.
    std::fill(std::begin(table.shares), std::end(table.shares), false);
    std::fill(std::begin(table.rising), std::end(table.rising), false);
    table.risingRows = false;
    const bool given = avocet_2DtableFileReader(fileName, c, table.x, table.y, table.z, table.nx, table.ny);
    table.markBreakpoints();
    return given;
}

// ---- Lookups ------------------------------------------------------------------------------

double avocet_1Dlookup(const double* x, const double* y, int n, double value)
{
    return static_cast<float>(rowValue(x, y, n, value));
}

int avocet_1Dlookup_int(const double* x, const int* y, int n, double value)
{
    if (n < 1)
        return 0;
    const Bracket b = bracket(x, n, value);
    if (b.clamped)
        return y[b.lo];
    const int i = b.hi;
    if (y[i - 1] == y[i])
        return y[i];
    return value < x[i - 1] + (x[i] - x[i - 1]) * 0.5 ? y[i - 1] : y[i];
}

double avocet_2Dlookup(const double (*x)[kTableSize], const double* y, const double (*z)[kTableSize], const int* nx,
                       int ny, double xValue, double yValue)
{
    return lookup2D(x, y, z, nx, ny, nullptr, nullptr, xValue, yValue);
}

double avocet_3Dlookup_slices(const double* w, const double (*x)[kTableSize][kTableSize],
                              const double (*y)[kTableSize], const double (*z)[kTableSize][kTableSize],
                              const int (*nx)[kTableSize], const int* ny, int nw, double wValue, double xValue,
                              double yValue)
{
    if (nw < 1)
        return 0;
    const auto slice = [&](int s) { return avocet_2Dlookup(x[s], y[s], z[s], nx[s], ny[s], xValue, yValue); };
    const Bracket b = bracket(w, nw, wValue);
    if (b.clamped)
        return slice(b.lo);
    const int m = b.hi;
    const double low = slice(m - 1), high = slice(m);
    return high - (high - low) * (w[m] - wValue) / (w[m] - w[m - 1]);
}

double avocet_3Dlookup_grid(const double* a, const double* b, const double* c, const double* d, int kb, int kc,
                            int ka, double aValue, double bValue, double cValue)
{
    if (ka < 1 || kb < 1 || kc < 1)
        return 0;
    const Bracket A = bracket(a, ka, aValue), B = bracket(b, kb, bValue), C = bracket(c, kc, cValue);
    // Each step is hi - (hi - lo) * f, f = (t_hi - value) / (t_hi - t_lo): one f an axis.
    const auto fraction = [](const Bracket& k, const double* t, double v) {
        return k.clamped ? 0.0 : (t[k.hi] - v) / (t[k.hi] - t[k.lo]);
    };
    const double fa = fraction(A, a, aValue), fb = fraction(B, b, bValue), fc = fraction(C, c, cValue);
    const auto at = [d](int ia, int ic, int ib) { return d[ia * kTableSize * kTableSize + ic * kTableSize + ib]; };
    const auto alongB = [&](int ia, int ic) {
        const double hi = at(ia, ic, B.hi);
        return B.clamped ? hi : hi - (hi - at(ia, ic, B.lo)) * fb;
    };
    const auto alongC = [&](int ia) {
        const double hi = alongB(ia, C.hi);
        return C.clamped ? hi : hi - (hi - alongB(ia, C.lo)) * fc;
    };
    const double hi = alongC(A.hi);
    return A.clamped ? hi : hi - (hi - alongC(A.lo)) * fa;
}

double Table1D::lookup(double v) const { return avocet_1Dlookup(x.data(), y.data(), n, v); }
int Table1DInt::lookup(double v) const { return avocet_1Dlookup_int(x.data(), y.data(), n, v); }
double Table1D::lookup(double v, LookupHint& hint) const
{
    if (n < 1)
        return 0;
    return static_cast<float>(rowValue(x.data(), y.data(), n, v, rising, &hint.low));
}

double Table2D::lookup(double u, double v) const { return lookup2D(x, y, z, nx, ny, this, nullptr, u, v); }
double Table2D::lookup(double u, double v, LookupHint& hint) const { return lookup2D(x, y, z, nx, ny, this, &hint, u, v); }

void Table2D::markBreakpoints()
{
    for (int r = 0; r < kTableSize; ++r) {
        const bool given = r >= 1 && r <= ny && nx[r] > 0;
        shares[r] = given && r >= 2 && nx[r] == nx[r - 1] &&
                    std::memcmp(x[r] + 1, x[r - 1] + 1, sizeof(double) * static_cast<std::size_t>(nx[r])) == 0;
        rising[r] = given && risingAxis(x[r], nx[r]);
    }
    risingRows = risingAxis(y, ny);
}

} // namespace avocet
