// The code generator: walks the parse tree and writes one code object per function body.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "keelson/ember/code.hpp"
#include "keelson/ember/compiler.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/numtext.hpp"
#include "keelson/ember/vm.hpp"

namespace {

constexpr int kMaxLoops = 128;
// The counts of required and optional parameters are packed into five bits each of paramFlags, so
// 31 is the most either can hold.
constexpr int kMaxParams = 31;
// Jump operands and the code object's nWords are 16-bit, so every position up to the end of the
// code must fit in 65535.
constexpr int kMaxWords = 65535;
constexpr int kMaxLineEntries = 32767;
constexpr int kMaxConstants = 65535;

// Where a loop's break and continue go, set only while its body is generated: its test,
// its foreach target and its update clause are not the body, and a break or continue
// there is refused (one in the update clause would jump back to the update without
// passing the loop jump, which counts steps and serves pending collections).
struct LoopRecord {
    int breakTarget;  // position of the loop's exit-test jump, -1 outside the body
    int contTarget;   // position of the loop's continue stub, -1 outside the body
    emToken* label;
};

}  // namespace

// Every distinct text that becomes a string or symbol constant in one compilation, numbered
// in order of first use, with its interned symbol once one is asked for. Functions of one
// source share most of their names, so each is hashed and interned once per compilation.
struct emNameTable {
    // The text is pointed to, not copied, so its bytes must outlive the table. The stored hash
    // serves twice: it rules out unequal texts before their bytes are read, and it lets add
    // rebuild the index without reading any text again.
    struct Entry {
        const char* text;  // in the source, the parser's arena or a live string object
        int len;
        uint32_t hash;
        emRef symbol;  // nil until asked for
    };
    std::vector<Entry> entries;
    std::vector<int32_t> index;  // entry number or -1; a power of two in size

    emNameTable() : index(256, -1) {}

    static bool sameBytes(const char* a, const char* b, int n) {
        for (int i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    static uint32_t hashOf(const char* t, int n) {
        uint32_t h = 2166136261u;
        for (int i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(t[i])) * 16777619u;
        return h;
    }

    // The number of the text, added when new.
    int find(const char* t, int n) {
        const uint32_t h = hashOf(t, n);
        const size_t mask = index.size() - 1;
        // Linear probing from the hash's home cell. The loop has no other end than a match or an
        // empty cell, and add keeps at least half the cells empty, so it always ends. The mask
        // replaces a modulo only while the index size is a power of two.
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const int32_t e = index[i];
            if (e < 0) return add(t, n, h);
            const Entry& x = entries[size_t(e)];
            if (x.hash == h && x.len == n && sameBytes(x.text, t, n)) return e;
        }
    }

    // Precondition: the text is not in the table yet; find calls this after its probe came to an
    // empty cell. That cell is not passed on, because growing moves the cells, so the place is
    // looked up again here. Numbers are given out as 0, 1, 2 and so on and never change, which is
    // what lets a builder index textConst by them.
    [[gnu::noinline]] int add(const char* t, int n, uint32_t h) {
        size_t mask = index.size() - 1;
        const int id = static_cast<int>(entries.size());
        entries.push_back({t, n, h, emNil()});
        // With 256 cells the 129th entry makes 258 > 256 and doubles the index to 512. The new
        // entry is already in entries by then, so the rebuild below places it with the others.
        if (entries.size() * 2 > index.size()) {
            index.assign(index.size() * 2, -1);
            mask = index.size() - 1;
            for (size_t k = 0; k < entries.size(); ++k) {
                size_t i = entries[k].hash & mask;
                while (index[i] >= 0) i = (i + 1) & mask;
                index[i] = static_cast<int32_t>(k);
            }
        } else {
            size_t i = h & mask;
            while (index[i] >= 0) i = (i + 1) & mask;
            index[i] = id;
        }
        return id;
    }
};

namespace {

// Number constants of one function by their bits; emptied in time proportional to its use.
class NumberIndex {
public:
    NumberIndex() : keys_(64), vals_(64, -1) {}
    // Returns the constant's number, or -1 when the bits are not known. vals_ alone tells an empty
    // cell, since a key of 0 is the valid bit pattern of 0.0.
    int get(uint64_t key) const {
        const size_t mask = keys_.size() - 1;
        for (size_t i = slot(key, mask);; i = (i + 1) & mask) {
            if (vals_[i] < 0) return -1;
            if (keys_[i] == key) return vals_[i];
        }
    }
    // The key must not be present: insert looks only for an empty cell and would store a second
    // copy. Growing comes before the insert, so at least half the cells stay empty and the probe
    // in get ends; with 64 cells the 33rd number triggers it.
    void put(uint64_t key, int val) {
        if ((used_.size() + 1) * 2 > keys_.size()) grow();
        insert(key, val);
    }
    void clear() {
        // Only the cells listed in used_ are emptied. Their old keys stay behind, which does no
        // harm because a key counts only where its value is not -1.
        for (size_t i : used_) vals_[i] = -1;
        used_.clear();
    }

private:
    static size_t slot(uint64_t key, size_t mask) {
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    void insert(uint64_t key, int val) {
        const size_t mask = keys_.size() - 1;
        size_t i = slot(key, mask);
        while (vals_[i] >= 0) i = (i + 1) & mask;
        keys_[i] = key;
        vals_[i] = val;
        used_.push_back(i);
    }
    void grow() {
        std::vector<std::pair<uint64_t, int>> all;
        for (size_t i : used_) all.emplace_back(keys_[i], vals_[i]);
        keys_.assign(keys_.size() * 2, 0);
        vals_.assign(vals_.size() * 2, -1);
        used_.clear();
        for (const auto& [k, v] : all) insert(k, v);
    }
    std::vector<uint64_t> keys_;
    std::vector<int> vals_;
    std::vector<size_t> used_;
};

}  // namespace

// Everything gathered for one function while its tree is walked: words, line entries, open loops
// and constants. Jumps hold word positions in code and instructions name constants by index, so
// nothing may be removed or reordered once emitted. finishFunction turns it into the final code
// object.
struct emCodeBuilder {
    int lastLine = 0;
    std::vector<uint16_t> code;
    std::vector<uint16_t> lines;  // (position, line) pairs
    uint16_t req[kMaxParams], opt[kMaxParams], defaults[kMaxParams];
    int nReq = 0, nOpt = 0;
    emRef restName;
    uint32_t flags = 0;
    LoopRecord loops[kMaxLoops];
    int nLoops = 0;
    emRef constants;  // script vector, so the collector sees them
    int nConstants = 0;
    // Content index over the constants: the first equal constant is shared. Strings by
    // their number in the compilation's name table (-1 for none yet).
    std::vector<int> textConst;
    std::vector<int> textsUsed;
    NumberIndex numbers;
    int nilIndex = -1;
    // Frame slots, worked out when the function ends (kept for their capacity).
    std::vector<uint16_t> slotNames, paramSlots;
    std::vector<int> slotOf;

