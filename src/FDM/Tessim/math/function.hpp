#pragma once
// AVFunction: an arithmetic and logical expression over properties, constants and tables,
// read from a <function> element (or any operation element used as one) into a tree whose
// inner nodes are operations (aFunc, one kind per operation) and whose leaves are constant,
// property and table operands. Operations whose operands are all constant are folded into a
// constant while loading. A named function or operation is published as a read-only
// property that evaluates it; a "copyto" function also writes each value it computes.
//
// AVTemplateFunc is a function whose "#" operands stand for the property it is applied to;
// AVFunctionValue is a property seen through such a template.
//
// Hot path: a function element runs its operand compiled into a flat program
// (AVFunctionProgram), built at its first evaluation and again when a tie it reads through may
// have moved: products, sums and their kin fold over their factors in place, other nodes are
// called as nodes, and a template's evaluation walks the tree. Nothing allocates once built.
//
// A published function may read its own property, directly or through other functions
// (a cycle). Reading it again while it is being evaluated gives its previous value instead of
// evaluating it again: the cycle is reported once, located and spelt out ("a -> b -> a"), and
// each evaluation reads the previous value once, so nothing recurses.
//
// Errors: a malformed function throws AVElementError (WrongNumberOfArguments for an operand
// count) at load, located at the element at fault; the loader refuses the file, as it does a
// constant operation that gives no finite number (a quotient of constants by zero). A
// function whose value is not finite at run time (its operands divide by zero) is reported
// once and keeps its last finite value, so no infinity or NaN reaches the flight. An error
// met while evaluating (a missing property, a malformed condition, an index out of range)
// is reported once on standard error and the node keeps its last value: it never leaves
// GetValue.
//
// Threads: the executive's thread; a template's placeholder makes its evaluation stateful.

#include "src/FDM/Tessim/math/function_program.hpp"
#include "src/FDM/Tessim/math/parameter.hpp"
#include "src/FDM/Tessim/tes_base.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <limits>
#include <string>
#include <vector>

namespace Tessim {

class AVFDMExec;
class AVPropertyManager;

using AVParameterList = std::vector<AVParameter_ptr>;

/// Too few or too many operands; carries the operands read so far and the element.
class WrongNumberOfArguments : public AVElementError
{
public:
    WrongNumberOfArguments(const std::string& message, const AVParameterList& operands, const Element* el)
        : AVElementError(message, {el->GetFileName(), el->GetLineNumber()}), operands(operands), element(el)
    {
    }
    size_t NumberOfArguments() const { return operands.size(); }
    AVParameter_ptr FirstParameter() const { return operands.empty() ? nullptr : operands[0]; }
    const Element* GetElement() const { return element; }

private:
    AVParameterList operands;
    const Element* element;
};

class AVFunction : public AVParameter, public AVTesBase
{
public:
    /// Reads a <function> element holding exactly one operand. `prefix` replaces "#" in
    /// property paths and names; `placeholder` is the "#" operand of a template.
    AVFunction(AVFDMExec* exec, Element* el, const std::string& prefix = "", AVPropertyValue* placeholder = nullptr);
    ~AVFunction() override;

    double GetValue() const override;
    std::string GetName() const override { return Name; }
    bool IsConstant() const override;
    /// Freezes the value (evaluating it now) or lets it follow its operands again.
    void SetCaching(bool on);
    /// Evaluates now and freezes that value (SetCaching(true)); gives the value.
    double Cache()
    {
        Settle();
        if (inlined) [[unlikely]]
            AVOperand::ShapeChanged();
        special &= uint8_t(~kCached);
        cachedValue = GetValue();
        special |= kCached;
        return cachedValue;
    }
    bool IsCached() const
    {
        Settle();
        return special & kCached;
    }
    virtual void BindToProperty(Element* el, const std::string& prefix);
    /// The property the function is published as, or null.
    KSPropertyNode* GetBoundNode() const { return pNode.get(); }

