#pragma once
// State shared by the lexer, the parser and the code generator of one compilation.
//
// The token records double as parse-tree nodes, re-linked in place; they and the
// unescaped string copies come from the parser's arena, released as a whole when the
// compilation ends. Errors throw emCompileError after storing text and line here.

#include <memory>
#include <vector>

#include "keelson/ember/value.hpp"

struct emContext;

enum emTokKind : int {
    tkNone = 0,
    tkAnd = 2, tkOr, tkNot, tkBitAnd, tkBitOr, tkBitXor, tkBitNot, tkLParen, tkRParen,
    tkLBracket, tkRBracket, tkLBrace, tkRBrace, tkMul, tkPlus, tkMinus, tkNegate, tkDiv,
    tkCat, tkColon, tkDot, tkComma, tkSemi, tkAssign, tkLess, tkLessEq, tkEq, tkNotEq,
    tkGreater, tkGreaterEq, tkIf, tkElsif, tkElse, tkFor, tkForeach, tkWhile, tkReturn,
    tkBreak, tkContinue, tkFunc, tkSymbol, tkLiteral, tkEmpty, tkNil, tkEllipsis,
    tkQuestion, tkVar, tkPlusEq, tkMinusEq, tkMulEq, tkDivEq, tkCatEq, tkBitAndEq,
    tkBitOrEq, tkBitXorEq, tkForindex
};

struct emToken {
    int kind;
    int line;
    const char* text;  // null for none; a literal with text is a string
    int textLen;
    int rule;  // 1 left binary, 2 right binary, 3 prefix, 4 postfix, 0 otherwise
    double number;
    emToken* next;
    emToken* prev;
    emToken* firstChild;
    emToken* lastChild;
};

struct emCodeBuilder;
struct emNameTable;

// Blocks of one size; those of a finished compilation are kept for the next one on the
// same thread (up to a bound), so compiling does not fault fresh pages in each time.
class emArena {
public:
    static constexpr size_t kBlockSize = size_t(1) << 18;
    explicit emArena(size_t /*sourceLength*/) {}
    ~emArena();
    void* alloc(size_t n) {
        n = (n + 7) & ~size_t(7);
        if (n > left_) return allocSlow(n);
        void* r = cur_;
        cur_ += n;
        left_ -= n;
        return r;
    }
    // Hands every block before the one holding live back for reuse: what they hold is done with.
    void releaseBefore(const void* live);
    emArena(const emArena&) = delete;
    emArena& operator=(const emArena&) = delete;

private:
    void* allocSlow(size_t n);
    std::vector<char*> blocks_;  // of kBlockSize bytes
    std::vector<char*> large_;   // single requests larger than a block
    char* cur_ = nullptr;
    size_t left_ = 0;
};

struct emParser {
    emContext* context = nullptr;
    const char* errorText = nullptr;
    int errorLine = 1;
    emToken* firstTok = nullptr;
    emToken* lastTok = nullptr;
    const char* src = nullptr;
    int len = 0;
    emRef srcFile;
    int firstLine = 1;
    // The lexer's place: tokens may be made a few at a time (see emLexSome).
    int lexPos = 0;
    int lexLine = -1;  // the line at lexPos; -1 before the first call
    bool lexDone = false;
    std::unique_ptr<emArena> arena;
    emArena* tokenArena = nullptr;  // the tokens' own, when set (see emTokenArena)
    emCodeBuilder* builder = nullptr;
    emNameTable* names = nullptr;  // the texts of the compilation's string constants
    int depth = 0;  // nesting of the recursive stages, bounded to protect the host stack
};

// Tokens come from their own arena when one is set, so the blocks of statements already
// compiled can be reused while the rest of the text is read; the other allocations (string
// texts that constants refer to) stay until the compilation ends.
inline emArena& emTokenArena(emParser* p) { return p->tokenArena ? *p->tokenArena : *p->arena; }

// Deepest bracket, expression or function nesting a text may use.
inline constexpr int EM_MAX_NESTING = 500;

[[noreturn]] void emParseError(emParser* p, const char* text, int line);
void* emParserAlloc(emParser* p, size_t n);
int emLineOf(emParser* p, int position);
emToken* emNewToken(emParser* p, int kind);
void emLex(emParser* p);
// Lexes on until maxTokens more tokens are made or the text ends (lexDone). The last token
// made may still change (a string literal that follows joins it).
void emLexSome(emParser* p, int maxTokens);
// Both parser stages over the lexed tokens; returns the tree.
emToken* emParseTokens(emParser* p);
// The top level read a statement at a time, with lexing kept just ahead of the reading.
struct emTopLevel {
    emToken* head = nullptr;  // the first token not yet read
    int prevKind = tkNone;    // the kind of the last item read
    bool started = false;
};
// The next top-level statement, parsed as a whole parse would make it. *separated: a
// separator ends it; *nothingFollows: and it ends the text. Otherwise it is the last part of
// the text (nil's empty node for an empty text). Throws emCompileError where the whole
// parse may fail; a top-level "," is such a case (a whole parse makes no statement of it).
emToken* emNextTopStatement(emParser* p, emTopLevel& top, bool* separated, bool* nothingFollows);
// Compiles in whole stages: the text lexed, then grouped, then parsed, then compiled. What
// emParseCode falls back to where its statement-at-a-time reading fails (the order of the
// stages decides which error a text reports); the same code either way.
emRef emParseCodeInStages(emContext* c, emRef srcFile, int firstLine, const char* text, int len, int* errLine);
// Generates the code object of a function body (params may be null).
emRef emCompileFunction(emParser* p, emToken* body, emToken* params);

// Keeps recursion depth bounded; "nesting too deep" past EM_MAX_NESTING.
struct emDepthGuard {
    emParser* p;
    emDepthGuard(emParser* parser, int line) : p(parser) {
        if (++p->depth > EM_MAX_NESTING) emParseError(p, "nesting too deep", line);
    }
    ~emDepthGuard() { --p->depth; }
    emDepthGuard(const emDepthGuard&) = delete;
    emDepthGuard& operator=(const emDepthGuard&) = delete;
};
