#pragma once
// Piecewise-linear lookup tables: a dependent value as a function of an independent one,
// given by breakpoints. Outside the breakpoints the end values hold; a table never
// extrapolates.
//
// Tables come from a property subtree (`entry` children with `ind` and `dep`) or from a
// text file of number pairs, optionally gzip-compressed:
//
//   # airspeed  deviation
//   0    0
//   100  2.5
//
// Threads: a finished table may be read from any number of threads (interpolate changes
// nothing); building and addEntry are not synchronised.

#include "keelson/threads/referenced.hpp"

#include <map>
#include <string>

class KSPath;
class KSPropertyNode;

class KSInterpTable : public KSReferenced
{
public:
    KSInterpTable() = default;
    /// The pairs (ind, dep) of every `entry` child, in index order; a missing value reads
    /// as 0. A null node gives an empty table.
    explicit KSInterpTable(const KSPropertyNode* node);
    /// Reads a table file. A file that cannot be opened is logged and gives an empty table;
    /// reading ends quietly at the first pair that is not two numbers.
    explicit KSInterpTable(const KSPath& file);
    explicit KSInterpTable(const std::string& file);
    virtual ~KSInterpTable() = default;

    /// Inserts the pair, replacing the dependent value of an existing breakpoint.
    void addEntry(double ind, double dep) { _table[ind] = dep; }

    /// The dependent value at `x`: 0 for an empty table, the end values outside the range,
    /// linear between neighbouring breakpoints.
    double interpolate(double x) const;

    size_t size() const { return _table.size(); }

private:
    void readFile(const KSPath& file, const std::string& displayName);

    std::map<double, double> _table;
};
