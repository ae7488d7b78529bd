// The parser: groups tokens by brackets and control keywords, then builds operator
// trees by precedence, re-linking the token records in place.

#include <cstdint>
#include <cstring>

#include "keelson/ember/compiler.hpp"
#include "keelson/ember/error.hpp"

namespace {

// Arena blocks kept between compilations on this thread (4 MiB at most).
constexpr size_t kMaxSpareBlocks = 16;
struct SpareBlocks {
    std::vector<char*> blocks;
    ~SpareBlocks() {
        for (char* b : blocks) delete[] b;
    }
};
thread_local SpareBlocks t_spare;

void keepSpare(char* block) {
    if (t_spare.blocks.size() < kMaxSpareBlocks) t_spare.blocks.push_back(block);
    else delete[] block;
}

}  // namespace

void* emArena::allocSlow(size_t n) {
    if (n > kBlockSize) {
        // Served on its own; the current block stays in use for what follows.
        large_.push_back(new char[n]);
        return large_.back();
    }
    char* b;
    if (!t_spare.blocks.empty()) {
        b = t_spare.blocks.back();
        t_spare.blocks.pop_back();
    } else {
        b = new char[kBlockSize];
    }
    blocks_.push_back(b);
    cur_ = b + n;
    left_ = kBlockSize - n;
    return b;
}

void emArena::releaseBefore(const void* live) {
    const auto at = reinterpret_cast<uintptr_t>(live);
    for (size_t k = 0; k < blocks_.size(); ++k) {
        const auto start = reinterpret_cast<uintptr_t>(blocks_[k]);
        if (at < start || at >= start + kBlockSize) continue;
        for (size_t i = 0; i < k; ++i) keepSpare(blocks_[i]);
        blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(k));
        return;
    }
}

emArena::~emArena() {
    for (char* b : large_) delete[] b;
    for (char* b : blocks_) keepSpare(b);
}

void* emParserAlloc(emParser* p, size_t n) { return p->arena->alloc(n); }

[[noreturn]] void emParseError(emParser* p, const char* text, int line) {
    p->errorText = text;
    if (line > 0) p->errorLine = line;
    throw emCompileError{};
}

emToken* emNewToken(emParser* p, int kind) {
    auto* t = static_cast<emToken*>(emTokenArena(p).alloc(sizeof(emToken)));
    *t = emToken{kind, -1, nullptr, 0, 0, 0.0, nullptr, nullptr, nullptr, nullptr};
    return t;
}

