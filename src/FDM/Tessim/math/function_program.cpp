#include "src/FDM/Tessim/math/function_program.hpp"

#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/math/table_lookup.hpp"

#include <iostream>
#include <typeinfo>

namespace Tessim {

namespace {

struct Flag {
    explicit Flag(bool& flag) : flag(flag) { flag = true; }
    ~Flag() { flag = false; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;
    bool& flag;
};

constexpr int kPlainRead = KSPropertyNode::READ | KSPropertyNode::TRACE_READ;

} // namespace

double AVFunctionProgram::Value(const AVFunction& f)
{
    if (running) [[unlikely]]
        return f.Operands[0].Value();
    if (!built || tieGeneration != KSPropertyNode::tieGeneration() || shape != AVOperand::Shape()) [[unlikely]]
        Build(f);
    const Flag busy(running);
    double local[kLocalStack];
    double* const base = maxDepth <= kLocalStack ? local : stack.data();
    const Instruction* ip = code.data();
    double* sp = base;
    for (;;) {
        try {
            return Execute(ip, sp);
        } catch (const AVEvaluationError& e) {
            Recover(e, ip, sp, base);
        }
    }
}

void AVFunctionProgram::Build(const AVFunction& f)
{
    tieGeneration = KSPropertyNode::tieGeneration();
    shape = AVOperand::Shape();
    code.clear();
    handlers.clear();
    open.clear();
    depth = maxDepth = 0;
    EmitOperand(f.Operands[0]);
    code.push_back(Instruction{});  // End
    stack.resize(maxDepth > kLocalStack ? maxDepth : 0);
    built = true;
}

void AVFunctionProgram::Push(Instruction ins)
{
    ins.handler = open.empty() ? -1 : open.back();
    code.push_back(ins);
    if (++depth > maxDepth)
        maxDepth = depth;
}

int32_t AVFunctionProgram::OpenHandler(const void* object, bool table)
{
    const auto index = int32_t(handlers.size());
    handlers.push_back(Handler{object, table, 0, depth});
    open.push_back(index);
    return index;
}

// The node's own instruction is covered by its handler too: a rule that throws once its
// operands are read (a malformed condition) fails in its node, as in the tree.
void AVFunctionProgram::CloseHandler(int32_t handler, Instruction ins, unsigned values)
{
    ins.handler = handler;
    if (values)
        ins.count = uint16_t(values);
    code.push_back(ins);
    open.pop_back();
    handlers[size_t(handler)].end = uint32_t(code.size() - 1);
    depth = depth - values + 1;
    if (depth > maxDepth)
        maxDepth = depth;
}

void AVFunctionProgram::EmitNode(const KSPropertyNode* node, double sign)
{
    Instruction ins;
    ins.op = AVProgramOp::Node;
    ins.b = node;
    ins.constant = sign;
    // The variable behind a tie is kept for as long as the tie generation stands.
    if (const KSRaw* raw = node->getRawValue(); node->isTied() && raw && typeid(*raw) == typeid(AVTiedVariable)) {
        ins.op = AVProgramOp::Variable;
        ins.a = static_cast<const AVTiedVariable*>(raw)->Variable();
    }
    Push(ins);
}

void AVFunctionProgram::EmitOperand(const AVOperand& o)
{
    Instruction ins;
    switch (o.kind) {
    case AVOperand::Constant:
        ins.op = AVProgramOp::Constant;
        ins.constant = o.constant;
        Push(ins);
        return;
    case AVOperand::Node:
    case AVOperand::Variable:
        EmitNode(o.node, o.constant);
        return;
    case AVOperand::Property:
        // Bound at its first read, or a template's placeholder that changes node: read as the
        // value reads itself.
        ins.op = AVProgramOp::Property;
        ins.a = o.param;
        Push(ins);
        return;
    case AVOperand::Table:
        EmitTable(static_cast<const AVTable*>(o.param), o.param);
        return;
    case AVOperand::Other:
        break;
    }
    if (const auto* f = dynamic_cast<const AVFunction*>(o.param); f && !f->IsCached() && f->EmitInline(*this))
        return;
    ins.op = AVProgramOp::Call;
    ins.a = o.param;
    Push(ins);
}

void AVFunctionProgram::EmitTable(const AVTable* t, const AVParameter* asParameter)
{
    const unsigned keys = unsigned(t->kind) + 1;
    bool keyed = true;
    for (unsigned k = 0; k < keys; ++k)
        keyed = keyed && t->lookupProperty[k];
    if (!keyed) {
        // Reports its missing key as the table does.
        Instruction call;
        call.op = AVProgramOp::Call;
        call.a = asParameter;
        Push(call);
        return;
    }
    const int32_t h = OpenHandler(t, true);
    // The keys are read last to first.
    for (unsigned k = keys; k-- > 0;)
        EmitOperand(t->keys[k]);
    Instruction ins;
    ins.op = keys == 1 ? AVProgramOp::Table1 : keys == 2 ? AVProgramOp::Table2 : AVProgramOp::Table3;
    ins.a = t;
    CloseHandler(h, ins, keys);
}

bool AVFunctionProgram::AsFactor(const AVOperand& o, std::vector<Instruction>& records)
{
    auto plain = [](const KSPropertyNode* node, double sign, Instruction& f) {
        f.constant = sign;
        f.b = node;
        f.kind = kNode;
        if (const KSRaw* raw = node->getRawValue(); node->isTied() && raw && typeid(*raw) == typeid(AVTiedVariable)) {
            f.kind = kVariable;
            f.a = static_cast<const AVTiedVariable*>(raw)->Variable();
        }
    };
    Instruction factor;
    switch (o.kind) {
    case AVOperand::Constant:
        factor.kind = kConstant;
        factor.constant = o.constant;
        records.push_back(factor);
        return true;
    case AVOperand::Node:
    case AVOperand::Variable:
        plain(o.node, o.constant, factor);
        records.push_back(factor);
        return true;
    case AVOperand::Table: {
        const auto* t = static_cast<const AVTable*>(o.param);
        if (t->kind != AVTable::OneD || !t->lookupProperty[0] || t->nRows > 0xffff)
            return false;
        const AVOperand& key = t->keys[0];
        if (key.kind == AVOperand::Constant) {
            factor.kind = kTableByConstant;
            factor.constant = key.constant;
        } else if (key.kind == AVOperand::Node || key.kind == AVOperand::Variable) {
            // A key read from a model's variable cannot fail; one read through a node's
            // accessor could, and must fail in the table.
            plain(key.node, key.constant, factor);
            if (factor.kind != kVariable)
                return false;
            factor.kind = kTableByVariable;
        } else {
            return false;
        }
        // The rows and the cursor stand until the table is filled or shares anew, which
        // moves the shape.
        Instruction rows, table;
        rows.a = t->Data.data();
        rows.b = t->sharedCursor.get();
        rows.count = uint16_t(t->nRows);
        table.a = t;
        table.b = &t->lastRowIndex;
        records.insert(records.end(), {factor, rows, table});
        return true;
    }
    default:
        return false;
    }
}

bool AVFunctionProgram::EmitOperation(const AVFunction* node, AVProgramOp op, const std::vector<AVOperand>& operands,
                                      bool secondFirst, double (*routine)(double))
{
    if (operands.size() > 0xffff)
        return false;
    const int32_t h = OpenHandler(node, false);
    if ((op == AVProgramOp::Product || op == AVProgramOp::Sum) && !operands.empty()) {
        std::vector<Instruction> records;
        bool plain = true;
        for (size_t i = 0; plain && i < operands.size(); ++i)
            plain = AsFactor(operands[i], records);
        if (plain && records.size() <= 0xffff) {
            Instruction ins;
            ins.op = op == AVProgramOp::Product ? AVProgramOp::ProductFold : AVProgramOp::SumFold;
            ins.a = node;
            ins.count = uint16_t(records.size());
            CloseHandler(h, ins, 0);
            for (Instruction& r : records) {
                r.handler = h;
                code.push_back(r);
            }
            handlers[size_t(h)].end = uint32_t(code.size() - 1);
            node->inlined = true;
            return true;
        }
    }
    if (secondFirst) {
        for (size_t i = operands.size(); i-- > 0;)
            EmitOperand(operands[i]);
    } else {
        for (const AVOperand& o : operands)
            EmitOperand(o);
    }
    Instruction ins;
    ins.op = op;
    ins.a = node;
    if (routine)
        ins.routine = routine;
    CloseHandler(h, ins, unsigned(operands.size()));
    node->inlined = true;
    return true;
}

// The failing instruction's innermost node gives its last value in place of all it covers;
// an error outside every inlined node is the function's own.
void AVFunctionProgram::Recover(const AVEvaluationError& e, const Instruction*& ip, double*& sp, double* base)
{
    if (ip->handler < 0)
        throw;
    const Handler& h = handlers[size_t(ip->handler)];
    double v;
    if (h.table) {
        const auto* t = static_cast<const AVTable*>(h.object);
        if (!t->reported)
            std::cerr << t->location << e.getMessage() << std::endl;
        t->reported = true;
        v = t->lastValue;
    } else {
        v = static_cast<const AVFunction*>(h.object)->Failed(e);
    }
    sp = base + h.base;
    *sp++ = v;
    ip = code.data() + h.end + 1;
}

[[gnu::always_inline]] inline double AVFunctionProgram::VariableValue(const double* variable,
                                                                      const KSPropertyNode* node) const
{
    return (node->getAttributes() & kPlainRead) == KSPropertyNode::READ &&
                   KSPropertyNode::tieGeneration() == tieGeneration
               ? *variable
               : node->getDoubleValue();
}

// The factors in order, as the product's and the sum's rules combine them; each table keeps
// its value as its own evaluation would.
template <bool Product>
[[gnu::always_inline]] inline double AVFunctionProgram::Fold(const Instruction* ins) const
{
    double r = Product ? 1.0 : 0.0;
    const Instruction* f = ins + 1;
    for (const Instruction* end = f + ins->count; f != end; ++f) {
        double x;
        const uint8_t kind = f->kind;
        if (kind == kVariable) [[likely]] {
            x = VariableValue(static_cast<const double*>(f->a), static_cast<const KSPropertyNode*>(f->b)) * f->constant;
        } else if (kind >= kTableByConstant) {
            const double key = kind == kTableByVariable ? VariableValue(static_cast<const double*>(f->a),
                                                                        static_cast<const KSPropertyNode*>(f->b)) *
                                                             f->constant
                                                       : f->constant;
            const Instruction& rows = f[1];
            const Instruction& table = f[2];
            const auto* d = static_cast<const double*>(rows.a);
            auto* cursor = static_cast<AVTableCursor*>(const_cast<void*>(rows.b));
            x = cursor ? table_lookup::Lookup1(d, rows.count, *cursor, key)
                       : table_lookup::Lookup1(d, rows.count, *static_cast<unsigned*>(const_cast<void*>(table.b)), key);
            const auto* t = static_cast<const AVTable*>(table.a);
            t->lastValue = x;
            t->reported = false;
            f += 2;
        } else if (kind == kNode) {
            x = static_cast<const KSPropertyNode*>(f->b)->getDoubleValue() * f->constant;
        } else {
            x = f->constant;
        }
        if (Product)
            r *= x;
        else
            r += x;
    }
    static_cast<const AVFunction*>(ins->a)->Succeeded(r);
    return r;
}

template <typename Rule>
[[gnu::always_inline]] inline double* AVFunctionProgram::Combine(const Instruction& ins, double* sp)
{
    const size_t n = ins.count;
    double* args = sp - n;
    double v;
    if constexpr (rules::OrderOf<Rule>() == rules::Order::SecondFirst)
        v = Rule::Eval([args, n](size_t i) { return args[n - 1 - i]; }, n);
    else
        v = Rule::Eval([args](size_t i) { return args[i]; }, n);
    static_cast<const AVFunction*>(ins.a)->Succeeded(v);
    *args = v;
    return args + 1;
}

double AVFunctionProgram::Execute(const Instruction*& ip, double*& sp) const
{
    for (;; ++ip) {
        const Instruction& ins = *ip;
        switch (ins.op) {
        case AVProgramOp::Constant:
            *sp++ = ins.constant;
            break;
        case AVProgramOp::Variable:
            *sp++ = VariableValue(static_cast<const double*>(ins.a), static_cast<const KSPropertyNode*>(ins.b)) *
                    ins.constant;
            break;
        case AVProgramOp::ProductFold:
            *sp++ = Fold<true>(ip);
            ip += ins.count;
            break;
        case AVProgramOp::SumFold:
            *sp++ = Fold<false>(ip);
            ip += ins.count;
            break;
        case AVProgramOp::Node:
            *sp++ = static_cast<const KSPropertyNode*>(ins.b)->getDoubleValue() * ins.constant;
            break;
        case AVProgramOp::Property:
            *sp++ = static_cast<const AVPropertyValue*>(ins.a)->Read();
            break;
        case AVProgramOp::Call:
            *sp++ = static_cast<const AVParameter*>(ins.a)->GetValue();
            break;
        case AVProgramOp::Table1: {
            const auto* t = static_cast<const AVTable*>(ins.a);
            t->lastValue = t->OneKeyValue(sp[-1]);
            t->reported = false;
            sp[-1] = t->lastValue;
            break;
        }
        case AVProgramOp::Table2: {
            const auto* t = static_cast<const AVTable*>(ins.a);
            sp -= 1;  // the column key, then the row key
            t->lastValue = t->GetValue(sp[0], sp[-1]);
            t->reported = false;
            sp[-1] = t->lastValue;
            break;
        }
        case AVProgramOp::Table3: {
            const auto* t = static_cast<const AVTable*>(ins.a);
            sp -= 2;  // the table key, the column key, then the row key
            t->lastValue = t->GetValue(sp[1], sp[0], sp[-1]);
            t->reported = false;
            sp[-1] = t->lastValue;
            break;
        }
        case AVProgramOp::Product:
            sp = Combine<rules::Product>(ins, sp);
            break;
        case AVProgramOp::Sum:
            sp = Combine<rules::Sum>(ins, sp);
            break;
        case AVProgramOp::Avg:
            sp = Combine<rules::Avg>(ins, sp);
            break;
        case AVProgramOp::Difference:
            sp = Combine<rules::Difference>(ins, sp);
            break;
        case AVProgramOp::Min:
            sp = Combine<rules::Min>(ins, sp);
            break;
        case AVProgramOp::Max:
            sp = Combine<rules::Max>(ins, sp);
            break;
        case AVProgramOp::Quotient:
            sp = Combine<rules::Quotient>(ins, sp);
            break;
        case AVProgramOp::Pow:
            sp = Combine<rules::Pow>(ins, sp);
            break;
        case AVProgramOp::ToRadians:
            sp = Combine<rules::ToRadians>(ins, sp);
            break;
        case AVProgramOp::ToDegrees:
            sp = Combine<rules::ToDegrees>(ins, sp);
            break;
        case AVProgramOp::Sqrt:
            sp = Combine<rules::Sqrt>(ins, sp);
            break;
        case AVProgramOp::Log2:
            sp = Combine<rules::Log2>(ins, sp);
            break;
        case AVProgramOp::Ln:
            sp = Combine<rules::Ln>(ins, sp);
            break;
        case AVProgramOp::Log10:
            sp = Combine<rules::Log10>(ins, sp);
            break;
        case AVProgramOp::Sign:
            sp = Combine<rules::Sign>(ins, sp);
            break;
        case AVProgramOp::Atan2:
            sp = Combine<rules::Atan2>(ins, sp);
            break;
        case AVProgramOp::Mod:
            sp = Combine<rules::Mod>(ins, sp);
            break;
        case AVProgramOp::Fraction:
            sp = Combine<rules::Fraction>(ins, sp);
            break;
        case AVProgramOp::Integer:
            sp = Combine<rules::Integer>(ins, sp);
            break;
        case AVProgramOp::Lt:
            sp = Combine<rules::Lt>(ins, sp);
            break;
        case AVProgramOp::Le:
            sp = Combine<rules::Le>(ins, sp);
            break;
        case AVProgramOp::Gt:
            sp = Combine<rules::Gt>(ins, sp);
            break;
        case AVProgramOp::Ge:
            sp = Combine<rules::Ge>(ins, sp);
            break;
        case AVProgramOp::Eq:
            sp = Combine<rules::Eq>(ins, sp);
            break;
        case AVProgramOp::Nq:
            sp = Combine<rules::Nq>(ins, sp);
            break;
        case AVProgramOp::Not:
            sp = Combine<rules::Not>(ins, sp);
            break;
        case AVProgramOp::Math: {
            const double v = ins.routine(sp[-1]);
            static_cast<const AVFunction*>(ins.a)->Succeeded(v);
            sp[-1] = v;
            break;
        }
        case AVProgramOp::End:
            return sp[-1];
        }
    }
}

} // namespace Tessim
