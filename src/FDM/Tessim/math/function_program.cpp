#include "src/FDM/Tessim/math/function_program.hpp"

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/math/table_lookup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <typeinfo>

namespace Tessim {

namespace {

constexpr int kPlainRead = KSPropertyNode::READ | KSPropertyNode::TRACE_READ;
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

double AVFunctionProgram::StaleValue(const AVFunction& f)
{
    if (running)
        return TreeValue(f);
    Build(f);
    if (plain)
        return PlainValue();
    if (!product)
        return RunValue();
    const Running busy(running);
    return product(*this, code.data());
}

// The usual run is a fold called from here: what else a run may do is out of line, so that
// this entry saves no registers.
double AVFunctionProgram::RunValue()
{
    const Running busy(running);
    const Record* r = code.data();
    return r->kind == kFold ? FoldValue(r) : SingleValue(r);
}

double AVFunctionProgram::TreeValue(const AVFunction& f) { return f.Operands[0].Value(); }

double AVFunctionProgram::SingleValue(const Record* r) const
{
    const Record* at = r;
    return FactorValue(at);
}

void AVFunctionProgram::Build(const AVFunction& f)
{
    tieGeneration = KSPropertyNode::tieGeneration();
    shape = AVOperand::Shape();
    code.clear();
    EmitOperand(f.Operands[0]);
    built = true;
    const Record& top = code[0];
    plain = top.kind == kFold && (top.fold == Product || top.fold == Sum);
    for (size_t i = 1; plain && i < code.size(); ++i) {
        const uint8_t kind = code[i].kind;
        plain = kind == kConstant || kind == kVariable || kind == kTableByConstant || kind == kTableByVariable;
        if (kind == kTableByConstant || kind == kTableByVariable)
            i += 2;
    }
    product = nullptr;
    if (!plain && top.kind == kFold && top.fold == Product)
        product = ProductFor<>(code.data() + 1, code.data() + code.size());
    else if (!plain && top.kind == kFold && top.fold == Sum && top.count > 0 &&
             std::all_of(code.begin() + 1, code.end(), [](const Record& r) { return r.kind == kLeaf; }))
        product = &LeafSumOf;
}

void AVFunctionProgram::EmitNode(const KSPropertyNode* node, double sign, Record& r) const
{
    r.kind = kNode;
    r.constant = sign;
    r.b = node;
    // The variable behind a tie is kept for as long as the tie generation stands.
    if (const KSRaw* raw = node->getRawValue(); node->isTied() && raw && typeid(*raw) == typeid(AVTiedVariable)) {
        r.kind = kVariable;
        r.a = static_cast<const AVTiedVariable*>(raw)->Variable();
    }
}

void AVFunctionProgram::EmitOperand(const AVOperand& o)
{
    Record r;
    switch (o.kind) {
    case AVOperand::Constant:
        r.kind = kConstant;
        r.constant = o.constant;
        break;
    case AVOperand::Node:
    case AVOperand::Variable:
        EmitNode(o.node, o.constant, r);
        break;
    case AVOperand::Property:
        // Bound at its first read, or a template's placeholder that changes node: read as the
        // value reads itself.
        r.kind = kProperty;
        r.a = o.param;
        break;
    case AVOperand::Table: {
        const auto* t = static_cast<const AVTable*>(o.param);
        r.kind = kCall;  // any other table evaluates itself
        r.a = o.param;
        if (t->kind == AVTable::TwoD && t->lookupProperty[0] && t->lookupProperty[1]) {
            // Keys read from nodes or models' variables: looked up in place, as the table's
            // own evaluation does (the column key read first).
            Record keys[2];
            for (int i = 0; i < 2; ++i) {
                const AVOperand& key = t->keys[i];
                if (key.kind != AVOperand::Node && key.kind != AVOperand::Variable)
                    break;
                EmitNode(key.node, key.constant, keys[i]);
            }
            if (keys[0].b && keys[1].b) {
                r.kind = kTableByNodes;
                code.insert(code.end(), {r, keys[0], keys[1]});
                return;
            }
            break;
        }
        if (t->kind != AVTable::OneD || !t->lookupProperty[0] || t->nRows > 0xffff)
            break;
        // A key read from a model's variable cannot fail; one read through a node's accessor
        // could, and must fail in the table, which its own evaluation does.
        const AVOperand& key = t->keys[0];
        Record keyRecord;
        if (key.kind == AVOperand::Constant) {
            keyRecord.kind = kTableByConstant;
            keyRecord.constant = key.constant;
        } else if (key.kind == AVOperand::Node || key.kind == AVOperand::Variable) {
            EmitNode(key.node, key.constant, keyRecord);
            if (keyRecord.kind != kVariable)
                break;
            keyRecord.kind = kTableByVariable;
        } else {
            break;
        }
        // The rows and the cursor stand until the table is filled or shares anew, which moves
        // the shape.
        Record rows, table;
        rows.a = t->Data.data();
        rows.b = t->sharedCursor.get();
        rows.rows = uint16_t(t->nRows);
        table.a = t;
        table.b = &t->lastRowIndex;
        code.insert(code.end(), {keyRecord, rows, table});
        return;
    }
    case AVOperand::Other:
        if (const auto* f = dynamic_cast<const AVFunction*>(o.param)) {
            EmitOperation(f, o.param);
            return;
        }
        r.kind = kCall;
        r.a = o.param;
        break;
    }
    code.push_back(r);
}

void AVFunctionProgram::EmitOperation(const AVFunction* f, const AVParameter* param)
{
    Record r;
    r.kind = kCall;
    r.a = param;
    if (!f->IsCached()) {
        // The operation at the top stays a fold, which a block may work from its records;
        // below it an operation of one or two plain operands is worked in one call, in place
        // of a nested fold or the node's own evaluation.
        const bool top = code.empty();
        if (top && f->EmitInline(*this))
            return;
        if (const AVFunction::Leaf leaf = f->LeafEvaluation()) {
            r.kind = kLeaf;
            r.a = f;
            r.leaf = leaf;
        } else if (!top && f->EmitInline(*this)) {
            return;
        }
    }
    code.push_back(r);
}

void AVFunctionProgram::EmitFold(const AVFunction* node, Fold fold, const std::vector<AVOperand>& operands)
{
    const size_t at = code.size();
    Record r;
    r.kind = kFold;
    r.fold = fold;
    r.a = node;
    r.constant = double(operands.size());  // an average's divisor
    code.push_back(r);
    for (const AVOperand& o : operands)
        EmitOperand(o);
    code[at].count = uint32_t(code.size() - at - 1);
    // A block holding a function caches it on the understanding that no program folds it in.
    if (!node->inlined && (node->special & AVFunction::kHeld))
        AVOperand::ShapeChanged();
    node->inlined = true;
}

[[gnu::always_inline]] inline double AVFunctionProgram::VariableValue(const Record& r) const
{
    const auto* node = static_cast<const KSPropertyNode*>(r.b);
    const double v = (node->getAttributes() & kPlainRead) == KSPropertyNode::READ &&
                             KSPropertyNode::tieGeneration() == tieGeneration
                         ? *static_cast<const double*>(r.a)
                         : node->getDoubleValue();
    return v * r.constant;
}

// A key record: a variable, or a node read through its accessor (which may fail).
[[gnu::always_inline]] inline double AVFunctionProgram::KeyValue(const Record& r) const
{
    if (r.kind == kVariable)
        return VariableValue(r);
    return static_cast<const KSPropertyNode*>(r.b)->getDoubleValue() * r.constant;
}

// The one-key table at `f` (keyed by a variable or a constant), its rows and table records
// after it.
[[gnu::always_inline]] inline double AVFunctionProgram::OneKeyInline(const Record* f) const
{
    const double key = f->kind == kTableByVariable ? VariableValue(*f) : f->constant;
    const Record& rows = f[1];
    const Record& table = f[2];
    const auto* d = static_cast<const double*>(rows.a);
    auto* cursor = static_cast<AVTableCursor*>(const_cast<void*>(rows.b));
    const auto* t = static_cast<const AVTable*>(table.a);
    const double v = cursor ? table_lookup::Lookup1(d, rows.rows, *cursor, key, t->rowIndex)
                            : table_lookup::Lookup1(d, rows.rows, *static_cast<unsigned*>(const_cast<void*>(table.b)), key,
                                                    t->rowIndex);
    t->Keep(v);
    return v;
}

double AVFunctionProgram::OneKeyValue(const Record* f) const { return OneKeyInline(f); }

double AVFunctionProgram::TwoKeyValue(const Record* f) const { return TwoKeyInline(f); }

// The two-key table at `f`, its row and column key records after it.
[[gnu::always_inline]] inline double AVFunctionProgram::TwoKeyInline(const Record* f) const
{
    const auto* t = static_cast<const AVTable*>(f->a);
    double v;
    try {
        const double col = KeyValue(f[2]);
        v = t->TwoKeyValue(KeyValue(f[1]), col);
    } catch (const AVEvaluationError& e) {
        return t->KeyFailed(e);
    }
    t->Keep(v);
    return v;
}

// The value of the factor at `r`, which moves past its records.
[[gnu::always_inline]] inline double AVFunctionProgram::FactorValue(const Record*& r) const
{
    // The kinds coefficients hold most come first.
    const Record& f = *r++;
    const uint8_t kind = f.kind;
    if (kind == kVariable)
        return VariableValue(f);
    if (kind == kNode)
        return static_cast<const KSPropertyNode*>(f.b)->getDoubleValue() * f.constant;
    if (kind == kLeaf)
        return f.leaf(*static_cast<const AVFunction*>(f.a));
    if (kind == kCall)
        return static_cast<const AVParameter*>(f.a)->GetValue();
    if (kind == kConstant)
        return f.constant;
    if (kind == kTableByVariable || kind == kTableByConstant) {
        r += 2;
        return OneKeyInline(&f);
    }
    if (kind == kTableByNodes) {
        r += 2;
        return TwoKeyValue(&f);
    }
    if (kind == kProperty)
        return static_cast<const AVPropertyValue*>(f.a)->Read();
    const double v = FoldValue(&f);
    r += f.count;
    return v;
}

// A plain fold: the same factors, read without the checks for code that could call out.
double AVFunctionProgram::PlainValue() const { return PlainFold(code.data()); }

[[gnu::always_inline]] inline double AVFunctionProgram::PlainFold(const Record* top)
{
    const bool product = top->fold == Product;
    double v = product ? 1.0 : 0.0;
    const Record* r = top + 1;
    for (const Record* const end = r + top->count; r != end;) {
        double x;
        const uint8_t kind = r->kind;
        if (kind == kVariable || kind == kTableByVariable) {
            const auto* node = static_cast<const KSPropertyNode*>(r->b);
            x = ((node->getAttributes() & kPlainRead) == KSPropertyNode::READ ? *static_cast<const double*>(r->a)
                                                                               : node->getDoubleValue()) *
                r->constant;
        } else {
            x = r->constant;
        }
        if (kind >= kTableByConstant) {
            const Record& rows = r[1];
            const Record& table = r[2];
            const auto* d = static_cast<const double*>(rows.a);
            auto* cursor = static_cast<AVTableCursor*>(const_cast<void*>(rows.b));
            const auto* t = static_cast<const AVTable*>(table.a);
            x = cursor ? table_lookup::Lookup1(d, rows.rows, *cursor, x, t->rowIndex)
                       : table_lookup::Lookup1(d, rows.rows, *static_cast<unsigned*>(const_cast<void*>(table.b)), x,
                                               t->rowIndex);
            t->Keep(x);
            r += 3;
        } else {
            ++r;
        }
        if (product)
            v *= x;
        else
            v += x;
    }
    static_cast<const AVFunction*>(top->a)->Succeeded(v);
    return v;
}

// The factors in order, combined as the operation's rule combines its operands; an error in
// one is the operation's, which keeps its last value.
double AVFunctionProgram::FoldValue(const Record* fold) const
{
    const auto* node = static_cast<const AVFunction*>(fold->a);
    const Record* r = fold + 1;
    const Record* const end = r + fold->count;
    double v;
    try {
        const uint8_t kind = fold->fold;
        if (kind == Product) {
            v = 1.0;
            while (r != end)
                v *= FactorValue(r);
        } else {
            v = kind == Sum || kind == Avg ? 0.0 : kind == Min ? kInf : kind == Max ? -kInf : FactorValue(r);
            while (r != end) {
                const double x = FactorValue(r);
                if (kind == Sum || kind == Avg)
                    v += x;
                else if (kind == Difference)
                    v -= x;
                else if (kind == Min ? x < v : x > v)
                    v = x;
            }
            if (kind == Avg)
                v /= fold->constant;
        }
    } catch (const AVEvaluationError& e) {
        return node->Failed(e);
    }
    node->Succeeded(v);
    return v;
}

// What each factor of a product is, as far as its evaluation made for their kinds knows:
// none for a kind it does not take.
template <int... K>
AVFunctionProgram::TypedProduct AVFunctionProgram::ProductFor(const Record* r, const Record* end)
{
    if (r == end)
        return &ProductOf<K...>;
    if constexpr (sizeof...(K) < 4) {
        switch (r->kind) {
        case kConstant:
        case kVariable:
        case kNode:
        case kProperty:
        case kCall:
            return ProductFor<K..., kReadFactor>(r + 1, end);
        case kLeaf:
            return ProductFor<K..., kLeafFactor>(r + 1, end);
        case kTableByNodes:
        case kTableByVariable:
        case kTableByConstant:
            return ProductFor<K..., kTableFactor>(r + 3, end);
        default:
            return nullptr;
        }
    }
    return nullptr;
}

template <int K>
[[gnu::always_inline]] inline double AVFunctionProgram::FactorOf(const Record* r) const
{
    const Record& f = *r;
    if constexpr (K == kReadFactor) {
        if (f.kind == kVariable)
            return VariableValue(f);
        if (f.kind == kNode)
            return static_cast<const KSPropertyNode*>(f.b)->getDoubleValue() * f.constant;
        if (f.kind == kCall) [[unlikely]]
            return static_cast<const AVParameter*>(f.a)->GetValue();
        if (f.kind == kProperty) [[unlikely]]
            return static_cast<const AVPropertyValue*>(f.a)->Read();
        return f.constant;
    } else if constexpr (K == kLeafFactor) {
        return f.leaf(*static_cast<const AVFunction*>(f.a));
    } else {
        // The one-key tables a product holds beside nodes are looked up out of line.
        if (f.kind == kTableByNodes)
            return TwoKeyInline(r);
        return OneKeyValue(r);
    }
}

// FoldValue of a product, its factors read in order by their kinds K. Flattened: the node
// reads are inlined here too, as they are into the general fold.
template <int... K>
[[gnu::flatten]] double AVFunctionProgram::ProductOf(const AVFunctionProgram& p, const Record* top)
{
    const auto* node = static_cast<const AVFunction*>(top->a);
    double v = 1.0;
    try {
        const Record* r = top + 1;
        ((v *= p.FactorOf<K>(r), r += K == kTableFactor ? 3 : 1), ...);
    } catch (const AVEvaluationError& e) {
        return node->Failed(e);
    }
    node->Succeeded(v);
    return v;
}

// FoldValue of a sum of leaves: the same additions in the same order.
double AVFunctionProgram::LeafSumOf(const AVFunctionProgram&, const Record* top)
{
    const auto* node = static_cast<const AVFunction*>(top->a);
    double v = 0.0;
    try {
        for (const Record *r = top + 1, *const end = r + top->count; r != end; ++r)
            v += r->leaf(*static_cast<const AVFunction*>(r->a));
    } catch (const AVEvaluationError& e) {
        return node->Failed(e);
    }
    node->Succeeded(v);
    return v;
}

// --- the block ---------------------------------------------------------------------------

AVFunctionBlock::~AVFunctionBlock() { Release(); }

void AVFunctionBlock::Assign(const List* functions)
{
    Release();
    lists = functions;
    built = false;
    code.clear();
    entries.clear();
    runs.clear();
}

uint32_t AVFunctionBlock::ValueOf(const Record& r, size_t slotBegin, const AVColumnVector3& sums, bool& ok)
{
    if (r.kind == AVFunctionProgram::kConstant || r.kind == AVFunctionProgram::kTableByConstant) {
        values.push_back(r.constant);
        return uint32_t(values.size() - 1);
    }
    const auto* variable = static_cast<const double*>(r.a);
    // A variable inside the sums changes while the run adds to them: it is read where it
    // comes, from the records.
    const std::less<const void*> before;
    if (!before(variable, &sums) && before(variable, &sums + 1))
        ok = false;
    for (size_t i = slotBegin; i < slots.size(); ++i)
        if (slots[i].variable == variable && slots[i].node == r.b &&
            std::bit_cast<uint64_t>(slots[i].sign) == std::bit_cast<uint64_t>(r.constant))
            return slots[i].value;
    values.push_back(0.0);
    slots.push_back({variable, static_cast<const KSPropertyNode*>(r.b), r.constant, uint32_t(values.size() - 1)});
    return slots.back().value;
}

bool AVFunctionBlock::EmitFast(Entry& e, size_t slotBegin, size_t prefixBegin, const AVColumnVector3& sums)
{
    const Record* top = &code[e.records];
    if (top->kind != AVFunctionProgram::kFold || top->fold != AVFunctionProgram::Product)
        return false;
    // Only the values are added here; a product that does not qualify leaves them unused.
    bool ok = true;
    std::vector<uint32_t> before, after;
    const Record* table = nullptr;
    for (const Record *r = top + 1, *end = top + 1 + top->count; ok && r != end;) {
        const uint8_t kind = r->kind;
        if (kind == AVFunctionProgram::kTableByConstant || kind == AVFunctionProgram::kTableByVariable) {
            if (table)
                return false;
            table = r;
            e.key = ValueOf(*r, slotBegin, sums, ok);
            r += 3;
        } else if (kind == AVFunctionProgram::kConstant || kind == AVFunctionProgram::kVariable) {
            (table ? after : before).push_back(ValueOf(*r, slotBegin, sums, ok));
            ++r;
        } else {
            return false;
        }
    }
    if (!ok)
        return false;
    // The factors before the table, formed once for every function of the run that starts so.
    e.product = UINT32_MAX;
    for (size_t i = prefixBegin; i < prefixes.size(); ++i) {
        const Prefix& p = prefixes[i];
        if (p.end - p.begin == before.size() && std::equal(before.begin(), before.end(), factors.begin() + p.begin)) {
            e.product = p.value;
            break;
        }
    }
    if (e.product == UINT32_MAX) {
        values.push_back(1.0);
        prefixes.push_back({uint32_t(factors.size()), uint32_t(factors.size() + before.size()), uint32_t(values.size() - 1)});
        factors.insert(factors.end(), before.begin(), before.end());
        e.product = prefixes.back().value;
    }
    e.suffixBegin = uint32_t(factors.size());
    factors.insert(factors.end(), after.begin(), after.end());
    e.suffixEnd = uint32_t(factors.size());
    if (table) {
        e.rows = static_cast<const double*>(table[1].a);
        e.cursor = static_cast<AVTableCursor*>(const_cast<void*>(table[1].b));
        e.nRows = table[1].rows;
        e.table = static_cast<const AVTable*>(table[2].a);
        e.lastRow = static_cast<unsigned*>(const_cast<void*>(table[2].b));
    }
    e.fold = static_cast<const AVFunction*>(top->a);
    e.fast = true;
    return true;
}

void AVFunctionBlock::Build(const AVColumnVector3& sums)
{
    Release();
    code.clear();
    entries.clear();
    runs.clear();
    slots.clear();
    prefixes.clear();
    factors.clear();
    values.clear();
    builtFor = &sums;
    tieGeneration = KSPropertyNode::tieGeneration();
    shape = AVOperand::Shape();
    built = true;
    for (uint8_t sum = 0; lists && sum < 3; ++sum)
        for (const KSSharedPtr<AVFunction>& f : lists[sum]) {
            Entry e;
            e.function = f.get();
            e.sum = sum;
            // What the function's own program runs, when it is plain and the function hands
            // its value to nothing else.
            AVFunctionProgram& p = f->program;
            if (!f->insideTemplate && !f->pCopyTo) {
                if (!p.built || p.tieGeneration != tieGeneration || p.shape != shape)
                    p.Build(*f);
                if (p.plain) {
                    e.records = uint32_t(code.size());
                    e.count = uint32_t(p.code.size());
                    code.insert(code.end(), p.code.begin(), p.code.end());
                }
            }
            const bool whole = e.count == 0;
            if (whole || runs.empty() || runs.back().whole) {
                Run run;
                run.whole = whole;
                run.entryBegin = run.entryEnd = uint32_t(entries.size());
                run.slotBegin = run.slotEnd = uint32_t(slots.size());
                run.prefixBegin = run.prefixEnd = uint32_t(prefixes.size());
                runs.push_back(run);
            }
            Run& run = runs.back();
            if (!whole)
                EmitFast(e, run.slotBegin, run.prefixBegin, sums);
            entries.push_back(e);
            run.entryEnd = uint32_t(entries.size());
            run.slotEnd = uint32_t(slots.size());
            run.prefixEnd = uint32_t(prefixes.size());
        }
    for (const Run& run : runs)
        if (!run.whole)
            Group(run);
    Hold();
}

void AVFunctionBlock::Hold()
{
    heldTable.assign(entries.size(), 0.0);
    heldValue.assign(entries.size(), 0.0);
    heldRows.clear();
    for (size_t i = 0; i < entries.size();) {
        Entry& head = entries[i];
        const size_t end = i + std::max<size_t>(head.group, 1);
        const auto each = [&](auto&& f) {
            for (size_t k = i; k != end; ++k) {
                const Entry& e = entries[k];
                f(e.function->stateHolder);
                f(e.fold->stateHolder);
                f(e.table->stateHolder);
            }
        };
        // A group is held when no block holds any of its objects and none appears twice in
        // it, and its functions are plain function elements no program folds in and none is
        // being evaluated (an evaluation is counted only when it starts held).
        bool free = head.group != 0;
        for (size_t k = i; free && k != end; ++k)
            free = typeid(*entries[k].function) == typeid(AVFunction) && !entries[k].function->inlined &&
                   !entries[k].function->evaluating;
        if (free)
            each([&free](AVFunctionBlock* holder) { free = free && !holder; });
        if (free)
            each([&free, this](AVFunctionBlock*& holder) {
                free = free && holder != this;
                holder = this;
            });
        if (head.group != 0 && !free)
            each([this](AVFunctionBlock*& holder) {
                if (holder == this)
                    holder = nullptr;
            });
        head.holding = free;
        for (size_t k = i; free && k != end; ++k) {
            heldFunctions.insert(heldFunctions.end(), {entries[k].function, entries[k].fold});
            heldTables.push_back(entries[k].table);
            entries[k].function->special |= AVFunction::kHeld;
            entries[k].fold->special |= AVFunction::kHeld;
        }
        // The values of row r of every table at r's place: a lookup reads two such places.
        // The rows stand until a table is filled again, which moves the shape.
        head.packed = uint32_t(heldRows.size());
        for (unsigned r = 1; free && r <= head.nRows; ++r)
            for (size_t k = i; k != end; ++k)
                heldRows.push_back(entries[k].rows[2 * r + 1]);
        i = end;
    }
}

void AVFunctionBlock::Release()
{
    Settle();
    for (const AVFunction* f : heldFunctions) {
        f->stateHolder = nullptr;
        f->special &= uint8_t(~AVFunction::kHeld);
    }
    for (const AVTable* t : heldTables)
        t->stateHolder = nullptr;
    heldFunctions.clear();
    heldTables.clear();
    for (Entry& e : entries)
        e.holding = e.pending = false;
}

void AVFunctionBlock::WriteHeld()
{
    held = false;
    for (size_t i = 0; i < entries.size();) {
        Entry& head = entries[i];
        if (head.pending) {
            head.pending = false;
            WriteEntries(i, head.group);
        }
        i += std::max<size_t>(head.group, 1);
    }
}

void AVFunctionBlock::WriteEntries(size_t from, size_t count)
{
    for (size_t k = from; k != from + count; ++k) {
        const Entry& e = entries[k];
        e.table->lastValue = heldTable[k];
        e.table->reported = false;
        e.fold->lastValue = e.function->lastValue = e.function->cachedValue = heldValue[k];
        e.fold->reported = e.function->reported = false;
        e.function->special |= AVFunction::kCached;
    }
}

void AVFunctionBlock::Group(const Run& run)
{
    auto joins = [](const Entry& head, const Entry& e) {
        return e.fast && e.table && e.cursor && e.nRows > 0 && e.suffixBegin == e.suffixEnd && e.product == head.product &&
               e.key == head.key && e.cursor == head.cursor && e.nRows == head.nRows;
    };
    for (uint32_t i = run.entryBegin; i != run.entryEnd;) {
        Entry& head = entries[i];
        uint32_t j = i + 1;
        if (joins(head, head))
            while (j != run.entryEnd && joins(head, entries[j]))
                ++j;
        if (j - i >= 2) {
            head.group = j - i;
            // A group may run on from one sum's functions into the next's: the first of each
            // stretch of one sum knows how long the stretch is.
            for (uint32_t k = j; k-- != i;)
                entries[k].stretch = k + 1 != j && entries[k + 1].sum == entries[k].sum ? entries[k + 1].stretch + 1 : 1;
        }
        i = j;
    }
}

[[gnu::hot]] uint32_t AVFunctionBlock::CacheGroup(Entry* head, AVColumnVector3& sums)
{
    // What Lookup1 does through the shared cursor, once: the rows of every table of the
    // group have the same breakpoints.
    AVTableCursor& c = *head->cursor;
    const unsigned n = head->nRows;
    const double key = values[head->key];
    const uint64_t bits = std::bit_cast<uint64_t>(key);
    if (!c.valid || bits != c.keyBits) {
        c.valid = true;
        c.keyBits = bits;
        table_lookup::Land(head->rows, n, c, key, head->table->rowIndex);
    }
    // The two values each table is read at, and how far between them.
    const unsigned lower = c.edge < 0 ? 3 : c.edge > 0 ? 2 * n + 1 : 2 * (c.row - 1) + 1;
    const unsigned upper = c.edge == 0 ? 2 * c.row + 1 : lower;
    const bool between = c.edge == 0;
    const double factor = c.factor;
    const double product = values[head->product];
    const uint32_t count = head->group;
    uint32_t i = 0;
    // While no function is being evaluated, nothing in the group can be: its values, its
    // tables' and its last values go to the block's rows, to be written out when read.
    if (head->holding && AVFunction::evaluations == 0) {
        const size_t first = size_t(head - entries.data());
        const double* const low = heldRows.data() + head->packed + size_t(lower - 3) / 2 * count;
        const double* const high = heldRows.data() + head->packed + size_t(upper - 3) / 2 * count;
        double* const tables = heldTable.data() + first;
        double* const products = heldValue.data() + first;
        // Each stretch of one sum's functions adds to that sum here and stores it once:
        // nothing in the loop reads it.
        while (i != count) {
            double& total = sums(head[i].sum + 1u);
            double sum = total;
            const uint32_t end = i + head[i].stretch;
            for (; i != end; ++i) {
                double t = low[i];
                if (between)
                    t = t + factor * (high[i] - t);
                const double x = product * t;
                if (!std::isfinite(x)) [[unlikely]]
                    break;
                tables[i] = t;
                products[i] = x;
                sum += x;
            }
            total = sum;
            if (i != end) [[unlikely]]
                break;
        }
        if (i == count) [[likely]] {
            head->pending = held = true;
            return count;
        }
        // The rest goes as each function's caching would: first what the group holds is
        // written out, this frame's rows and, while pending, the last frame's of the rest.
        WriteEntries(first, head->pending ? count : i);
        head->pending = false;
    } else if (head->holding) {
        Settle();
    }
    // Function by function, each after whatever block holds it wrote out its state, each
    // value added to its sum as it comes.
    const Entry* e = head + i;
    for (; i != count; ++i, ++e) {
        AVFunction* const fn = e->function;
        if (fn->evaluating || fn->inlined) [[unlikely]]
            break;
        fn->Settle();
        const double* d = e->rows;
        double t = d[lower];
        if (between)
            t = t + factor * (d[upper] - t);
        e->table->Keep(t);
        double x = product * t;
        e->fold->Succeeded(x);
        if (!std::isfinite(x)) [[unlikely]] {
            x = fn->NotFinite(x);
        } else {
            fn->Succeeded(x);
        }
        fn->cachedValue = x;
        fn->special |= AVFunction::kCached;
        sums(e->sum + 1u) += x;
    }
    return i;
}

bool AVFunctionBlock::Fresh()
{
    const bool same = tieGeneration == KSPropertyNode::tieGeneration() && shape == AVOperand::Shape();
    if (!same)
        built = false;
    return same;
}

[[gnu::hot]] bool AVFunctionBlock::ReadRun(const Run& run)
{
    bool plain = true;
    double* const v = values.data();
    for (const Slot *s = slots.data() + run.slotBegin, *end = slots.data() + run.slotEnd; s != end; ++s) {
        plain &= (s->node->getAttributes() & kPlainRead) == KSPropertyNode::READ;
        v[s->value] = *s->variable * s->sign;
    }
    const uint32_t* const f = factors.data();
    for (const Prefix *p = prefixes.data() + run.prefixBegin, *end = prefixes.data() + run.prefixEnd; p != end; ++p) {
        double x = 1.0;
        for (uint32_t i = p->begin; i != p->end; ++i)
            x *= v[f[i]];
        v[p->value] = x;
    }
    return plain;
}

void AVFunctionBlock::CacheEachFrom(size_t from, bool checked, AVColumnVector3& sums)
{
    // The functions' own state first: what follows writes it function by function.
    Settle();
    // A function called whole may tie, untie or reshape what later records keep: that is
    // looked at before the next plain one runs.
    for (size_t i = from; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        AVFunction* f = e.function;
        double v;
        if (e.count == 0 || f->evaluating || f->inlined || (!checked && (checked = true, !Fresh()))) [[unlikely]] {
            v = f->Cache();
            checked = false;
        } else {
            f->Settle();
            v = AVFunctionProgram::PlainFold(&code[e.records]);
            if (!std::isfinite(v)) [[unlikely]] {
                v = f->NotFinite(v);
            } else {
                f->Succeeded(v);
            }
            f->cachedValue = v;
            f->special |= AVFunction::kCached;
        }
        sums(e.sum + 1u) += v;
    }
}

[[gnu::hot]] void AVFunctionBlock::CacheInto(AVColumnVector3& sums)
{
    if (!built || tieGeneration != KSPropertyNode::tieGeneration() || shape != AVOperand::Shape() || builtFor != &sums)
        [[unlikely]]
        Build(sums);
    bool checked = true;
    const double* const v = values.data();
    const uint32_t* const f = factors.data();
    for (const Run& run : runs) {
        if (run.whole) {
            const Entry& e = entries[run.entryBegin];
            sums(e.sum + 1u) += e.function->Cache();
            checked = false;
            continue;
        }
        if (!checked && !Fresh()) [[unlikely]]
            return CacheEachFrom(run.entryBegin, false, sums);
        checked = true;
        if (!ReadRun(run)) [[unlikely]]
            return CacheEachFrom(run.entryBegin, true, sums);
        for (uint32_t i = run.entryBegin; i != run.entryEnd; ++i) {
            const Entry& e = entries[i];
            AVFunction* const fn = e.function;
            if (fn->evaluating || fn->inlined) [[unlikely]]
                return CacheEachFrom(i, true, sums);
            if (e.group) {
                const uint32_t done = CacheGroup(&entries[i], sums);
                if (done != e.group) [[unlikely]]
                    return CacheEachFrom(i + done, true, sums);
                i += e.group - 1;
                continue;
            }
            fn->Settle();
            double x;
            if (e.fast) {
                x = v[e.product];
                if (e.table) {
                    const double key = v[e.key];
                    const double t = e.cursor ? table_lookup::Lookup1(e.rows, e.nRows, *e.cursor, key, e.table->rowIndex)
                                              : table_lookup::Lookup1(e.rows, e.nRows, *e.lastRow, key, e.table->rowIndex);
                    e.table->Keep(t);
                    x *= t;
                    for (uint32_t k = e.suffixBegin; k != e.suffixEnd; ++k)
                        x *= v[f[k]];
                }
                e.fold->Succeeded(x);
            } else {
                x = AVFunctionProgram::PlainFold(&code[e.records]);
            }
            if (!std::isfinite(x)) [[unlikely]] {
                x = fn->NotFinite(x);
            } else {
                fn->Succeeded(x);
            }
            fn->cachedValue = x;
            fn->special |= AVFunction::kCached;
            sums(e.sum + 1u) += x;
        }
    }
}

} // namespace Tessim
