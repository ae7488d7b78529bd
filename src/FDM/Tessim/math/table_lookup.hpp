#pragma once
// The lookups of AVTable, inline for the table itself and for the compiled functions that
// read tables without the table's own frame (AVFunctionProgram), so both give the same value to
// the bit.

#include "src/FDM/Tessim/math/table.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace Tessim {

namespace table_lookup {

// The upper breakpoint index r in [2, n] of the interval holding `key`, for breakpoints
// b(i) = b[i * stride]: the smallest r with key <= b(r), or n. The search starts at the
// previous answer; a key that moved more than one interval is found by bisection.
inline unsigned Locate(const double* b, size_t stride, unsigned n, unsigned r, double key)
{
    if (r < 2 || r > n)
        r = 2;
    auto at = [b, stride](unsigned i) { return b[i * stride]; };
    if (r > 2 && at(r - 1) >= key) {
        --r;
        if (r <= 2 || at(r - 1) < key)
            return r;
    } else if (r < n && key > at(r)) {
        ++r;
        if (r >= n || key <= at(r))
            return r;
    } else {
        return r;
    }
    // Bisection without a branch to foresee at each halving: [lo, lo + len) holds the first
    // breakpoint at or above the key, and each step keeps the half that does (none: n).
    unsigned lo = 2, len = n - 1;
    while (len > 1) {
        const unsigned half = len / 2;
        lo = at(lo + half) < key ? lo + half : lo;
        len -= half;
    }
    const unsigned found = lo + (at(lo) < key ? 1u : 0u);
    return found > n ? n : found;
}

inline double clamp01(double f) { return f > 1.0 ? 1.0 : (f < 0.0 ? 0.0 : f); }

// How far `key` lies from the breakpoint b0 toward b1 (1 for an empty interval, at most 1).
inline double IntervalFactor(double key, double b0, double b1)
{
    const double span = b1 - b0;
    if (span == 0.0)
        return 1.0;
    const double factor = (key - b0) / span;
    return factor > 1.0 ? 1.0 : factor;
}

// The row r in [2, n] for a key strictly between the first and the last breakpoint, through
// the table's index (Ready): the first at or after its stretch's start whose breakpoint is at
// or above the key. Most stretches hold at most one breakpoint, so the loop seldom runs.
[[gnu::always_inline]] inline unsigned Indexed(const double* d, const AVRowIndex& index, double key)
{
    unsigned r = index.start[index.Stretch(key, d[2])];
    r += key > d[2 * r] ? 1u : 0u;
    while (key > d[2 * r]) [[unlikely]]
        ++r;
    return r;
}

// The row of a table whose index is not ready: the index built first when stale, the row
// searched from the one found before when the table takes none. Out of the lookup's line:
// the lookup then keeps its few values in registers that need no saving.
[[gnu::noinline]] inline unsigned RowWithoutReadyIndex(const double* d, unsigned n, unsigned previous, double key,
                                                       AVRowIndex& index)
{
    if (index.state == AVRowIndex::Stale)
        index.Build(d, n);
    if (index.state == AVRowIndex::Ready)
        return Indexed(d, index, key);
    return Locate(d, 2, n, previous, key);
}

// The row for a key strictly between the first and the last breakpoint: through the index
// when the table has one (built here when stale), else searched from the row found before.
[[gnu::always_inline]] inline unsigned Row(const double* d, unsigned n, unsigned previous, double key, AVRowIndex& index)
{
    if (index.state == AVRowIndex::Ready) [[likely]] {
        // A key still in the row found before is there in one test, which a slowly changing
        // key passes. A jumping key would fail it nearly every time, and the test, which waits
        // on the row the lookup before found, cost it a fifth of its lookup: it is made only
        // while the keys stay in one row from one lookup to the next. Both roads find the same
        // row.
        if (index.near) {
            const unsigned p = previous - 2 <= n - 2 ? previous : 2;
            if ((d[2 * (p - 1)] < key) & (key <= d[2 * p]))
                return p;
        }
        const unsigned r = Indexed(d, index, key);
        index.near = r == previous;
        return r;
    }
    return RowWithoutReadyIndex(d, n, previous, key, index);
}

// Where `key` lands among the rows d[2r] breakpoint, d[2r + 1] value (r from 1 to n, n > 0):
// at or beyond an edge, or in the row r with its interpolation factor.
[[gnu::always_inline]] inline void Land(const double* d, unsigned n, AVTableCursor& c, double key, AVRowIndex& index)
{
    if (key <= d[2]) {
        c.edge = -1;
        c.row = 2;
    } else if (key >= d[2 * n]) {
        c.edge = 1;
        c.row = n;
    } else {
        c.edge = 0;
        const unsigned r = Row(d, n, c.row, key, index);
        c.row = r;
        c.factor = IntervalFactor(key, d[2 * (r - 1)], d[2 * r]);
    }
}

// The value where a key landed: edge values are held outside the breakpoints.
[[gnu::always_inline]] inline double ValueAt(const double* d, unsigned n, const AVTableCursor& c)
{
    if (c.edge < 0)
        return d[3];
    if (c.edge > 0)
        return d[2 * n + 1];
    const unsigned r = c.row;
    const double v0 = d[2 * (r - 1) + 1];
    return v0 + c.factor * (d[2 * r + 1] - v0);
}

// The one-key lookup, starting at the row found last.
[[gnu::always_inline]] inline double LandAndRead(const double* d, unsigned n, unsigned& last, double key, AVRowIndex& index)
{
    AVTableCursor c;
    c.row = last;
    Land(d, n, c, key, index);
    last = c.row;
    return ValueAt(d, n, c);
}

// The same for a table whose index is not ready, out of the line of the lookup: the lookup of
// a ready table then calls nothing and keeps its values in registers that need no saving.
[[gnu::noinline]] inline double LandAndReadWithoutReadyIndex(const double* d, unsigned n, unsigned& last, double key,
                                                             AVRowIndex& index)
{
    return LandAndRead(d, n, last, key, index);
}

[[gnu::always_inline]] inline double Lookup1(const double* d, unsigned n, unsigned& last, double key, AVRowIndex& index)
{
    if (n == 0)
        return 0.0;
    if (index.state != AVRowIndex::Ready) [[unlikely]]
        return LandAndReadWithoutReadyIndex(d, n, last, key, index);
    return LandAndRead(d, n, last, key, index);
}

// The same through a cursor shared by tables of these breakpoints: the rows are found again
// only for a new key, and the result is the same to the bit.
[[gnu::always_inline]] inline double Lookup1(const double* d, unsigned n, AVTableCursor& c, double key, AVRowIndex& index)
{
    if (n == 0)
        return 0.0;
    const uint64_t bits = std::bit_cast<uint64_t>(key);
    if (!c.valid || bits != c.keyBits) {
        c.valid = true;
        c.keyBits = bits;
        Land(d, n, c, key, index);
    }
    return ValueAt(d, n, c);
}

// The two-key lookup of a table of nRows rows and nCols columns (its column breakpoints in the
// first row, each row's breakpoint first), starting at the row and column found last.
[[gnu::always_inline]] inline double Lookup2(const double* d, unsigned nRows, unsigned nCols, unsigned& lastRow,
                                             unsigned& lastColumn, double rowKey, double colKey)
{
    const size_t stride = nCols + 1;
    const unsigned r = Locate(d, stride, nRows, lastRow, rowKey);
    const unsigned c = Locate(d, 1, nCols, lastColumn, colKey);
    lastRow = r;
    lastColumn = c;
    const double* lowRow = d + (r - 1) * stride;
    const double* highRow = d + r * stride;
    const double rFactor = clamp01((rowKey - lowRow[0]) / (highRow[0] - lowRow[0]));
    const double cFactor = clamp01((colKey - d[c - 1]) / (d[c] - d[c - 1]));
    const double lower = lowRow[c - 1] + rFactor * (highRow[c - 1] - lowRow[c - 1]);
    const double upper = lowRow[c] + rFactor * (highRow[c] - lowRow[c]);
    return lower + cFactor * (upper - lower);
}

} // namespace table_lookup

/// The one-key lookup of `key`, through the shared cursor when there is one.
[[gnu::always_inline]] inline double AVTable::OneKeyValue(double key) const
{
    if (sharedCursor)
        return table_lookup::Lookup1(Data.data(), nRows, *sharedCursor, key, rowIndex);
    return table_lookup::Lookup1(Data.data(), nRows, lastRowIndex, key, rowIndex);
}

/// The two-key lookup of `rowKey` and `colKey`.
[[gnu::always_inline]] inline double AVTable::TwoKeyValue(double rowKey, double colKey) const
{
    return table_lookup::Lookup2(Data.data(), nRows, nCols, lastRowIndex, lastColumnIndex, rowKey, colKey);
}

} // namespace Tessim
