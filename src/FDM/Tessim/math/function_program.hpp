#pragma once
// AVFunctionProgram: a function's operand tree compiled into one flat program, run in place of
// walking the tree. Leaves become pushes (a constant, a model's variable read straight from
// its address, a node, a late-bound property, a call of any parameter the program does not
// open), tables and the operations whose rules are written over values (function_rules.hpp)
// become instructions over the values pushed before them; every other node is called as a
// whole, so its own rules hold unchanged.
//
// The program gives what the tree gives, to the bit and with the same side effects: operands
// are read in the tree's order, each inlined operation and table keeps its last value and its
// report-once state as its own node would, and an evaluation error is caught by the innermost
// inlined node that holds the failing instruction (its handler), which gives its last value
// while the program goes on after it, as the tree does.
//
// A program is built at its first run and built again when what it keeps may be stale: the
// tie generation of the property tree moved (a variable's address is kept only while its node
// keeps that tie; each read still checks that the node reads plainly) or an operand tree
// changed shape (AVOperand::Shape: a table's key, an inlined operation frozen or let go).
//
// Threads: the executive's, like the function. A run that re-enters its own program (through
// a property read back into the function) walks the tree instead.

#include "src/FDM/Tessim/math/function_rules.hpp"
#include "src/FDM/Tessim/math/parameter.hpp"

#include <cstdint>
#include <vector>

namespace Tessim {

class AVFunction;
class AVTable;
struct AVTableCursor;

class AVFunctionProgram
{
public:
    /// The value of the operand of `f` (a function element), as Operands[0].Value() gives it.
    double Value(const AVFunction& f);

    /// Emission, for the operation nodes that open inline (AVFunction::EmitInline); false
    /// (emitting nothing) for more operands than an instruction counts.
    bool EmitOperation(const AVFunction* node, AVProgramOp op, const std::vector<AVOperand>& operands,
                       bool secondFirst, double (*routine)(double) = nullptr);

private:
    /// One instruction, or one record of the fold before it (a fold takes the records that
    /// follow it, so a whole product reads one short stretch of memory).
    struct Instruction {
        AVProgramOp op = AVProgramOp::End;
        uint8_t kind = 0;       // a fold's record: FactorKind
        uint16_t count = 0;     // the values an operation or a table takes; a fold's records; a table's rows
        int32_t handler = -1;   // the innermost inlined node whose error rules cover this one
        double constant = 0.0;  // a constant, or the sign of a node
        const void* a = nullptr;  // a variable, the operation, table or parameter, a table's rows
        union {
            const void* b = nullptr;     // a node, a table's cursor or own last row
            double (*routine)(double);   // of a one-operand math operation
        };
    };
    /// A fold's factors: a constant, a variable, a node (one record each), or a one-key table
    /// keyed by a constant or a variable (three records: the key; the rows and the shared
    /// cursor; the table and its own last row). None can fail but through the fold's own node.
    enum FactorKind : uint8_t { kConstant, kVariable, kNode, kTableByConstant, kTableByVariable };
    struct Handler {
        const void* object = nullptr;  // the operation node or table
        bool table = false;
        uint32_t end = 0;   // its last instruction
        uint32_t base = 0;  // the stack depth before its first
    };
    static constexpr unsigned kLocalStack = 32;

    void Build(const AVFunction& f);
    void EmitOperand(const AVOperand& o);
    void EmitNode(const KSPropertyNode* node, double sign);
    void EmitTable(const AVTable* table, const AVParameter* asParameter);
    /// The operand as a fold's factor; false when it is none.
    static bool AsFactor(const AVOperand& o, std::vector<Instruction>& records);
    void Push(Instruction ins);
    int32_t OpenHandler(const void* object, bool table);
    void CloseHandler(int32_t handler, Instruction ins, unsigned values);
    double Execute(const Instruction*& ip, double*& sp) const;
    void Recover(const AVEvaluationError& e, const Instruction*& ip, double*& sp, double* base);
    double VariableValue(const double* variable, const KSPropertyNode* node) const;
    template <bool Product>
    double Fold(const Instruction* ins) const;
    template <typename Rule>
    static double* Combine(const Instruction& ins, double* sp);

    std::vector<Instruction> code;
    std::vector<Handler> handlers;
    std::vector<int32_t> open;  // while building: the handlers holding the next instruction
    std::vector<double> stack;  // for programs deeper than kLocalStack
    unsigned depth = 0, maxDepth = 0;
    uint64_t tieGeneration = 0, shape = 0;
    bool built = false;
    bool running = false;
};

} // namespace Tessim
