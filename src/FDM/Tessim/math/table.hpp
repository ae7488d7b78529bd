#pragma once
// AVTable: the interpolating lookup table of aerodynamic coefficients, engine maps and
// control schedules. One, two or three keys (row, column, table), linear interpolation
// between strictly increasing breakpoints, edge values held outside them. A table read from
// a "table" element names its keys (independentVar properties) and, when it has a name,
// publishes its value as a read-only property; models also fill small tables in code and
// call the keyed lookups with keys of their own.
//
// Hot path: a lookup starts at the breakpoint found last time, so a slowly changing key costs
// a comparison or two; a key that jumped is found by bisection. Nothing allocates.
//
// Errors: a malformed table (bad breakpoints, a row with a missing or extra number, a
// non-number, an unknown axis or type) throws AVElementError at load and the table is
// refused. A key property that does not exist when read is reported once and the table
// keeps its last value.
//
// Threads: the cursors make lookups stateful; one thread (the executive's).

#include "src/FDM/Tessim/math/parameter.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class Element;
class AVFunctionBlock;
class AVPropertyManager;

/// Where a one-key lookup lands for the last key asked: the row and the interpolation factor,
/// or an edge. One-key tables with the same breakpoints can share one (ShareCursor), so tables
/// keyed alike find their rows once for all of them.
struct AVTableCursor {
    uint64_t keyBits = 0;  // the key, bit for bit
    bool valid = false;
    int edge = 0;          // -1 at or below the first breakpoint, 1 at or above the last
    unsigned row = 2;
    double factor = 0.0;
};

/// The rows of a one-key table found from the key alone: the span of its breakpoints is cut
/// into equal stretches, and each stretch knows the first row a key in it can land in. The
/// row itself is the first from there whose breakpoint is at or above the key, as a search
/// from the first row would find it, so a lookup gives the same value to the bit; it reads
/// one stretch and a breakpoint or two, and none of it waits on the lookup before. Built at
/// the first lookup after the table is filled; a table whose breakpoints are not finite and
/// in order, or crowd too much in one place, goes without (Locate).
struct AVRowIndex {
    enum State : uint8_t { Stale, Ready, None };
    State state = Stale;
    /// Whether the last lookup found the row the one before it found: a slowly changing key,
    /// whose next lookup tries that row first (Row).
    bool near = true;
    unsigned last = 0;   // the last stretch
    double scale = 0.0;  // stretches per unit of the key, from the first breakpoint
    std::vector<uint16_t> start;  // of each stretch: its first row (2 to n)

    /// The stretch of `x`, from the first breakpoint `origin`: never decreasing with x.
    unsigned Stretch(double x, double origin) const
    {
        const double s = (x - origin) * scale;
        return s < double(last) ? (s > 0.0 ? unsigned(s) : 0u) : last;
    }
    /// Indexes the rows d[2r] breakpoint, d[2r + 1] value (r from 1 to n); state Ready or None.
    void Build(const double* d, unsigned n);
};

class AVTable : public AVParameter, public AVTesBase
{
public:
    enum AVTableKind { OneD = 0, TwoD, ThreeD };

    /// An empty one-key table of `rows` rows, filled with << (key, value, key, value ...).
    explicit AVTable(int rows);
    /// An empty two-key table, filled with << (column keys, then each row key and values).
    AVTable(int rows, int columns);
    /// Reads a "table" element; `prefix` replaces "#" in key paths and the table's name.
    AVTable(AVPropertyManager* pm, Element* el, const std::string& prefix = "");
    AVTable(const AVTable& t);
    AVTable& operator=(const AVTable&) = delete;
    ~AVTable() override;

    double GetValue() const override;
    double GetValue(double key) const;
    double GetValue(double rowKey, double colKey) const;
    double GetValue(double rowKey, double colKey, double tableKey) const;
    double operator()(double key) const { return GetValue(key); }
    double operator()(double rowKey, double colKey) const { return GetValue(rowKey, colKey); }
    std::string GetName() const override { return name; }

    AVTable& operator<<(double value);
    AVTable& operator<<(int value) { return *this << double(value); }
    void operator<<(std::istream& in);