namespace {

// A token list consumed from the front. While the lexer has text left, the first token and
// the one after it are made before either is looked at, so no token is read before it is
// final (a string literal that follows joins the one before it).
struct TokList {
    emToken* head;
    emParser* p;
};

void fill(TokList& l) {
    emParser* p = l.p;
    while (!p->lexDone && (!l.head || !l.head->next)) {
        emLexSome(p, 256);
        if (!l.head) l.head = p->firstTok;  // only before the first token is taken
    }
}

inline emToken* peek(TokList& l) {
    if ((!l.head || !l.head->next) && !l.p->lexDone) fill(l);
    return l.head;
}

// What each token kind is to the grouping and precedence stages, one lookup per question.
enum : unsigned char { kControl = 1, kOpen = 2, kCloser = 4, kSeparator = 8 };
struct KindClasses {
    unsigned char of[64] = {};
    KindClasses() {
        for (int k : {tkIf, tkElsif, tkElse, tkFor, tkForeach, tkWhile, tkFunc, tkForindex}) of[k] |= kControl;
        for (int k : {tkLParen, tkLBracket, tkLBrace}) of[k] |= kOpen;
        for (int k : {tkRParen, tkRBracket, tkRBrace, tkElsif, tkElse}) of[k] |= kCloser;
        for (int k : {tkColon, tkComma, tkSemi}) of[k] |= kSeparator;
    }
};
const KindClasses kKinds;

inline bool isControl(int k) { return kKinds.of[k & 63] & kControl; }
inline bool isOpenBracket(int k) { return kKinds.of[k & 63] & kOpen; }
inline bool isCloser(int k) { return kKinds.of[k & 63] & kCloser; }
int closerOf(int k) { return k == tkLParen ? tkRParen : k == tkLBracket ? tkRBracket : tkRBrace; }

emToken* take(TokList& l) {
    emToken* t = peek(l);
    l.head = t->next;
    if (l.head) l.head->prev = nullptr;
    t->next = t->prev = nullptr;
    return t;
}

void appendChild(emToken* owner, emToken* child) {
    child->next = nullptr;
    child->prev = owner->lastChild;
    if (owner->lastChild) owner->lastChild->next = child;
    else owner->firstChild = child;
    owner->lastChild = child;
}

emToken* groupToken(emParser* p, TokList& l);

// groupToken, with a token that opens nothing taken at once.
inline emToken* groupOne(emParser* p, TokList& l) {
    if (kKinds.of[l.head->kind & 63] & (kOpen | kControl)) return groupToken(p, l);
    emToken* t = take(l);
    if (t->line > 0) p->errorLine = t->line;
    return t;
}

// closing: the kind that ends the collection, tkSemi for a brace-less body, tkNone at top level.
void collectTokens(emParser* p, emToken* owner, int closing, TokList& l) {
    const bool bracket = closing == tkRParen || closing == tkRBracket || closing == tkRBrace;
    for (;;) {
        emToken* t = peek(l);
        if (!t) {
            if (bracket) emParseError(p, "parse error", p->errorLine);
            return;
        }
        if (isCloser(t->kind) && t->kind != closing) {
            if (bracket || closing == tkNone) emParseError(p, "parse error", t->line);
            return;  // a brace-less body ends here
        }
        if (closing == tkSemi && t->kind == tkComma) return;
        emToken* g = groupOne(p, l);
        if (g->kind == closing) return;
        appendChild(owner, g);
        emToken* nx = peek(l);
        if (nx && nx->kind != tkSemi && !isCloser(nx->kind)) {
            bool semi = false;
            const emToken* prev = g->prev;
            if (g->kind == tkIf) semi = !prev || prev->kind == tkSemi;
            else if (g->kind == tkFunc) semi = prev && prev->kind == tkAssign;
            else semi = g->kind == tkFor || g->kind == tkForeach || g->kind == tkWhile ||
                        g->kind == tkForindex;
            if (semi) appendChild(owner, emNewToken(p, tkSemi));
        }
    }
}

emToken* groupToken(emParser* p, TokList& l) {
    emToken* t = take(l);
    if (t->line > 0) p->errorLine = t->line;
    if (isOpenBracket(t->kind)) {
        emDepthGuard guard(p, t->line);
        collectTokens(p, t, closerOf(t->kind), l);
        return t;
    }
    if (!isControl(t->kind)) return t;
    emDepthGuard guard(p, t->line);
    if (peek(l) && l.head->kind == tkLParen) appendChild(t, groupToken(p, l));
    if (!peek(l)) emParseError(p, "parse error", p->errorLine);
    if (l.head->kind == tkLBrace) {
        appendChild(t, groupToken(p, l));
    } else {
        emToken* body = emNewToken(p, tkLBrace);
        if (isControl(l.head->kind)) appendChild(body, groupToken(p, l));
        else {
            collectTokens(p, body, tkSemi, l);
            if (peek(l) && l.head->kind == tkSemi) take(l);
        }
        appendChild(t, body);
    }
    if (t->kind == tkIf) {
        while (peek(l) && l.head->kind == tkElsif) appendChild(t, groupToken(p, l));
        if (peek(l) && l.head->kind == tkElse) appendChild(t, groupToken(p, l));
    }
    const int first = t->firstChild ? t->firstChild->kind : tkNone;
    if (t->kind == tkFunc) return t;
    if (t->kind == tkElse ? first != tkLBrace : first != tkLParen)
        emParseError(p, "parse error", t->line);
    return t;
}

// ---- Second stage: precedence ----

struct Row {
    int kinds[9];
    int rule;
};

const Row kRows[] = {
    {{tkSemi, tkComma}, 2},
    {{tkEllipsis}, 4},
    {{tkReturn, tkBreak, tkContinue}, 3},
    {{tkAssign, tkPlusEq, tkMinusEq, tkMulEq, tkDivEq, tkCatEq, tkBitAndEq, tkBitOrEq, tkBitXorEq}, 2},
    {{tkColon, tkQuestion}, 2},
    {{tkVar}, 3},
    {{tkBitOr}, 1},
    {{tkBitXor}, 1},
    {{tkBitAnd}, 1},
    {{tkOr}, 1},
    {{tkAnd}, 1},
    {{tkEq, tkNotEq}, 1},
    {{tkLess, tkLessEq, tkGreater, tkGreaterEq}, 1},
    {{tkPlus, tkMinus, tkCat}, 1},
    {{tkMul, tkDiv}, 1},
    {{tkMinus, tkNegate, tkNot, tkCat, tkBitNot}, 3},
    {{tkLParen, tkLBracket}, 4},
    {{tkDot}, 1},
};
constexpr int kNumRows = 18;

// For each token kind, the rows it appears in (bit r for row r).
struct RowMasks {
    uint32_t mask[64] = {};
    RowMasks() {
        for (int r = 0; r < kNumRows; ++r)
            for (int k : kRows[r].kinds)
                if (k) mask[k] |= 1u << r;
    }
};
const RowMasks kRowMasks;

bool inRow(int row, int kind) { return (kRowMasks.mask[kind & 63] >> row) & 1u; }

emToken* parsePrec(emParser* p, emToken* first, emToken* last, int row);

void parseGroupContents(emParser* p, emToken* t) {
    emToken* inner = parsePrec(p, t->firstChild, t->lastChild, 0);
    t->firstChild = t->lastChild = inner;
}

void parseChildren(emParser* p, emToken* kw) {
    // The children are re-linked one by one, so walk a saved copy of the list.
    emToken* c = kw->firstChild;
    while (c) {
        emToken* next = c->next;
        if (isOpenBracket(c->kind)) parseGroupContents(p, c);
        else if (isControl(c->kind)) parseChildren(p, c);
        c = next;
    }
}

void setChildren(emToken* op, emToken* a, emToken* b) {
    op->firstChild = a;
    op->lastChild = b;
    if (a) a->prev = nullptr, a->next = b;
    if (b) b->next = nullptr, b->prev = a;
    if (a == b && a) a->next = a->prev = nullptr;
}

inline bool isSeparator(int k) { return kKinds.of[k & 63] & kSeparator; }

// One operator split of a sequence, or the sequence itself when it is one token.
// A right-associative split whose right part continues in the same row (statement and
// element lists) is returned through *tail for the caller's loop instead of recursing,
// so long lists do not deepen the host stack.
struct Split {
    emToken* node;
    emToken* tailFirst;
    emToken* tailLast;
    int tailRow;
};

Split parseStep(emParser* p, emToken* first, emToken* last, int row) {
    if (!first && !last) return {emNewToken(p, tkEmpty), nullptr, nullptr, -1};
    if (!first) first = last;
    if (!last) last = first;
    first->prev = nullptr;
    last->next = nullptr;
    if (first == last && !isSeparator(first->kind)) {
        if (isOpenBracket(first->kind)) parseGroupContents(p, first);
        else if (isControl(first->kind)) parseChildren(p, first);
        return {first, nullptr, nullptr, -1};
    }
    if (isSeparator(first->kind)) {
        emToken* e = emNewToken(p, tkEmpty);
        e->next = first;
        first->prev = e;
        first = e;
    }
    if (isSeparator(last->kind)) {
        emToken* e = emNewToken(p, tkEmpty);
        e->prev = last;
        last->next = e;
        last = e;
    }
    // Past the statement separators (found by a short scan from the left), rows none of
    // whose operators occur in the sequence are skipped without a scan of their own.
    // The rows are then visited in order from one that may apply to the next. A sequence
    // ending in a call or index is tried at the postfix row again in place of the member row.
    uint32_t present = ~0u;
    const bool postfixLast = last->kind == tkLParen || last->kind == tkLBracket;
    for (; row < kNumRows; ++row) {
        if (row > 0) {
            if (present == ~0u) {
                present = 0;
                for (emToken* t = first; t; t = t->next) present |= kRowMasks.mask[t->kind & 63];
                if (postfixLast) present |= 1u << 17;
            }
            const uint32_t next = present & (~0u << row);
            if (!next) break;
            row = __builtin_ctz(next);
            if (row >= kNumRows) break;
        }
        int r = row;
        if (r == 17 && postfixLast) r = 16;
        if (!(present & (1u << r))) continue;
        const int rule = kRows[r].rule;
        if (rule == 1 || rule == 2) {
            emToken* op = nullptr;
            if (rule == 1) {
                for (emToken* t = last->prev; t && t != first; t = t->prev)
                    if (inRow(r, t->kind)) { op = t; break; }
            } else {
                for (emToken* t = first->next; t && t != last; t = t->next)
                    if (inRow(r, t->kind)) { op = t; break; }
            }
            if (!op) continue;
            emToken* ll = op->prev;
            emToken* rf = op->next;
            ll->next = nullptr;
            rf->prev = nullptr;
            op->rule = rule;
            op->next = op->prev = nullptr;
            if (rule == 1) {
                emToken* a = parsePrec(p, first, ll, r);
                emToken* b = parsePrec(p, rf, last, r + 1);
                setChildren(op, a, b);
                return {op, nullptr, nullptr, -1};
            }
            emToken* a = parsePrec(p, first, ll, r + 1);
            setChildren(op, a, nullptr);
            return {op, rf, last, r};
        }
        if (rule == 3) {
            if (!inRow(r, first->kind) || !first->next) continue;
            emToken* op = first;
            emToken* rest = op->next;
            rest->prev = nullptr;
            emToken* own = op->firstChild ? parsePrec(p, op->firstChild, op->lastChild, 0) : nullptr;
            emToken* b = parsePrec(p, rest, last, r);
            op->rule = 3;
            op->next = op->prev = nullptr;
            setChildren(op, own, b);
            if (!own) op->firstChild = nullptr;
            return {op, nullptr, nullptr, -1};
        }
        // rule 4
        if (!inRow(r, last->kind) || !last->prev) continue;
        emToken* op = last;
        emToken* before = op->prev;
        before->next = nullptr;
        emToken* own = op->firstChild ? parsePrec(p, op->firstChild, op->lastChild, 0) : nullptr;
        emToken* a = parsePrec(p, first, before, r);
        op->rule = 4;
        op->next = op->prev = nullptr;
        setChildren(op, a, own);
        return {op, nullptr, nullptr, -1};
    }
    emParseError(p, "parse error", first->line);
}

emToken* parsePrec(emParser* p, emToken* first, emToken* last, int row) {
    if (first && first == last && !(kKinds.of[first->kind & 63] & (kControl | kOpen | kSeparator))) {
        // One plain token, the most common sequence: what parseStep makes of it.
        if (p->depth + 1 > EM_MAX_NESTING) emParseError(p, "nesting too deep", first->line);
        first->prev = first->next = nullptr;
        return first;
    }
    emDepthGuard guard(p, first ? first->line : (last ? last->line : -1));
    emToken* root = nullptr;
    emToken* pending = nullptr;  // a right-associative node still missing its right part
    for (;;) {
        Split s = parseStep(p, first, last, row);
        if (pending) setChildren(pending, pending->firstChild, s.node);
        else root = s.node;
        if (s.tailRow < 0) return root;
        pending = s.node;
        first = s.tailFirst;
        last = s.tailLast;
        row = s.tailRow;
    }
}

}  // namespace

