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

class emArena {
public:
    explicit emArena(size_t blockSize) : blockSize_(blockSize < 4096 ? 4096 : blockSize) {}
    void* alloc(size_t n);

private:
    size_t blockSize_;
    std::vector<std::unique_ptr<char[]>> blocks_;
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
    std::unique_ptr<emArena> arena;
    std::vector<int> lineEnds;
    size_t lineCursor = 0;  // line ends before the last position asked for
    emCodeBuilder* builder = nullptr;
    int depth = 0;  // nesting of the recursive stages, bounded to protect the host stack
};

// Deepest bracket, expression or function nesting a text may use.
inline constexpr int EM_MAX_NESTING = 500;

[[noreturn]] void emParseError(emParser* p, const char* text, int line);
void* emParserAlloc(emParser* p, size_t n);
int emLineOf(emParser* p, int position);
emToken* emNewToken(emParser* p, int kind);
void emLex(emParser* p);
// Both parser stages over the lexed tokens; returns the tree.
emToken* emParseTokens(emParser* p);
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