    // Back to the state of a new builder, keeping the capacity of the buffers.
    void reset() {
        lastLine = 0;
        code.clear();
        lines.clear();
        nReq = nOpt = 0;
        restName = emNil();
        flags = 0;
        nLoops = 0;
        constants = emNil();
        nConstants = 0;
        // Only the places written by the last function are reset, so the cost follows that
        // function's names rather than the whole table. Resetting here also clears what a function
        // that ended in an error left behind, whose text numbers may belong to another
        // compilation.
        for (int id : textsUsed) textConst[size_t(id)] = -1;
        textsUsed.clear();
        numbers.clear();
        nilIndex = -1;
    }
};

namespace {

emCodeBuilder& B(emParser* p) { return *p->builder; }

[[noreturn, gnu::noinline, gnu::cold]] void codeTooLarge(emParser* p, int line) {
    emParseError(p, "code block too large", line);
}

[[gnu::always_inline]] inline void emit(emParser* p, uint16_t w) {
    auto& code = B(p).code;
    // Tested before the push, so the size stays at or below 65535 and each position, including the
    // one just past the end that patch may store, fits in a word.
    if (code.size() >= size_t(kMaxWords)) codeTooLarge(p, -1);
    code.push_back(w);
}

int pos(emParser* p) { return static_cast<int>(B(p).code.size()); }

// Also used for other opcodes that take one operand, where target is a count instead of a
// position. A forward jump is written with 0, and its returned operand position is given to patch
// once the destination is reached.
int emitJump(emParser* p, uint16_t op, int target = 0) {
    emit(p, op);
    emit(p, static_cast<uint16_t>(target));
    return pos(p) - 1;  // the operand word, for patching
}

// The destination is the word that will be emitted next, so this must be called right before
// generating the code to jump to.
void patch(emParser* p, int operandPos) { B(p).code[size_t(operandPos)] = static_cast<uint16_t>(pos(p)); }

[[gnu::noinline]] void addLine(emParser* p, int line) {
    emCodeBuilder& b = B(p);
    if (b.lines.size() / 2 >= size_t(kMaxLineEntries)) codeTooLarge(p, line);
    b.lines.push_back(static_cast<uint16_t>(pos(p)));
    b.lines.push_back(static_cast<uint16_t>(line > 65535 ? 65535 : line));
    b.lastLine = line;
}

inline void recordLine(emParser* p, int line) {
    if (line <= 0) return;  // parser-made nodes keep the line of what surrounds them
    p->errorLine = line;
    if (line != B(p).lastLine) addLine(p, line);
}

// The constants live in a script vector while the function is compiled, so the collector
// sees them; it is sized ahead (nil beyond nConstants) so appending seldom allocates.
constexpr int kFirstConstants = 16;

emRef newConstants(emParser* p) {
    emRef v = emNewVector(p->context);
    emVec_setsize(p->context, v, kFirstConstants);
    return v;
}

int appendConstant(emParser* p, emCodeBuilder& b, emRef v) {
    if (b.nConstants >= kMaxConstants) emParseError(p, "too many constants in code block", -1);
    // The vector's size runs ahead of the count: full at 16 constants, it is set to 32, then 64.
    // nConstants, not emVec_size, tells how many are in use.
    if (b.nConstants >= emVec_size(b.constants)) emVec_setsize(p->context, b.constants, 2 * b.nConstants);
    emVec_set(b.constants, b.nConstants, v);
    return b.nConstants++;
}

int appendConstant(emParser* p, emRef v) { return appendConstant(p, B(p), v); }

// Gives the place holding this function's constant index for a text, -1 for none. The reference is
// good only until the next call, which may resize the vector; the 64 spare places keep a run of
// new names from resizing it each time.
int& textConstSlot(emParser* p, int id) {
    emCodeBuilder& b = B(p);
    if (size_t(id) >= b.textConst.size()) b.textConst.resize(p->names->entries.size() + 64, -1);
    return b.textConst[size_t(id)];
}

// Appends a string constant of the name table's text id, known to be new to the function.
int appendTextConstant(emParser* p, int id, emRef v) {
    const int k = appendConstant(p, v);
    textConstSlot(p, id) = k;
    B(p).textsUsed.push_back(id);
    return k;
}

// Finds or appends a constant and returns its index. Code objects are never shared; nil, numbers
// and texts are kept once per function, each through its own index. A value that is not code, nil
// or a number is taken to be a string or symbol.
int addConstant(emParser* p, emRef v) {
    emCodeBuilder& b = B(p);
    if (emIsCode(v)) return appendConstant(p, v);
    if (emIsNil(v)) {
        if (b.nilIndex < 0) b.nilIndex = appendConstant(p, v);
        return b.nilIndex;
    }
    if (emIsNum(v)) {
        double d = v.u.num;
        if (d != d) return appendConstant(p, v);  // NaN matches nothing
        // Minus zero equals zero here, so this turns it into plus zero and both give the same bits
        // and the same constant.
        if (d == 0) d = 0;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        const int known = b.numbers.get(bits);
        if (known >= 0) return known;
        const int k = appendConstant(p, v);
        b.numbers.put(bits, k);
        return k;
    }
    const int id = p->names->find(emStr_data(v), emStr_len(v));
    const int known = textConstSlot(p, id);
    return known >= 0 ? known : appendTextConstant(p, id, v);
}

emRef makeString(emParser* p, const char* text, int len) {
    return emStr_fromData(emNewString(p->context), text, len);
}

// The interned symbol of the name table's text id.
emRef symbolOf(emParser* p, int id) {
    emNameTable::Entry& e = p->names->entries[size_t(id)];
    if (emIsNil(e.symbol)) {
        // The symbol table is probed with a temporary on the host stack that borrows the text's
        // bytes, so no script string is made for a symbol that already exists. The length is set
        // by hand because a name inside the source text is not zero-terminated.
        emStringObj tmp;
        emRef probe = emTempString(&tmp, "");
        tmp.s.heap.bytes = const_cast<char*>(e.text);
        tmp.s.heap.len = e.len;
        emRef found;
        if (emHash_tryGet(emGlobals()->symbols, probe, &found)) e.symbol = found;
        else e.symbol = emInternSymbol(makeString(p, e.text, e.len));
    }
    return e.symbol;
}

emRef internText(emParser* p, const char* text, int len) { return symbolOf(p, p->names->find(text, len)); }

// A string or symbol constant by content, allocating only when it is new.
int textConstant(emParser* p, const char* text, int len, bool symbol) {
    // The first use in a function decides the kind: a string literal with the same text as an
    // earlier name gets that name's symbol constant, and the other way round. assignSlots depends
    // on equal texts having one constant index.
    const int id = p->names->find(text, len);
    const int known = textConstSlot(p, id);
    if (known >= 0) return known;
    return appendTextConstant(p, id, symbol ? symbolOf(p, id) : makeString(p, text, len));
}

int symbolConstant(emParser* p, emToken* sym) { return textConstant(p, sym->text, sym->textLen, true); }

bool isNumberLiteral(const emToken* t) { return t && t->kind == tkLiteral && !t->text; }
// The same token kind occurs in several forms, told apart by rule. As used below, 1 is an infix
// operator or member dot, 2 a separator or pairing with two sides, 3 a prefix form, and 4 a form
// that follows its operand, such as a call on tkLParen or an index on tkLBracket.
bool isKind(const emToken* t, int kind, int rule) { return t && t->kind == kind && t->rule == rule; }
bool isCall(const emToken* t) { return isKind(t, tkLParen, 4); }

// Strips grouping parentheses but stops at a call, which has the same kind with rule 4. The result
// is null when a pair has no child.
emToken* throughParens(emToken* t) {
    while (t && t->kind == tkLParen && t->rule != 4) t = t->firstChild;
    return t;
}

// A list of tokens or positions, kept in place up to a few (the usual case), so
// walking an argument list or an if chain allocates nothing.
template <typename T>
class SmallList {
public:
    SmallList() = default;
    SmallList(const SmallList&) = delete;
    SmallList& operator=(const SmallList&) = delete;
    void push_back(T x) {
        // The ninth element moves the first eight into the vector, so begin() always has one
        // contiguous run to point at. Pointers and iterators taken before that push no longer
        // refer to the list's elements.
        if (n_ == kInPlace && more_.empty()) more_.assign(inPlace_, inPlace_ + kInPlace);
        if (n_ >= kInPlace) more_.push_back(x);
        else inPlace_[n_] = x;
        ++n_;
    }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* begin() { return n_ > kInPlace ? more_.data() : inPlace_; }
    T* end() { return begin() + n_; }
    T& operator[](size_t i) { return begin()[i]; }

private:
    static constexpr size_t kInPlace = 8;
    T inPlace_[kInPlace];
    std::vector<T> more_;
    size_t n_ = 0;
};
using TokenList = SmallList<emToken*>;

// Elements of a "," chain; a tkEmpty that ends the chain (or is all of it) is no element.
void listElements(emToken* t, TokenList& out, bool keepTrailingEmpty = false) {
    // The chain leans to the right: a, b, c is a comma node of a and another comma node of b and
    // c. Empty elements before the end are passed on, so each caller decides what they mean.
    while (isKind(t, tkComma, 2)) {
        out.push_back(t->firstChild);
        t = t->lastChild;
    }
    if (t && (keepTrailingEmpty || t->kind != tkEmpty)) out.push_back(t);
}

// Terms of a ";"-separated loop header, empty ones included.
void headerTerms(emToken* t, TokenList& out) {
    while (isKind(t, tkSemi, 2)) {
        out.push_back(t->firstChild);
        t = t->lastChild;
    }
    out.push_back(t);
}

void genExpr(emParser* p, emToken* t);
void genStatements(emParser* p, emToken* t);
emRef compileFunction(emParser* p, emToken* body, emToken* params);

// Turns a node into a script value without emitting code for it into the current function. A
// function literal is compiled on the way to a finished code object; other nodes that need
// evaluating at run time are refused.
emRef constantOf(emParser* p, emToken* t) {
    if (!t) emParseError(p, "invalid/non-constant constant", -1);
    switch (t->kind) {
    case tkNil: return emNil();
    case tkSymbol: return internText(p, t->text, t->textLen);
    case tkLiteral: return t->text ? makeString(p, t->text, t->textLen) : emNum(t->number);
    case tkFunc: {
        emToken* body = t->lastChild;
        if (!body || body->kind != tkLBrace) emParseError(p, "bad function definition", t->line);
        emToken* params = t->firstChild && t->firstChild->kind == tkLParen ? t->firstChild : nullptr;
        return compileFunction(p, body->firstChild, params ? params->firstChild : nullptr);
    }
    default: emParseError(p, "invalid/non-constant constant", t->line);
    }
}

// One and zero have opcodes of their own and take neither a constant nor an operand word; the 0
// returned for them is no constant index.
int pushConstant(emParser* p, emToken* t) {
    if (isNumberLiteral(t) && t->number == 1) return emit(p, opPushOne), 0;
    if (isNumberLiteral(t) && t->number == 0) return emit(p, opPushZero), 0;
    int k;
    if (t->kind == tkSymbol) k = symbolConstant(p, t);
    else if (t->kind == tkLiteral && t->text) k = textConstant(p, t->text, t->textLen, false);
    else k = addConstant(p, constantOf(p, t));
    emit(p, opPushConst);
    emit(p, static_cast<uint16_t>(k));
    return k;
}

void need(emParser* p, emToken* operand, emToken* at) {
    if (!operand || operand->kind == tkEmpty) emParseError(p, "empty subexpression", at->line);
}

void genBinary(emParser* p, emToken* t, uint16_t op) {
    need(p, t->firstChild, t);
    need(p, t->lastChild, t);
    genExpr(p, t->firstChild);
    genExpr(p, t->lastChild);
    emit(p, op);
}

void genUnary(emParser* p, emToken* t, uint16_t op) {
    need(p, t->lastChild, t);
    genExpr(p, t->lastChild);
    emit(p, op);
}

int memberConstant(emParser* p, emToken* dot) {
    emToken* name = dot->lastChild;
    if (!name || name->kind != tkSymbol) emParseError(p, "object field not symbol", dot->line);
    return symbolConstant(p, name);
}

void genPair(emParser* p, emToken* pair) {
    if (!isKind(pair, tkColon, 2)) emParseError(p, "bad hash/object initializer", pair ? pair->line : -1);
    emToken* key = pair->firstChild;
    if (key && key->kind == tkSymbol) pushConstant(p, key);
    else if (key && key->kind == tkLiteral) genExpr(p, key);
    else emParseError(p, "bad hash/object initializer", pair->line);
    genExpr(p, pair->lastChild);
}

void genHash(emParser* p, emToken* t) {
    emit(p, opNewHash);
    TokenList elements;
    listElements(t->firstChild, elements, true);
    for (emToken* e : elements) {
        if (e->kind == tkEmpty) continue;
        genPair(p, e);
        emit(p, opHashAppend);
    }
}

void genVector(emParser* p, emToken* t) {
    TokenList elements;
    listElements(t->firstChild, elements);
    // The store is made once for all elements (appending one by one grew it three times
    // for four); an empty literal makes none.
    if (elements.empty() || elements.size() > 0xffff) {
        emit(p, opNewVector);
    } else {
        emit(p, opNewVectorN);
        emit(p, static_cast<uint16_t>(elements.size()));
    }
    for (emToken* e : elements) {
        genExpr(p, e);
        emit(p, opVectorAppend);
    }
}

// Leaves callee and arguments on the stack in order, with the receiver below the callee for a
// method call. The first argument decides between positional and named form, and the two cannot be
// mixed: genPair refuses a plain argument among pairs, and the loop at the end refuses a pair
// among plain ones.
void genCall(emParser* p, emToken* t) {
    emToken* callee = t->firstChild;
    const bool method = isKind(callee, tkDot, 1);
    if (method) {
        genExpr(p, callee->firstChild);
        // The receiver is evaluated once and copied: one copy is used up by the member lookup, the
        // other stays for the call.
        emit(p, opDup);
        const int k = memberConstant(p, callee);
        emit(p, opMember);
        emit(p, static_cast<uint16_t>(k));
    } else {
        genExpr(p, callee);
    }
    TokenList args;
    listElements(t->lastChild, args);
    if (!args.empty() && isKind(args[0], tkColon, 2)) {
        emit(p, opNewHash);
        for (emToken* a : args) {
            if (a->kind == tkEmpty) continue;
            genPair(p, a);
            emit(p, opHashAppend);
        }
        emit(p, method ? opMethodCallNamed : opCallNamed);
        return;
    }
    for (emToken* a : args) {
        if (isKind(a, tkColon, 2)) emParseError(p, "parse error", a->line);
        genExpr(p, a);
    }
    emitJump(p, method ? opMethodCall : opCall, static_cast<int>(args.size()));
}

void genIndex(emParser* p, emToken* t) {
    emToken* idx = t->lastChild;
    if (!idx) emParseError(p, "missing index or slice expression(s)", t->line);
    genExpr(p, t->firstChild);
    if (!isKind(idx, tkComma, 2) && !isKind(idx, tkColon, 2)) {
        genExpr(p, idx);
        emit(p, opExtract);
        return;
    }
    // The result vector goes on top of the source, and each slice opcode adds to it while both
    // stay in place. For v[0, 2:4] the stack is v, result until the swap and pop at the end remove
    // v from under it.
    emit(p, opNewVector);
    TokenList elements;
    listElements(idx, elements, true);
    for (emToken* e : elements) {
        if (!e || e->kind == tkEmpty) emParseError(p, "empty slice expression", t->line);
        if (isKind(e, tkColon, 2)) {
            genExpr(p, e->firstChild);  // an empty bound is a tkEmpty: nil
            genExpr(p, e->lastChild);
            emit(p, opSliceRange);
        } else {
            genExpr(p, e);
            emit(p, opSliceIndex);
        }
    }
    emit(p, opSwap);
    emit(p, opPop);
}

// How to finish an assignment once genLvalue has pushed the target's operands. k is the constant
// of the name or member; it is unused for opInsert, whose index is on the stack.
struct Lvalue {
    uint16_t setter;
    int k;  // symbol or member constant
};

// A name's setter carries the name; the others take their operands from the stack.
void emitSetter(emParser* p, const Lvalue& lv) {
    emit(p, lv.setter);
    if (lv.setter == opSetName || lv.setter == opDeclName) emit(p, static_cast<uint16_t>(lv.k));
}

// Pushes what the setter needs besides the value: nothing for a name, object and member name for a
// dot, container and index for brackets. The caller emits the setter itself, which lets a compound
// assignment put the read of the old value in between.
Lvalue genLvalue(emParser* p, emToken* t) {
    t = throughParens(t);
    if (!t || t->kind == tkEmpty) emParseError(p, "bad assignment, missing variable", p->errorLine);
    if (t->kind == tkSymbol) return {opSetName, symbolConstant(p, t)};
    if (isKind(t, tkDot, 1)) {
        genExpr(p, t->firstChild);
        const int k = memberConstant(p, t);
        emit(p, opPushConst);
        emit(p, static_cast<uint16_t>(k));
        return {opSetMember, k};
    }
    if (isKind(t, tkLBracket, 4) && t->lastChild) {
        genExpr(p, t->firstChild);
        genExpr(p, t->lastChild);
        return {opInsert, 0};
    }
    if (isKind(t, tkVar, 3) && t->lastChild && t->lastChild->kind == tkSymbol)
        return {opDeclName, symbolConstant(p, t->lastChild)};
    emParseError(p, "bad lvalue", t->line);
}

// The targets of a multiple assignment, or none for a single target.
void multiTargets(emToken* target, bool* local, TokenList& out) {
    *local = false;
    // list stays null for an ordinary target. Only var (x) counts as a list of one; a
    // parenthesized (x) without var is left to genLvalue, which strips the parentheses.
    emToken* list = nullptr;
    if (isKind(target, tkVar, 3) && target->lastChild && target->lastChild->kind == tkLParen &&
        target->lastChild->rule != 4) {
        *local = true;
        list = target->lastChild->firstChild;
    } else if (target && target->kind == tkLParen && target->rule != 4) {
        list = target->firstChild;
    }
    if (!isKind(list, tkComma, 2)) {
        if (*local && list) out.push_back(list);  // var (x) = ...
        else *local = false;
        return;
    }
    listElements(list, out);
}

void genAssign(emParser* p, emToken* t) {
    emToken* target = t->firstChild;
    emToken* value = t->lastChild;
    if (!target || target->kind == tkEmpty) emParseError(p, "bad assignment, missing variable", t->line);
    need(p, value, t);
    bool local = false;
    TokenList targets;
    multiTargets(target, &local, targets);
    if (targets.empty()) {
        // The value is generated before the target's operands, so in a.b = f() the call runs
        // before a is read. The setter leaves the value on the stack as the result of the
        // expression.
        genExpr(p, value);
        emitSetter(p, genLvalue(p, target));
        return;
    }
    const int n = static_cast<int>(targets.size());
    emToken* vlist = value->kind == tkLParen && value->rule != 4 ? value->firstChild : nullptr;
    if (isKind(vlist, tkComma, 2)) {
        TokenList values;
        listElements(vlist, values);
        if (static_cast<int>(values.size()) != n) emParseError(p, "bad assignment count", t->line);
        // Pushed from last to first, so the first target's value is on top. As all values are
        // computed before any store, (a, b) = (b, a) swaps: a then b are pushed, b's old value on
        // top goes to a and, after the pop, a's old value goes to b.
        for (int i = n - 1; i >= 0; --i) genExpr(p, values[size_t(i)]);
    } else {
        genExpr(p, value);
        emitJump(p, opUnpack, n);
    }
    for (int i = 0; i < n; ++i) {
        emToken* tg = targets[size_t(i)];
        if (local) {
            if (!tg || tg->kind != tkSymbol) emParseError(p, "bad lvalue", t->line);
            emit(p, opDeclName);
            emit(p, static_cast<uint16_t>(symbolConstant(p, tg)));
        } else {
            emitSetter(p, genLvalue(p, tg));
        }
        if (i < n - 1) emit(p, opPop);
    }
}

// The target's operands are evaluated once, before the right side, and copied for the read. For
// o.x += 2 with x at 5 the stack goes o x, then o x 5, then o x 5 2, then o x 7, and opRotate3
// makes it 7 o x, the order a plain assignment has before its setter.
void genCompoundAssign(emParser* p, emToken* t, uint16_t op) {
    need(p, t->lastChild, t);
    const Lvalue lv = genLvalue(p, t->firstChild);
    if (lv.setter == opSetMember) {
        emit(p, opDup2);
        emit(p, opPop);
        emit(p, opMember);
        emit(p, static_cast<uint16_t>(lv.k));
    } else if (lv.setter == opInsert) {
        emit(p, opDup2);
        emit(p, opExtract);
    } else {
        emit(p, opLoadName);
        emit(p, static_cast<uint16_t>(lv.k));
    }
    genExpr(p, t->lastChild);
    emit(p, op);
    if (lv.setter == opSetMember || lv.setter == opInsert) emit(p, opRotate3);
    emitSetter(p, lv);
}

// The if node holds its test and body, then every elsif node and the else node as
// siblings; each elsif holds its own test and body.
// As a statement whose value is dropped (discard), each part drops its own value and an
// if without else pushes none.
void genIf(emParser* p, emToken* t, bool discard = false) {
    // Each branch ends with a jump whose target is known only after the last one, so the operand
    // positions are collected and patched together.
    SmallList<int> exits;
    emToken* cond = t->firstChild;
    emToken* clause = t;  // the node whose children are the current test and body
    for (;;) {
        emToken* body = cond ? cond->next : nullptr;
        genExpr(p, cond);
        const int jf = emitJump(p, opJumpIfFalsePop);
        genStatements(p, body ? body->firstChild : nullptr);
        if (discard) emit(p, opPop);
        exits.push_back(emitJump(p, opJump));
        patch(p, jf);
        // For the first clause what follows is the sibling after the body, since the if node holds
        // them all; from then on it is the sibling of the elsif node itself.
        emToken* rest = clause == t ? (body ? body->next : nullptr) : clause->next;
        if (rest && rest->kind == tkElsif) {
            recordLine(p, rest->line);
            clause = rest;
            cond = rest->firstChild;
            continue;
        }
        if (rest && rest->kind == tkElse) {
            recordLine(p, rest->line);
            genStatements(p, rest->firstChild ? rest->firstChild->firstChild : nullptr);
            if (discard) emit(p, opPop);
        } else if (!discard) {
            emit(p, opPushNil);
        }
        break;
    }
    for (int j : exits) patch(p, j);
}

int pushLoop(emParser* p, emToken* label, int line) {
    emCodeBuilder& b = B(p);
    if (b.nLoops >= kMaxLoops) emParseError(p, "too many nested loops", line);
    // The targets stay -1 until genLoopBody sets them. The record is in place before the test is
    // generated, so a return there already counts this loop's mark.
    b.loops[b.nLoops] = {-1, -1, label};
    emit(p, opMark);
    return b.nLoops++;
}

// Shared tail of every loop; exitJump is the operand position of the exit test.
void genLoopBody(emParser* p, int loop, int exitJump, int top, emToken* body, emToken* update) {
    emCodeBuilder& b = B(p);
    // With the exit test's opcode at 10 and its operand at 11, words 12 and 13 jump to the body at
    // 16, and 14 and 15 are the stub for continue. A continue inside the body can name 14 at once,
    // while the stub's own target, the update clause, is patched when the body is done. exitJump
    // is the operand, hence the minus one for the opcode.
    b.loops[loop].breakTarget = exitJump - 1;
    const int jb = emitJump(p, opJump);
    b.loops[loop].contTarget = pos(p);
    const int ju = emitJump(p, opJump);
    patch(p, jb);
    genStatements(p, body ? body->firstChild : nullptr);
    emit(p, opPop);
    b.loops[loop].breakTarget = b.loops[loop].contTarget = -1;
    patch(p, ju);
    if (update) {
        genExpr(p, update);
        emit(p, opPop);
    }
    emitJump(p, opLoopJump, top);
    patch(p, exitJump);
    b.nLoops--;
    emit(p, opUnmark);
    emit(p, opPushNil);
}

emToken* loopLabel(emParser* p, emToken* t) {
    if (!t || t->kind != tkSymbol) emParseError(p, "bad loop label", t ? t->line : -1);
    return t;
}

void genLoop(emParser* p, emToken* t) {
    emToken* head = t->firstChild;
    emToken* body = head ? head->next : nullptr;
    TokenList terms;
    headerTerms(head ? head->firstChild : nullptr, terms);
    const size_t n = terms.size();
    if (t->kind == tkWhile) {
        if (n > 2) emParseError(p, "too many semicolons in while test", t->line);
        const int loop = pushLoop(p, n == 2 ? loopLabel(p, terms[0]) : nullptr, t->line);
        const int top = pos(p);
        genExpr(p, terms[n - 1]);
        const int jf = emitJump(p, opJumpIfFalsePop);
        genLoopBody(p, loop, jf, top, body, nullptr);
        return;
    }
    if (t->kind == tkFor) {
        if (n != 3 && n != 4) emParseError(p, "wrong number of terms in for header", t->line);
        const size_t o = n - 3;
        genExpr(p, terms[o]);
        emit(p, opPop);
        const int loop = pushLoop(p, o ? loopLabel(p, terms[0]) : nullptr, t->line);
        const int top = pos(p);
        genExpr(p, terms[o + 1]);
        const int jf = emitJump(p, opJumpIfFalsePop);
        genLoopBody(p, loop, jf, top, body, terms[o + 2]);
        return;
    }
    if (n != 2 && n != 3) emParseError(p, "wrong number of terms in foreach header", t->line);
    const size_t o = n - 2;
    // The sequence and the running position stay on the stack below the mark for the whole loop;
    // opEachValue or opEachIndex works from them on each round.
    genExpr(p, terms[o + 1]);
    emit(p, opPushZero);
    const int loop = pushLoop(p, o ? loopLabel(p, terms[0]) : nullptr, t->line);
    const int top = pos(p);
    emit(p, t->kind == tkForeach ? opEachValue : opEachIndex);
    const int je = emitJump(p, opJumpIfEnd);
    emitSetter(p, genLvalue(p, terms[o]));
    emit(p, opPop);
    genLoopBody(p, loop, je, top, body, nullptr);
    // The loop's nil lies above the position and the sequence; two pops bring the three values
    // down to the one an expression leaves.
    emit(p, opPop);
    emit(p, opPop);
}

void genBreak(emParser* p, emToken* t) {
    emCodeBuilder& b = B(p);
    if (b.nLoops == 0) emParseError(p, "break/continue outside of a valid loop", t->line);
    int target = b.nLoops - 1;
    emToken* label = t->rule == 3 ? t->lastChild : nullptr;
    if (label) {
        if (label->kind != tkSymbol) emParseError(p, "bad break/continue label", t->line);
        target = -1;
        for (int i = b.nLoops - 1; i >= 0 && target < 0; --i) {
            const emToken* l = b.loops[i].label;
            if (l && l->textLen == label->textLen && std::memcmp(l->text, label->text, size_t(l->textLen)) == 0)
                target = i;
        }
        if (target < 0) emParseError(p, "no match for break/continue label", t->line);
    }
    const LoopRecord& lr = b.loops[target];
    // A break in the loop's own test, foreach target or update clause is outside its body.
    if (lr.breakTarget < 0 || lr.contTarget < 0)
        emParseError(p, "break/continue outside of a valid loop", t->line);
    // Loops inside the target give up their marks one by one, while the target keeps its own,
    // which its exit code removes or its next round needs. From the innermost of three loops to
    // the outermost, target is 0, levels is 3 and two opBreakUnmark are emitted.
    const int levels = b.nLoops - target;
    for (int i = 1; i < levels; ++i) emit(p, opBreakUnmark);
    emit(p, opBreak);
    if (t->kind == tkBreak) {
        // The jump goes back to the loop's exit test with the end marker on the stack. The marker
        // counts as false and as the end, so both opJumpIfFalsePop and opJumpIfEnd take the exit.
        emit(p, opPushEnd);
        emitJump(p, opJump, lr.breakTarget);
    } else {
        emitJump(p, opJump, lr.contTarget);
    }
}

void genFunc(emParser* p, emToken* t) {
    emRef code = constantOf(p, t);
    const int k = appendConstant(p, code);
    emit(p, opPushConst);
    emit(p, static_cast<uint16_t>(k));
}

// Emits code that leaves exactly one value on the stack, and callers rely on that to place their
// pops. Code for return, break and continue jumps away instead, so nothing after it on the same
// path runs.
void genExpr(emParser* p, emToken* t) {
    if (!t) emParseError(p, "parse error", p->errorLine);
    emDepthGuard guard(p, t->line);
    recordLine(p, t->line);
    switch (t->kind) {
    case tkNil:
    case tkEmpty: emit(p, opPushNil); return;
    case tkLiteral: pushConstant(p, t); return;
    case tkSymbol: {
        const int k = symbolConstant(p, t);
        emit(p, opLoadName);
        emit(p, static_cast<uint16_t>(k));
        return;
    }
    case tkLParen:
        if (t->rule == 4) genCall(p, t);
        else genExpr(p, t->firstChild);
        return;
    case tkLBracket:
        if (t->rule == 4) genIndex(p, t);
        else genVector(p, t);
        return;
    case tkLBrace: genHash(p, t); return;
    case tkDot: {
        need(p, t->firstChild, t);
        genExpr(p, t->firstChild);
        const int k = memberConstant(p, t);
        emit(p, opMember);
        emit(p, static_cast<uint16_t>(k));
        return;
    }
    case tkMul: genBinary(p, t, opMultiply); return;
    case tkPlus: genBinary(p, t, opAdd); return;
    case tkDiv: genBinary(p, t, opDivide); return;
    case tkLess: genBinary(p, t, opLess); return;
    case tkLessEq: genBinary(p, t, opLessEqual); return;
    case tkGreater: genBinary(p, t, opGreater); return;
    case tkGreaterEq: genBinary(p, t, opGreaterEqual); return;
    case tkEq: genBinary(p, t, opEqual); return;
    case tkNotEq: genBinary(p, t, opNotEqual); return;
    case tkBitAnd: genBinary(p, t, opBitAnd); return;
    case tkBitOr: genBinary(p, t, opBitOr); return;
    case tkBitXor: genBinary(p, t, opBitXor); return;
    case tkMinus:
        if (t->rule == 1) return genBinary(p, t, opSubtract);
        if (isNumberLiteral(t->lastChild)) {
            // Folded into the literal by changing the tree, which works because each node is
            // generated once.
            t->lastChild->number = -t->lastChild->number;
            pushConstant(p, t->lastChild);
            return;
        }
        return genUnary(p, t, opNegate);
    case tkNegate: genUnary(p, t, opNegate); return;
    case tkCat:
        if (t->rule == 1) return genBinary(p, t, opConcat);
        if (isNumberLiteral(t->lastChild)) {
            // Folds on the 32-bit integer value: ~5 becomes the constant -6.
            t->lastChild->number = ~emToInt32Wrap(t->lastChild->number);
            pushConstant(p, t->lastChild);
            return;
        }
        return genUnary(p, t, opBitNot);
    case tkBitNot: genUnary(p, t, opBitNot); return;
    case tkNot: genUnary(p, t, opNot); return;
    case tkAnd:
    case tkOr: {
        need(p, t->firstChild, t);
        need(p, t->lastChild, t);
        genExpr(p, t->firstChild);
        // The jump keeps the tested value as the result, so a && b gives a when a is false;
        // otherwise it is popped and b takes its place.
        const int j = emitJump(p, t->kind == tkAnd ? opJumpIfFalse : opJumpIfTrue);
        emit(p, opPop);
        genExpr(p, t->lastChild);
        patch(p, j);
        return;
    }
    case tkQuestion: {
        emToken* alts = t->lastChild;
        if (!isKind(alts, tkColon, 2)) emParseError(p, "invalid ?: expression", t->line);
        need(p, t->firstChild, t);
        genExpr(p, t->firstChild);
        const int je = emitJump(p, opJumpIfFalsePop);
        genExpr(p, alts->firstChild);
        const int jx = emitJump(p, opJump);
        patch(p, je);
        genExpr(p, alts->lastChild);
        patch(p, jx);
        return;
    }
    case tkAssign: genAssign(p, t); return;
    case tkPlusEq: genCompoundAssign(p, t, opAdd); return;
    case tkMinusEq: genCompoundAssign(p, t, opSubtract); return;
    case tkMulEq: genCompoundAssign(p, t, opMultiply); return;
    case tkDivEq: genCompoundAssign(p, t, opDivide); return;
    case tkCatEq: genCompoundAssign(p, t, opConcat); return;
    case tkBitAndEq: genCompoundAssign(p, t, opBitAnd); return;
    case tkBitOrEq: genCompoundAssign(p, t, opBitOr); return;
    case tkBitXorEq: genCompoundAssign(p, t, opBitXor); return;
    case tkFunc: genFunc(p, t); return;
    case tkIf: genIf(p, t); return;
    case tkWhile:
    case tkFor:
    case tkForeach:
    case tkForindex: genLoop(p, t); return;
    case tkReturn: {
        if (t->rule == 3 && t->lastChild) genExpr(p, t->lastChild);
        else emit(p, opPushNil);
        // Each loop still open in this function has a mark, and a return from inside must remove
        // them all.
        for (int i = 0; i < B(p).nLoops; ++i) emit(p, opUnmark);
        emit(p, opReturn);
        return;
    }
    case tkBreak:
    case tkContinue: genBreak(p, t); return;
    default: emParseError(p, "parse error", t->line);
    }
}

void genStatements(emParser* p, emToken* t) {
    while (isKind(t, tkSemi, 2)) {
        emToken* rest = t->lastChild;
        // A trailing semicolon leaves a tkEmpty behind; the statement before it then counts as
        // last and keeps its value, so a; b; yields b.
        const bool last = !rest || rest->kind == tkEmpty;
        emToken* s = t->firstChild;
        if (!last && s && s->kind == tkIf) {
            // An if whose value nobody reads leaves none.
            emDepthGuard guard(p, s->line);
            recordLine(p, s->line);
            genIf(p, s, true);
        } else {
            genExpr(p, s);
            if (last) return;
            emit(p, opPop);
        }
        t = rest;
    }
    genExpr(p, t);
}

emRef defaultConstant(emParser* p, emToken* t) {
    t = throughParens(t);
    if (isCall(t)) emParseError(p, "default arguments cannot be function calls", t->line);
    // A signed number parses as an operator on a literal, which constantOf would refuse, so it is
    // folded first.
    if (t && t->rule == 3 && isNumberLiteral(t->lastChild)) {
        if (t->kind == tkMinus || t->kind == tkNegate) {
            t->lastChild->number = -t->lastChild->number;
            t = t->lastChild;
        } else if (t->kind == tkCat || t->kind == tkBitNot) {
            t->lastChild->number = ~emToInt32Wrap(t->lastChild->number);
            t = t->lastChild;
        }
    }
    return constantOf(p, t);
}

// Runs after the body has been generated, so parameter names find the constants the body already
// made. Order is enforced: required, then optional, then the remainder.
void genParams(emParser* p, emToken* params) {
    emCodeBuilder& b = B(p);
    bool sawRest = false;
    TokenList elements;
    listElements(params, elements, true);
    for (emToken* e : elements) {
        if (!e) emParseError(p, "empty function argument", p->errorLine);
        if (e->kind == tkEmpty) continue;
        if (sawRest) emParseError(p, "remainder must be last", e->line);
        if (e->kind == tkSymbol) {
            if (b.nOpt) emParseError(p, "optional arguments must be last", e->line);
            if (b.nReq >= kMaxParams) emParseError(p, "too many function parameters", e->line);
            b.req[b.nReq++] = static_cast<uint16_t>(symbolConstant(p, e));
        } else if (isKind(e, tkAssign, 2)) {
            if (!e->firstChild || e->firstChild->kind != tkSymbol)
                emParseError(p, "bad function argument expression", e->line);
            if (b.nOpt >= kMaxParams) emParseError(p, "too many function parameters", e->line);
            b.opt[b.nOpt] = static_cast<uint16_t>(symbolConstant(p, e->firstChild));
            b.defaults[b.nOpt] = static_cast<uint16_t>(addConstant(p, defaultConstant(p, e->lastChild)));
            b.nOpt++;
        } else if (isKind(e, tkEllipsis, 4)) {
            if (!e->firstChild || e->firstChild->kind != tkSymbol)
                emParseError(p, "bad function argument expression", e->line);
            b.restName = internText(p, e->firstChild->text, e->firstChild->textLen);
            b.flags |= EM_PARAM_REST;
            sawRest = true;
        } else {
            emParseError(p, "bad function argument expression", e->line);
        }
    }
}

// False when two parameters or the remainder share a name or one is called me, since they would
// then share a slot and arguments could not simply be laid out in order.
bool distinctParams(const emCodeBuilder& b, int restIdx) {
    std::string_view names[2 * kMaxParams + 1];
    int n = 0;
    auto text = [&](int k) {
        const emRef s = emVec_get(b.constants, k);
        return std::string_view(emStr_data(s), size_t(emStr_len(s)));
    };
    for (int i = 0; i < b.nReq; ++i) names[n++] = text(b.req[i]);
    for (int i = 0; i < b.nOpt; ++i) names[n++] = text(b.opt[i]);
    names[n++] = text(restIdx);
    for (int i = 0; i < n; ++i) {
        if (names[i] == "me") return false;
        for (int j = 0; j < i; ++j)
            if (names[i] == names[j]) return false;
    }
    return true;
}

std::string_view constantText(const emCodeBuilder& b, int k) {
    const emRef s = emVec_get(b.constants, k);
    return emIsString(s) ? std::string_view(emStr_data(s), size_t(emStr_len(s))) : std::string_view();
}

// The function's frame slots: "me" first, then the parameters in order, the rest name, and
// every other name the body assigns, in the order of their constants. Names of equal text
// share one slot (their constants are one). Fills slotOf (constant index -> slot or -1).
// Also finds whether any instruction names the rest parameter (*restUnnamed false then).
void assignSlots(emCodeBuilder& b, int restIdx, std::vector<uint16_t>& slotNames,
                 std::vector<uint16_t>& paramSlots, std::vector<int>& slotOf, bool* restUnnamed) {
    slotOf.assign(size_t(b.nConstants), -1);
    slotNames.assign(1, EM_SLOT_ME_NAME);
    for (int k = 0; k < b.nConstants; ++k) {
        const emRef s = emVec_get(b.constants, k);
        if (emIsString(s) && emStr_len(s) == 2 && constantText(b, k) == "me") {
            slotNames[0] = static_cast<uint16_t>(k);
            slotOf[size_t(k)] = 0;
        }
    }
    // For function(a) { b = a; } the slots are me 0, a 1, the rest name 2 and b 3; a name the body
    // only reads keeps -1.
    auto slotFor = [&](int k) {
        if (slotOf[size_t(k)] < 0) {
            slotOf[size_t(k)] = int(slotNames.size());
            slotNames.push_back(static_cast<uint16_t>(k));
        }
        return static_cast<uint16_t>(slotOf[size_t(k)]);
    };
    paramSlots.clear();
    for (int i = 0; i < b.nReq; ++i) paramSlots.push_back(slotFor(b.req[i]));
    for (int i = 0; i < b.nOpt; ++i) paramSlots.push_back(slotFor(b.opt[i]));
    slotFor(restIdx);
    // Assigned names, in the order of their constants: marked -2 first, then numbered.
    const size_t n = b.code.size();
    for (size_t i = 0; i < n; i += emOpHasOperand(b.code[i]) ? 2 : 1) {
        const uint16_t op = b.code[i];
        if (i + 1 >= n) continue;
        const uint16_t operand = b.code[i + 1];
        if ((op == opSetName || op == opDeclName) && slotOf[operand] == -1) slotOf[operand] = -2;
        // A string literal or member of the same text shares the rest name's constant, so it
        // counts as naming it too.
        if ((op == opPushConst || op == opLoadName || op == opSetName || op == opDeclName || op == opMember) &&
            operand == restIdx)
            *restUnnamed = false;
    }
    for (int k = 0; k < b.nConstants; ++k)
        if (slotOf[size_t(k)] == -2) slotOf[size_t(k)] = -1, slotFor(k);
}

// Names become slot instructions, or outer-name instructions for names the function only
// reads; returns how many of those.
size_t resolveNames(emCodeBuilder& b, const std::vector<int>& slotOf) {
    size_t outer = 0;
    for (size_t i = 0; i + 1 < b.code.size(); i += emOpHasOperand(b.code[i]) ? 2 : 1) {
        uint16_t& op = b.code[i];
        if (op != opLoadName && op != opSetName && op != opDeclName) continue;
        const int slot = slotOf[b.code[i + 1]];
        if (op == opLoadName) {
            if (slot >= 0) op = opLoadLocal, b.code[i + 1] = static_cast<uint16_t>(slot);
            else op = opLoadOuter, ++outer;
        } else if (op == opSetName || op == opDeclName) {
            op = op == opSetName ? opSetVar : opDeclLocal;
            // Every name with a setter was given a slot by assignSlots, so slot is not negative
            // here. Lengths stay the same, so jump targets remain right.
            b.code[i + 1] = static_cast<uint16_t>(slot);
        }
    }
    return outer;
}

// Builders are kept per nesting level and thread, so compiling many small functions
// reuses their buffers and tables instead of allocating them for each function.
thread_local std::vector<std::unique_ptr<emCodeBuilder>> t_builders;
thread_local size_t t_builderDepth = 0;

class BuilderLease {
public:
    BuilderLease() {
        // The unique_ptr keeps a builder at its address when a deeper nesting level makes the
        // vector grow, so references held by the enclosing function stay valid.
        if (t_builderDepth == t_builders.size()) t_builders.push_back(std::make_unique<emCodeBuilder>());
        b_ = t_builders[t_builderDepth++].get();
        b_->reset();
    }
    ~BuilderLease() { --t_builderDepth; }
    emCodeBuilder& operator*() const { return *b_; }
    BuilderLease(const BuilderLease&) = delete;
    BuilderLease& operator=(const BuilderLease&) = delete;

private:
    emCodeBuilder* b_;
};

emRef finishFunction(emParser* p, emCodeBuilder& b, emToken* params, emCodeBuilder* saved);

emRef compileFunction(emParser* p, emToken* body, emToken* params) {
    BuilderLease lease;
    emCodeBuilder& b = *lease;
    emCodeBuilder* saved = p->builder;
    p->builder = &b;
    b.constants = newConstants(p);
    recordLine(p, p->errorLine);  // the first entry is at position 0
    genStatements(p, body);
    emit(p, opReturn);
    return finishFunction(p, b, params, saved);
}

// The top level, compiled a statement at a time as it is read, so the tokens of the
// statements done with are reused for the next ones: what genStatements does with the
// statements of a whole parse, in the same order, with the same code and lines.
emRef compileTopLevel(emParser* p) {
    BuilderLease lease;
    emCodeBuilder& b = *lease;
    emCodeBuilder* saved = p->builder;
    p->builder = &b;
    b.constants = newConstants(p);
    recordLine(p, p->errorLine);
    emTopLevel top;
    for (;;) {
        const int genLine = p->errorLine;  // reading moves it; the code's lines go on from here
        bool separated = false, nothingFollows = false;
        emToken* s = emNextTopStatement(p, top, &separated, &nothingFollows);
        p->errorLine = genLine;
        if (separated && !nothingFollows) {
            if (s->kind == tkIf) {
                emDepthGuard guard(p, s->line);
                recordLine(p, s->line);
                genIf(p, s, true);
            } else {
                genExpr(p, s);
                emit(p, opPop);
            }
            emTokenArena(p).releaseBefore(top.head);
            continue;
        }
        genExpr(p, s);
        break;
    }
    emit(p, opReturn);
    return finishFunction(p, b, nullptr, saved);
}

emRef finishFunction(emParser* p, emCodeBuilder& b, emToken* params, emCodeBuilder* saved) {
    emRef code = emNewCode(p->context);
    // Without a parameter list, every argument goes to a rest vector under the name in
    // emGlobals()->arg.
    b.restName = emGlobals()->arg;
    b.flags = EM_PARAM_REST;
    if (params) {
        b.flags = 0;
        genParams(p, params);
    }
    const int restIdx = addConstant(p, b.restName);
    // Two required and one optional parameter plus a remainder give 2 + 32 + 1024 = 1058.
    b.flags |= uint32_t(b.nReq) | (uint32_t(b.nOpt) << 5);

    emCodeObj* k = emCodeObjOf(code);
    bool restUnnamed = true;
    assignSlots(b, restIdx, b.slotNames, b.paramSlots, b.slotOf, &restUnnamed);
    if (b.slotNames.size() > size_t(kMaxWords)) emParseError(p, "too many local variables", -1);
    const size_t nOuter = resolveNames(b, b.slotOf);
    const size_t nWords = b.code.size(), nLine = b.lines.size(), nSlots = b.slotNames.size();
    const size_t nSites = nSlots + nOuter;  // name sites: one per slot and outer-name instruction
    // The code counts twice, for code and xcode, and the optionals twice, for names and defaults.
    // This sum must match the pointer steps below, or the copies run past the block.
    const size_t words = 2 * nWords + size_t(b.nReq) + 2 * size_t(b.nOpt) + nLine + nSlots + b.paramSlots.size();
    const size_t bytes = sizeof(emRef) * size_t(b.nConstants) + sizeof(emNameSite) * nSites + sizeof(uint16_t) * words;
    char* body_ = static_cast<char*>(emAlloc(bytes));
    k->body = body_;
    k->paramFlags = b.flags;
    k->distinctParams = distinctParams(b, restIdx) ? 1 : 0;
    k->restUnnamed = restUnnamed ? 1 : 0;
    k->nSlots = static_cast<uint16_t>(nSlots);
    k->restSlot = static_cast<uint16_t>(b.slotOf[size_t(restIdx)]);
    const bool hasRest = (b.flags & EM_PARAM_REST) != 0;
    // The count of arguments that can go straight into slots 1 and up, or -1 when optional
    // parameters, a repeated name or a rest vector the code names needs more work.
    k->directArgs = k->distinctParams && b.nOpt == 0 && (!hasRest || restUnnamed) ? b.nReq : -1;
    k->directRestMark = hasRest ? EM_SLOT_REST : EM_SLOT_ABSENT;
    // Counts the slots that are neither me, a parameter nor the rest name. With four slots and one
    // parameter this is 4 - 1 - 2 = 1.
    k->directAbsent = k->directArgs >= 0 ? static_cast<uint16_t>(nSlots - size_t(k->directArgs) - 2) : 0;
    k->nConstants = static_cast<uint16_t>(b.nConstants);
    k->nWords = static_cast<uint16_t>(nWords);
    k->restName = static_cast<uint16_t>(restIdx);
    k->nLineWords = static_cast<uint16_t>(nLine);
    k->srcFile = p->srcFile;
    k->constants = reinterpret_cast<emRef*>(body_);
    for (int i = 0; i < b.nConstants; ++i) k->constants[i] = emVec_get(b.constants, i);
    k->nameSites = reinterpret_cast<emNameSite*>(body_ + sizeof(emRef) * size_t(b.nConstants));
    k->nNameSites = 0;  // filled by emPrepareCode
    auto* w = reinterpret_cast<uint16_t*>(k->nameSites + nSites);
    k->code = w;
    std::memcpy(w, b.code.data(), nWords * 2);
    w += nWords;
    k->reqNames = w;
    std::memcpy(w, b.req, size_t(b.nReq) * 2);
    w += b.nReq;
    k->optNames = w;
    std::memcpy(w, b.opt, size_t(b.nOpt) * 2);
    w += b.nOpt;
    k->optDefaults = w;
    std::memcpy(w, b.defaults, size_t(b.nOpt) * 2);
    w += b.nOpt;
    k->lineTable = w;
    if (nLine) std::memcpy(w, b.lines.data(), nLine * 2);
    w += nLine;
    k->slotNames = w;
    std::memcpy(w, b.slotNames.data(), nSlots * 2);
    w += nSlots;
    k->paramSlots = w;
    if (!b.paramSlots.empty()) std::memcpy(w, b.paramSlots.data(), b.paramSlots.size() * 2);
    w += b.paramSlots.size();
    k->xcode = w;
    emPrepareCode(k);
    p->builder = saved;
    return code;
}

}  // namespace

emRef emCompileFunction(emParser* p, emToken* body, emToken* params) {
    return compileFunction(p, body, params);
}

int emCodeLine(const emCodeObj* k, int p) {
    int e = k->nLineWords / 2 - 1;
    while (e > 0 && k->lineTable[2 * e] > p) --e;
    if (e < 0) return -1;
    return k->lineTable[2 * e + 1];
}

namespace {

// The parser of one text, with its arena and name table.
struct Compilation {
    emParser p;
    emNameTable names;
    Compilation(emContext* c, emRef srcFile, int firstLine, const char* text, int len) {
        p.context = c;
        p.srcFile = srcFile;
        p.firstLine = firstLine;
        p.src = text;
        p.len = len;
        p.arena = std::make_unique<emArena>(size_t(len));
        // Points into this object, so a Compilation must not be moved after it is built.
        p.names = &names;
    }
};

}  // namespace

emRef emParseCodeInStages(emContext* c, emRef srcFile, int firstLine, const char* text, int len, int* errLine) {
    emTempSave(c, srcFile);
    Compilation whole(c, srcFile, firstLine, text, len);
    emParser& p = whole.p;
    *errLine = 1;
    try {
        emLex(&p);
        emToken* tree = emParseTokens(&p);
        p.errorLine = firstLine;
        emRef code = compileFunction(&p, tree, nullptr);
        emTempSave(c, code);
        return code;
    } catch (const emCompileError&) {
        std::snprintf(c->error, sizeof c->error, "%s", p.errorText ? p.errorText : "parse error");
        *errLine = p.errorLine;
        return emNil();
    }
}

emRef emParseCode(emContext* c, emRef srcFile, int firstLine, const char* text, int len, int* errLine) {
    emTempSave(c, srcFile);
    {
        // Read and compiled a statement at a time. Where that fails, the text is compiled
        // again in whole stages, whose order decides which error is reported.
        Compilation stream(c, srcFile, firstLine, text, len);
        // On an error this parser, its names and its tokens are gone before the second attempt,
        // which builds its own; the first error is not reported.
        emParser& p = stream.p;
        emArena tokens(0);
        p.tokenArena = &tokens;
        try {
            p.errorLine = firstLine;
            emRef code = compileTopLevel(&p);
            emTempSave(c, code);
            *errLine = 1;
            return code;
        } catch (const emCompileError&) {
        }
    }
    return emParseCodeInStages(c, srcFile, firstLine, text, len, errLine);
}