emToken* emParseTokens(emParser* p) {
    TokList l{p->firstTok, p};
    emToken top{};
    collectTokens(p, &top, tkNone, l);
    return parsePrec(p, top.firstChild, top.lastChild, 0);
}

emToken* emNextTopStatement(emParser* p, emTopLevel& top, bool* separated, bool* nothingFollows) {
    TokList l{top.head, p};
    if (!top.started) {
        top.started = true;
        fill(l);
    }
    // The first stage over the top level, as collectTokens does it, up to a separator.
    emToken seg{};
    emToken* sep = nullptr;
    for (;;) {
        emToken* t = peek(l);
        if (!t) break;
        if (isCloser(t->kind)) emParseError(p, "parse error", t->line);
        emToken* g = groupOne(p, l);
        const int prevKind = top.prevKind;
        top.prevKind = g->kind;
        if (g->kind == tkSemi || g->kind == tkComma) {
            sep = g;
            break;
        }
        appendChild(&seg, g);
        emToken* nx = peek(l);
        if (nx && nx->kind != tkSemi && !isCloser(nx->kind)) {
            bool semi = false;
            if (g->kind == tkIf) semi = prevKind == tkNone || prevKind == tkSemi;
            else if (g->kind == tkFunc) semi = prevKind == tkAssign;
            else semi = g->kind == tkFor || g->kind == tkForeach || g->kind == tkWhile ||
                        g->kind == tkForindex;
            if (semi) {
                sep = emNewToken(p, tkSemi);
                top.prevKind = tkSemi;
                break;
            }
        }
    }
    top.head = l.head;
    if (sep && sep->kind == tkComma) emParseError(p, "parse error", sep->line);
    *separated = sep != nullptr;
    *nothingFollows = !peek(l);
    top.head = l.head;
    // The second stage: a separated statement is the left part of its separator, parsed one
    // level inside the top level; the last part is the top level's own step.
    emToken* first = seg.firstChild;
    emToken* last = seg.lastChild;
    if (sep) {
        p->depth = 1;
        if (!first) first = last = emNewToken(p, tkEmpty);
        emToken* stmt = parsePrec(p, first, last, 1);
        p->depth = 0;
        return stmt;
    }
    return parsePrec(p, first, last, 0);
}
