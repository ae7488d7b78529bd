#pragma once
// AVFunctionProgram: a function's operand compiled into one flat run of records, read in place
// of walking the tree. The arithmetic operations that combine their operands in order
// (product, sum, difference, min, max, avg) become folds over their factors: a constant, a
// property published from a model's variable (read straight from the variable), a node, a
// late-bound property, a one-key table keyed by a constant or such a variable, a two-key
// table keyed by nodes or such variables (looked up in place), a nested fold, or any other
// node, called as a whole so its own rules hold.
//
// The program gives what the tree gives, to the bit and with the same side effects: factors
// are read in the tree's order and combined by the operation's rule, each folded operation and
// table keeps its last value and report-once state as its own node would, and an evaluation
// error inside a fold is held by that fold's node (its last value) while the fold around it
// goes on, as in the tree.
//
// A program is built at its first run and built again when what it keeps may be stale: the
// tie generation of the property tree moved (a variable's address is kept only while its node
// keeps that tie; each read still checks that the node reads plainly) or an operand tree
// changed shape (AVOperand::Shape: a table's key, rows or cursor, a folded operation frozen or
// let go).
//
// Threads: the executive's, like the function. A run that re-enters its own program (through
// a property read back into the function) walks the tree instead.

#include "src/FDM/Tessim/math/parameter.hpp"

#include <cstdint>
#include <vector>

namespace Tessim {

class AVColumnVector3;
class AVFunction;
class AVTable;
struct AVTableCursor;

class AVFunctionProgram
{
public:
    /// How a folded operation combines its factors.
    enum Fold : uint8_t { Product, Sum, Difference, Min, Max, Avg };

    /// The value of the operand of `f` (a function element), as Operands[0].Value() gives it.
    /// Inline for its caller: a product made for its factors' kinds is called from there, and
    /// everything else a run may do is out of line.
    double Value(const AVFunction& f)
    {
        if (running || !built || tieGeneration != KSPropertyNode::tieGeneration() || shape != AVOperand::Shape())
            [[unlikely]]
            return StaleValue(f);
        if (plain)
            return PlainValue();
        if (!product)
            return RunValue();
        const Running busy(running);
        return product(*this, code.data());
    }

    /// Emission, for the operation nodes that fold (AVFunction::EmitInline).
    void EmitFold(const AVFunction* node, Fold fold, const std::vector<AVOperand>& operands);

private:
    friend class AVFunctionBlock;
    /// One record: a fold (the records of its factors follow it) or a factor.
    struct Record {
        uint8_t kind = 0;       // Kind
        uint8_t fold = 0;       // a fold's Fold
        uint16_t rows = 0;      // a table's rows
        uint32_t count = 0;     // a fold's records after it; a fold's factors (at rows' side)
        double constant = 0.0;  // a constant, or the sign of a variable or node (a table's key)
        const void* a = nullptr;  // a variable; the fold's node, the table, the parameter
        union {
            const void* b = nullptr;  // a variable's or node's node; a table's shared cursor
            double (*leaf)(const AVFunction&);  // a leaf's evaluation
        };
    };
    enum Kind : uint8_t {
        kConstant, kVariable, kNode, kProperty, kCall, kTableByConstant, kTableByVariable, kFold,
        kTableByNodes,  // a two-key table keyed by nodes or variables: its row and column key follow
        kLeaf           // an operation worked by its leaf evaluation (leaf), for its operands' kinds
    };