    AVTableKind GetKind() const { return kind; }
    unsigned GetNumRows() const { return nRows; }
    /// The breakpoints of a one-key table, bit for bit (empty for other tables): the tables
    /// with equal ones may share a cursor.
    std::vector<uint64_t> RowBreakpointBits() const;
    /// Finds its rows through `cursor`, shared with one-key tables of the same breakpoints.
    void ShareCursor(std::shared_ptr<AVTableCursor> cursor)
    {
        sharedCursor = std::move(cursor);
        AVOperand::ShapeChanged();  // compiled functions keep the cursor
    }
    unsigned GetNumColumns() const { return nCols; }
    double GetElement(unsigned r, unsigned c) const { return Data[r * (nCols + 1) + c]; }
    double GetMinValue() const;
    void SetRowIndexProperty(const AVParameter_ptr& p) { SetKey(0, p); }
    void SetColumnIndexProperty(const AVParameter_ptr& p) { SetKey(1, p); }
    /// The text Print writes.
    std::string PrintText() const;
    void Print() const;
    /// Words separated by blanks or tabs.
    static unsigned CountColumns(const std::string& line);

private:
    double& Cell(unsigned r, unsigned c) { return Data[r * (nCols + 1) + c]; }
    double Cell(unsigned r, unsigned c) const { return Data[r * (nCols + 1) + c]; }
    void Allocate();
    void ReadData(Element* data, unsigned dimension);
    void CheckMonotonic(Element* el, unsigned dimension) const;
    void Bind(Element* el);
    friend struct AVOperand;
    friend class AVFunctionProgram;
    friend class AVFunctionBlock;
    /// GetValue without the virtual call.
    double Evaluate() const;
    /// The lookup of a one-key table for `key` (table_lookup.hpp).
    double OneKeyValue(double key) const;
    /// The lookup of a two-key table (table_lookup.hpp).
    double TwoKeyValue(double rowKey, double colKey) const;
    double KeyedValue() const;
    /// The value its property gives: a table keyed (through functions) by its own property
    /// reads its previous value there instead of looking itself up again.
    double PublishedValue() const;
    /// Reports, once, a table lacking a key; the value stays the last one.
    double MissingKey() const;
    /// Reports, once, a key that failed to read; the value stays the last one.
    [[gnu::noinline]] double KeyFailed(const AVEvaluationError& e) const;
    /// A block that caches a function of this table may hold the table's last value and report
    /// state: they are written here before anyone reads or writes them.
    void Settle() const
    {
        if (stateHolder) [[unlikely]]
            SettleHeld();
    }
    void SettleHeld() const;
    /// The value a lookup gave, kept for the next failure. A held table is looked up only by
    /// its function's evaluation, which settled, or by its block.
    void Keep(double v) const
    {
        lastValue = v;
        reported = false;
    }
    void SetKey(int slot, const AVParameter_ptr& p)
    {
        lookupProperty[slot] = p;
        keys[slot] = p ? AVOperand::Of(p.get()) : AVOperand();
        AVOperand::ShapeChanged();  // compiled functions read the keys again
    }

    AVTableKind kind = OneD;
    bool internal = false;
    mutable AVFunctionBlock* stateHolder = nullptr;  // holds lastValue and reported, when set
    AVParameter_ptr lookupProperty[3];  // row, column, table
    AVOperand keys[3];                  // the same, as the lookups read them
    std::vector<double> Data;
    std::vector<std::unique_ptr<AVTable>> Tables;
    unsigned nRows = 0, nCols = 0, nTables = 0;
    mutable AVRowIndex rowIndex;  // of a one-key table; stale whenever the data change
    int colCounter = 0, rowCounter = 0;
    mutable unsigned lastRowIndex = 2, lastColumnIndex = 2;
    std::shared_ptr<AVTableCursor> sharedCursor;
    // What a lookup keeps for its next failure: away from the kind and keys every lookup
    // reads first (a coefficient's own evaluation measured faster so).
    mutable double lastValue = 0.0;
    mutable bool reported = false;
    mutable bool evaluating = false;
    mutable bool cycleReported = false;
    AVPropertyManager* propertyManager = nullptr;
    KSPropertyNode_ptr boundNode;
    std::string prefix;
    std::string name;
    std::string location;
};

} // namespace Tessim