    const AVParameterList& GetOperands() const { return Parameters; }
    /// A node's evaluation worked for the kinds of its operands (LeafEvaluation).
    using Leaf = double (*)(const AVFunction&);
    /// An evaluation that gives what GetValue gives, with the same side effects, worked for the
    /// kinds of this node's operands as they stand (constants, nodes, models' variables, other
    /// parameters, or an operation worked by its own), for a compiled program or another
    /// node's to call in place of GetValue; null when this node has none for them.
    virtual Leaf LeafEvaluation() const { return nullptr; }

protected:
    /// For operations and templates: the fields only; the derived constructor loads.
    explicit AVFunction(AVPropertyManager* pm) : PropertyManager(pm) {}
    void Load(Element* el, AVPropertyValue* placeholder, AVFDMExec* exec, const std::string& prefix);
    void CheckOperands(Element* el, unsigned minimum, unsigned maximum, int parity);
    /// Binds the property of a named function; the last step of every constructor.
    void Publish(Element* el, const std::string& prefix);
    /// Unties the published property while the object is whole.
    void Unbind();
    /// Reports an evaluation error once per run of failures; the value stays the last one.
    double Failed(const AVEvaluationError& e) const;
    /// The same for a value that is not finite.
    double NotFinite(double v) const;
    /// Evaluations write their state here without settling: a held function or product is
    /// evaluated only behind a GetValue that settled (kHeld), or by its block.
    void Succeeded(double v) const
    {
        lastValue = v;
        reported = false;
    }
    /// A block that caches this function or its product may hold its cached value, its last
    /// value and its report state (kHeld): they are written here before anyone reads or writes
    /// them.
    void Settle() const
    {
        if (stateHolder) [[unlikely]]
            stateHolder->Settle();
    }
    /// Settle, out of line, for the evaluations' entries.
    [[gnu::noinline]] void SettleHeld() const;
    /// Emits this operation into `program` as a fold; false (emitting nothing) for a node the
    /// program calls as a whole.
    virtual bool EmitInline(AVFunctionProgram& program) const
    {
        (void)program;
        return false;
    }
    enum : uint8_t { kCached = 1, kGuarded = 2, kHeld = 4 };
    // What a frame writes and tests of every function lies together, at the front: a
    // coefficient's caching touches one line of it.
    mutable uint8_t special = 0;  // kCached, kGuarded and kHeld bits
    mutable double cachedValue = -std::numeric_limits<double>::infinity();
    mutable double lastValue = 0.0;
    mutable bool reported = false;

private:
    mutable AVFunctionBlock* stateHolder = nullptr;  // holds lastValue and reported, when set

protected:
    mutable AVFunctionProgram program;  // of a function element outside a template
    AVParameterList Parameters;
    std::vector<AVOperand> Operands;  // Parameters as the rules read them
    std::string Name;
    std::string location;
    KSPropertyNode_ptr pNode;
    KSPropertyNode_ptr pCopyTo;
    AVPropertyManager* PropertyManager = nullptr;

private:
    // The flags an evaluation sets, clears and tests lie apart from the values it stores: in
    // the bytes after `reported` they made a lone function's evaluation a third slower.
    mutable bool evaluating = false;
    mutable bool inlined = false;  // folded into a compiled program: freezing it changes the shape
    mutable bool cycleReported = false;
    bool insideTemplate = false;  // loaded with a placeholder: re-entered legitimately
    friend class AVFunctionProgram;
    friend class AVFunctionBlock;
    /// Marks an evaluation; one of a held function is counted (evaluations).
    struct Busy {
        Busy(bool& flag, bool counted) : flag(flag), counted(counted)
        {
            flag = true;
            if (counted)
                ++evaluations;
        }
        ~Busy()
        {
            flag = false;
            if (counted)
                --evaluations;
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        bool& flag;
        const bool counted;
    };
    /// The functions being read through their properties on this thread, innermost first, so
    /// that a cycle can be named.
    class EvaluationFrame
    {
    public:
        explicit EvaluationFrame(const AVFunction* f) : function(f), outer(innermost) { innermost = this; }
        ~EvaluationFrame() { innermost = outer; }
        EvaluationFrame(const EvaluationFrame&) = delete;
        EvaluationFrame& operator=(const EvaluationFrame&) = delete;
        const AVFunction* function;
        const EvaluationFrame* outer;
    };
    // Defined here, so that every reader sees it needs no initialisation at run time. The
    // library is only ever linked into programs, never loaded later, so both live in the
    // program's own thread storage (initial-exec): a read is one load from the thread
    // pointer, where the general model's call to the runtime made every reader in a frame's
    // loops save and restore its registers around it.
    static inline thread_local const EvaluationFrame* innermost [[gnu::tls_model("initial-exec")]] = nullptr;
    /// How many held functions (kHeld) are being evaluated on this thread: while none is, no
    /// held function's evaluating flag is set (a group being evaluated is not held).
    static inline thread_local unsigned evaluations [[gnu::tls_model("initial-exec")]] = 0;
    double ReadDuringEvaluation() const;
    /// GetValue of a function that is cached or held by a block: settled first, out of line,
    /// so that the published functions' own evaluations pay one test for both.
    [[gnu::noinline]] double HeldOrCachedValue() const;
    /// What the published property gives: the value, or the previous one while the function
    /// is being evaluated.
    double PublishedValue() const;
    /// The value of the function element's operand.
    double Compute() const;