    /// Marks a run of the records, so that one re-entering its program walks the tree.
    struct Running {
        explicit Running(bool& flag) : flag(flag) { flag = true; }
        ~Running() { flag = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        bool& flag;
    };
    /// Value of a program that is running (re-entered) or may be stale (built again first).
    [[gnu::noinline]] double StaleValue(const AVFunction& f);
    /// Value of a fresh program that is neither plain nor a product made for its kinds.
    [[gnu::noinline]] double RunValue();
    void Build(const AVFunction& f);
    void EmitOperand(const AVOperand& o);
    /// An operation met as an operand: folded, worked by its leaf evaluation or called.
    void EmitOperation(const AVFunction* f, const AVParameter* param);
    void EmitNode(const KSPropertyNode* node, double sign, Record& r) const;
    double VariableValue(const Record& r) const;
    double KeyValue(const Record& r) const;
    [[gnu::noinline]] static double TreeValue(const AVFunction& f);
    [[gnu::noinline]] double SingleValue(const Record* r) const;
    [[gnu::noinline]] double TwoKeyValue(const Record* f) const;
    double TwoKeyInline(const Record* f) const;
    [[gnu::noinline]] double OneKeyValue(const Record* f) const;
    double OneKeyInline(const Record* f) const;
    double FactorValue(const Record*& r) const;
    double FoldValue(const Record* fold) const;
    /// A product worked for the kinds of its factors (Factor): the records of the top fold at
    /// `top` read and multiplied as FoldValue does, with no test of a kind on the way.
    using TypedProduct = double (*)(const AVFunctionProgram&, const Record* top);
    /// A constant, variable, node, late-bound property or node called whole; a leaf
    /// evaluation; a table keyed by nodes, variables or a constant.
    enum Factor : int { kReadFactor, kLeafFactor, kTableFactor };
    template <int K>
    double FactorOf(const Record* r) const;
    template <int... K>
    static double ProductOf(const AVFunctionProgram& p, const Record* top);
    template <int... K>
    static TypedProduct ProductFor(const Record* r, const Record* end);
    /// FoldValue of a sum whose factors are all leaf evaluations (the usual shape of a long
    /// function: a sum of terms, each an operation of plain operands): each leaf called in
    /// turn, with no test of a kind on the way.
    static double LeafSumOf(const AVFunctionProgram& p, const Record* top);
    double PlainValue() const;
    /// The plain fold at `top`, its records after it.
    static double PlainFold(const Record* top);

    std::vector<Record> code;
    std::vector<uint32_t> factors;  // while building: the factor count of each open fold
    uint64_t tieGeneration = 0, shape = 0;
    bool built = false;
    bool running = false;
    /// The program is one product or sum of constants, variables and tables keyed by them:
    /// nothing in it can fail, call out, re-enter or move a tie while it runs.
    bool plain = false;
    /// The top is a product of up to four factors of the kinds Factor names, or a sum of leaf
    /// evaluations: its evaluation made for their kinds, else null.
    TypedProduct product = nullptr;
};

/// Function elements cached in a fixed order, each as AVFunction::Cache would (evaluated now,
/// its value kept for every other reader this frame), each value added to one of three sums
/// as it comes. The plain ones (a product or sum of constants, variables and one-key tables
/// keyed by them, with nothing to copy to) run from the records of all of them, packed into
/// one block at the first run and again when a tie or an operand tree moved; any other
/// function, and any function met while it is being evaluated, goes through Cache itself.
///
/// Between two functions called whole nothing can call out, so such a stretch (a run) reads
/// each of its variables once, and a product of variables and constants with at most one
/// table (the usual coefficient) is worked from those values: the factors before the table
/// are multiplied once for every function that starts with them, then the table and the
/// factors after it. Each product is formed in its own order, so the values are the same to
/// the bit. Products that differ only in their table (the same factors before it, the same
/// key and breakpoints) are worked as a group: the key lands among the rows once, and each
/// table is read at that place. A run whose variables do not all read plainly (a traced read), or one in which a
/// function is met while it is being evaluated, goes function by function as Cache would.
///
/// A group's functions, their products and their tables also keep a last value and a report
/// state, read only when an evaluation fails and written by every one that succeeds. The
/// group keeps them in its own rows instead, side by side, and each of those objects knows
/// its holder: whatever reads or writes that state of one of them first has the holder write
/// out all it holds (Settle), so every reader sees what each function's own caching would
/// have left. A block holds an object only while no other block does.
///
/// Threads: the executive's, like the functions.
class AVFunctionBlock
{
public:
    using List = std::vector<KSSharedPtr<AVFunction>>;

    AVFunctionBlock() = default;
    AVFunctionBlock(const AVFunctionBlock&) = delete;
    AVFunctionBlock& operator=(const AVFunctionBlock&) = delete;
    /// Writes out what it holds: the functions must still be there.
    ~AVFunctionBlock();

    /// The functions of `lists[0]`, `lists[1]` and `lists[2]`, in that order; the values of
    /// `lists[i]` are added to the sum i + 1. The lists must outlive the block and not change
    /// while it holds them (assign other lists, or none, before changing them). A block given
    /// no lists holds no functions.
    void Assign(const List* lists);
    /// Caches every function in order, adding each value to its sum in `sums`.
    void CacheInto(AVColumnVector3& sums);
    /// Writes the last values and report states it holds into their functions, products and
    /// tables.
    void Settle()
    {
        if (held) [[unlikely]]
            WriteHeld();
    }

private:
    using Record = AVFunctionProgram::Record;
    /// A variable a run reads once: *variable times the sign, into values[value].
    struct Slot {
        const double* variable;
        const KSPropertyNode* node;
        double sign;
        uint32_t value;
    };
    /// The product of values[factors[begin..end)] (from 1, in that order), into values[value].
    struct Prefix {
        uint32_t begin, end, value;
    };
    /// One function, in order.
    struct Entry {
        AVFunction* function = nullptr;
        const AVFunction* fold = nullptr;  // its product operation (fast entries)
        uint32_t records = 0, count = 0;   // its records in `code`; no records: called whole
        uint8_t sum = 0;
        bool fast = false;  // a product worked from the run's values
        uint32_t product = 0;                  // values index: the factors before the table
        uint32_t key = 0;                      // values index: the table's key
        uint32_t suffixBegin = 0, suffixEnd = 0;  // factors after the table
        const AVTable* table = nullptr;
        const double* rows = nullptr;
        AVTableCursor* cursor = nullptr;
        unsigned* lastRow = nullptr;
        unsigned nRows = 0;
        /// At the first of fast entries that share their factors before the table, the
        /// table's key, cursor and rows count, and have nothing after the table: how many
        /// they are, whichever of the sums each adds to. The cursor lands once for all of them.
        uint32_t group = 0;
        /// In a group: how many functions from this one on add to the same sum.
        uint32_t stretch = 0;
        /// At a group's first: the block holds the state of the group's objects (holding),
        /// and the group's rows of it are not yet written out (pending).
        bool holding = false, pending = false;
        /// At a holding group's first: where its tables' values start in `heldRows`, row by
        /// row, the group's tables side by side in each.
        uint32_t packed = 0;
    };
    /// Entries [entryBegin, entryEnd) with the slots and prefixes they read; a whole run holds
    /// one function called whole.
    struct Run {
        uint32_t entryBegin = 0, entryEnd = 0, slotBegin = 0, slotEnd = 0, prefixBegin = 0, prefixEnd = 0;
        bool whole = false;
    };

    void Build(const AVColumnVector3& sums);
    /// Marks the groups of the fast entries of `run`.
    void Group(const Run& run);
    /// Caches the group headed by `e` up to a function met while it is being evaluated;
    /// gives how many it cached.
    uint32_t CacheGroup(Entry* e, AVColumnVector3& sums);
    /// Takes the state of the objects of each group that no other block holds.
    void Hold();
    /// Writes out and lets go of every object it holds.
    void Release();
    void WriteHeld();
    /// Writes the held state of entries [from, from + count).
    void WriteEntries(size_t from, size_t count);
    /// Makes `e` a fast entry of the run starting at slot `slotBegin` and prefix `prefixBegin`
    /// when its records (at e.records) are such a product; false leaves it to its records.
    bool EmitFast(Entry& e, size_t slotBegin, size_t prefixBegin, const AVColumnVector3& sums);
    uint32_t ValueOf(const Record& r, size_t slotBegin, const AVColumnVector3& sums, bool& ok);
    /// Reads the run's variables and forms its prefixes; false when one does not read plainly.
    bool ReadRun(const Run& run);
    /// Function by function from entry `from`, as each function's own caching does.
    void CacheEachFrom(size_t from, bool checked, AVColumnVector3& sums);
    bool Fresh();

    const List* lists = nullptr;
    std::vector<Record> code;  // the records of the plain functions, one after another
    std::vector<Entry> entries;
    std::vector<Run> runs;
    std::vector<Slot> slots;
    std::vector<Prefix> prefixes;
    std::vector<uint32_t> factors;  // values indices
    std::vector<double> values;     // constants, then what runs read and form
    /// Per entry of a holding group: its table's last value and its product's (its own and
    /// its cached value).
    std::vector<double> heldTable, heldValue;
    std::vector<double> heldRows;  // the holding groups' table values (Entry::packed)
    std::vector<const AVFunction*> heldFunctions;  // the functions and products held
    std::vector<const AVTable*> heldTables;
    bool held = false;  // some group is pending
    const AVColumnVector3* builtFor = nullptr;
    uint64_t tieGeneration = 0, shape = 0;
    bool built = false;
};

} // namespace Tessim