    void LoadOperands(Element* el, AVPropertyValue* placeholder, AVFDMExec* exec, const std::string& prefix);
    void FoldLastOperand(Element* child);
    void ReadCopyTo(Element* el, const std::string& prefix);
};

using AVFunction_ptr = KSSharedPtr<AVFunction>;

/// Lets the one-key tables of `functions` (at any depth) with the same breakpoints share their
/// cursor, so a frame finds their rows once for each key; call it once they are loaded.
void ShareTableCursors(const std::vector<AVFunction_ptr>& functions);

/// Builds the operation named by `el` (any operation element); null for an unknown name.
AVParameter_ptr MakeOperation(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder);
/// Whether `name` is an operation element.
bool IsOperationName(const std::string& name);

class AVTemplateFunc : public AVFunction
{
public:
    AVTemplateFunc(AVFDMExec* exec, Element* el);
    void BindToProperty(Element*, const std::string&) override {}
    AVPropertyValue* GetPlaceholder() const { return placeholder.get(); }

private:
    KSSharedPtr<AVPropertyValue> placeholder;
};

using AVTemplateFunc_ptr = KSSharedPtr<AVTemplateFunc>;

class AVFunctionValue : public AVPropertyValue
{
public:
    AVFunctionValue(KSPropertyNode* node, const AVTemplateFunc_ptr& f) : AVPropertyValue(node), function(f) {}
    AVFunctionValue(const std::string& path, AVPropertyManager* pm, const AVTemplateFunc_ptr& f)
        : AVPropertyValue(path, pm), function(f)
    {
    }
    /// The template evaluated for this property (unsigned). The placeholder's node is put
    /// back afterwards, so a template reached again during its own evaluation is right.
    double GetValue() const override;
    std::string GetName() const override { return function->GetName() + "(" + AVPropertyValue::GetName() + ")"; }
    std::string GetSignedName() const override
    {
        return function->GetName() + "(" + AVPropertyValue::GetSignedName() + ")";
    }
    std::string GetFullPath() const override { return function->GetName() + "(" + AVPropertyValue::GetFullPath() + ")"; }
    std::string GetReadableName() const override
    {
        return function->GetName() + "(" + AVPropertyValue::GetReadableName() + ")";
    }

private:
    AVTemplateFunc_ptr function;
};

} // namespace Tessim
