// The lexer: turns the whole source text into the parser's token list.

#include <algorithm>
#include <cstring>

#include "keelson/ember/compiler.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/utf8.hpp"

namespace {

struct OpEntry {
    const char* text;
    int kind;
    int len;
};

// The operator table: punctuation and keywords, matched longest first.
const OpEntry kOps[] = {
    {"and", tkAnd, 0}, {"or", tkOr, 0}, {"!", tkNot, 0}, {"&", tkBitAnd, 0}, {"|", tkBitOr, 0},
    {"^", tkBitXor, 0}, {"(", tkLParen, 0}, {")", tkRParen, 0}, {"[", tkLBracket, 0},
    {"]", tkRBracket, 0}, {"{", tkLBrace, 0}, {"}", tkRBrace, 0}, {"*", tkMul, 0}, {"+", tkPlus, 0},
    {"-", tkMinus, 0}, {"/", tkDiv, 0}, {"~", tkCat, 0}, {":", tkColon, 0}, {".", tkDot, 0},
    {",", tkComma, 0}, {";", tkSemi, 0}, {"=", tkAssign, 0}, {"<", tkLess, 0}, {"<=", tkLessEq, 0},
    {"==", tkEq, 0}, {"!=", tkNotEq, 0}, {">", tkGreater, 0}, {">=", tkGreaterEq, 0}, {"if", tkIf, 0},
    {"elsif", tkElsif, 0}, {"else", tkElse, 0}, {"for", tkFor, 0}, {"foreach", tkForeach, 0},
    {"while", tkWhile, 0}, {"return", tkReturn, 0}, {"break", tkBreak, 0},
    {"continue", tkContinue, 0}, {"func", tkFunc, 0}, {"nil", tkNil, 0}, {"...", tkEllipsis, 0},
    {"?", tkQuestion, 0}, {"var", tkVar, 0}, {"+=", tkPlusEq, 0}, {"-=", tkMinusEq, 0},
    {"*=", tkMulEq, 0}, {"/=", tkDivEq, 0}, {"~=", tkCatEq, 0}, {"&=", tkBitAndEq, 0},
    {"|=", tkBitOrEq, 0}, {"^=", tkBitXorEq, 0}, {"forindex", tkForindex, 0},
};

// The keyword entries of the table; punctuation is matched by matchPunct below.
struct SplitOps {
    OpEntry words[32];
    int nWords = 0;
    SplitOps() {
        for (const OpEntry& op : kOps) {
            OpEntry e = op;
            e.len = static_cast<int>(std::strlen(op.text));
            const bool word = (op.text[0] >= 'a' && op.text[0] <= 'z');
            if (word) words[nWords++] = e;
        }
    }
};
const SplitOps kSplit;

// The longest punctuation entry of the table at t (avail bytes left), 0 for none.
int matchPunct(const char* t, int avail, int* kind) {
    const char n = avail > 1 ? t[1] : 0;
    auto pick = [&](int withEq, int without) {
        *kind = n == '=' ? withEq : without;
        return n == '=' ? 2 : 1;
    };
    switch (t[0]) {
    case '!': return pick(tkNotEq, tkNot);
    case '&': return pick(tkBitAndEq, tkBitAnd);
    case '|': return pick(tkBitOrEq, tkBitOr);
    case '^': return pick(tkBitXorEq, tkBitXor);
    case '*': return pick(tkMulEq, tkMul);
    case '+': return pick(tkPlusEq, tkPlus);
    case '-': return pick(tkMinusEq, tkMinus);
    case '/': return pick(tkDivEq, tkDiv);
    case '~': return pick(tkCatEq, tkCat);
    case '=': return pick(tkEq, tkAssign);
    case '<': return pick(tkLessEq, tkLess);
    case '>': return pick(tkGreaterEq, tkGreater);
    case '(': *kind = tkLParen; return 1;
    case ')': *kind = tkRParen; return 1;
    case '[': *kind = tkLBracket; return 1;
    case ']': *kind = tkRBracket; return 1;
    case '{': *kind = tkLBrace; return 1;
    case '}': *kind = tkRBrace; return 1;
    case ':': *kind = tkColon; return 1;
    case ',': *kind = tkComma; return 1;
    case ';': *kind = tkSemi; return 1;
    case '?': *kind = tkQuestion; return 1;
    case '.':
        if (avail >= 3 && t[1] == '.' && t[2] == '.') {
            *kind = tkEllipsis;
            return 3;
        }
        *kind = tkDot;
        return 1;
    default: return 0;
    }
}

int keywordKind(const char* t, int n) {
    // Most identifiers are no keyword: those of other lengths or first letters leave at once.
    if (n < 2 || n > 8) return 0;
    switch (t[0]) {
    case 'a': case 'b': case 'c': case 'e': case 'f': case 'i': case 'n': case 'o': case 'r':
    case 'v': case 'w': break;
    default: return 0;
    }
    for (int k = 0; k < kSplit.nWords; ++k) {
        const OpEntry& w = kSplit.words[k];
        if (w.len == n && w.text[0] == t[0] && std::memcmp(w.text, t, size_t(n)) == 0) return w.kind;
    }
    return 0;
}

inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hexValue(char c) {
    return isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

void findLineEnds(emParser* p) {
    p->lineEnds.clear();
    p->lineEnds.reserve(size_t(p->len) / 10 + 16);
    for (int i = 0; i < p->len; ++i) {
        const char c = p->src[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= p->len || p->src[i + 1] != '\n')))
            p->lineEnds.push_back(i);
    }
}

emToken* addToken(emParser* p, int kind, int line) {
    emToken* t = emNewToken(p, kind);
    t->line = line;
    t->prev = p->lastTok;
    if (p->lastTok) p->lastTok->next = t;
    else p->firstTok = t;
    p->lastTok = t;
    return t;
}

void addOperator(emParser* p, int kind, int pos) {
    if ((kind == tkMinus || kind == tkCat) && p->lastTok) {
        switch (p->lastTok->kind) {
        case tkBitAnd: case tkBitOr: case tkBitXor: case tkMul: case tkPlus: case tkMinus:
        case tkDiv: case tkCat:
            kind = kind == tkMinus ? tkNegate : tkBitNot;
            break;
        default:
            break;
        }
    }
    addToken(p, kind, emLineOf(p, pos));
}

int lexNumber(emParser* p, int pos) {
    const char* s = p->src;
    const int len = p->len;
    double value = 0;
    int i = pos;
    if (s[pos] == '0' && len - pos >= 3 &&
        ((s[pos + 1] == 'x' && isHex(s[pos + 2])) || (s[pos + 1] == 'o' && isDigit(s[pos + 2])))) {
        const int base = s[pos + 1] == 'x' ? 16 : 8;
        i = pos + 2;
        while (i < len && isHex(s[i]) && hexValue(s[i]) < base) {
            value = value * base + hexValue(s[i]);
            ++i;
        }
    } else {
        while (i < len && isDigit(s[i])) ++i;
        if (i < len && s[i] == '.') {
            ++i;
            while (i < len && isDigit(s[i])) ++i;
        }
        if (i + 1 < len && (s[i] == 'e' || s[i] == 'E') &&
            (s[i + 1] == '+' || s[i + 1] == '-' || isDigit(s[i + 1]))) {
            i += 2;
            while (i < len && isDigit(s[i])) ++i;
        }
        emStr_parseNum(s + pos, i - pos, &value);
    }
    emToken* t = addToken(p, tkLiteral, emLineOf(p, pos));
    t->number = value;
    return i;
}

// Reads the literal opened at pos; returns the position after its closing quote.
int lexString(emParser* p, int pos) {
    const char* s = p->src;
    const int len = p->len;
    const char q = s[pos];
    const int openLine = emLineOf(p, pos);
    // Pass 1 counts the result bytes and checks the escapes; pass 2 copies.
    int end = -1, count = 0;
    for (int i = pos + 1; i < len; ++i) {
        const char c = s[i];
        if (c == q) {
            end = i;
            break;
        }
        if (c == '\\') {
            if (i + 1 >= len) emParseError(p, "unterminated string", emLineOf(p, i));
            const char n = s[i + 1];
            if (q == '\'') {
                if (n == '\'') ++i;
            } else if (n == '"' || n == '\\' || n == '`' || n == 'n' || n == 'r' || n == 't') {
                ++i;
            } else if (n == 'x') {
                if (i + 3 >= len) emParseError(p, "unterminated string", emLineOf(p, i));
                if (!isHex(s[i + 2]) || !isHex(s[i + 3]))
                    emParseError(p, "bad hex constant", emLineOf(p, i));
                i += 3;
            }
        }
        ++count;
    }
    if (end < 0) emParseError(p, "unterminated string", emLineOf(p, len));
    char* buf = static_cast<char*>(emParserAlloc(p, size_t(count) + 1));
    int k = 0;
    for (int i = pos + 1; i < end; ++i) {
        char c = s[i];
        if (c == '\\') {
            const char n = s[i + 1];
            if (q == '\'') {
                if (n == '\'') c = '\'', ++i;
            } else {
                switch (n) {
                case '"': c = '"', ++i; break;
                case '\\': c = '\\', ++i; break;
                case '`': c = '`', ++i; break;
                case 'n': c = '\n', ++i; break;
                case 'r': c = '\r', ++i; break;
                case 't': c = '\t', ++i; break;
                case 'x':
                    c = static_cast<char>(hexValue(s[i + 2]) * 16 + hexValue(s[i + 3]));
                    i += 3;
                    break;
                default: break;
                }
            }
        }
        buf[k++] = c;
    }
    buf[k] = 0;

    if (q == '`') {
        int used = 0;
        const int32_t cp = emUtf8Decode(reinterpret_cast<const unsigned char*>(buf), k, &used);
        if (k == 0 || cp < 0 || used != k)
            emParseError(p, "invalid utf8 character constant", openLine);
        emToken* t = addToken(p, tkLiteral, openLine);
        t->number = cp;
        return end + 1;
    }
    emToken* last = p->lastTok;
    if (last && last->kind == tkLiteral) {
        // Adjacent literals join into one string.
        const int oldLen = last->text ? last->textLen : 0;
        char* joined = static_cast<char*>(emParserAlloc(p, size_t(oldLen) + size_t(k) + 1));
        if (oldLen) std::memcpy(joined, last->text, size_t(oldLen));
        std::memcpy(joined + oldLen, buf, size_t(k) + 1);
        last->text = joined;
        last->textLen = oldLen + k;
        return end + 1;
    }
    emToken* t = addToken(p, tkLiteral, openLine);
    t->text = buf;
    t->textLen = k;
    return end + 1;
}

}  // namespace

int emLineOf(emParser* p, int position) {
    // Tokens ask in increasing position order: step a cursor, search only when asked back.
    size_t& k = p->lineCursor;
    const std::vector<int>& ends = p->lineEnds;
    if (k > 0 && ends[k - 1] >= position) {
        k = static_cast<size_t>(std::lower_bound(ends.begin(), ends.end(), position) - ends.begin());
    } else {
        while (k < ends.size() && ends[k] < position) ++k;
    }
    return p->firstLine + static_cast<int>(k);
}

void emLex(emParser* p) {
    findLineEnds(p);
    p->lineCursor = 0;
    const char* s = p->src;
    const int len = p->len;
    int i = 0;
    while (i < len) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < len && s[i] != '\n' && s[i] != '\r') ++i;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            i = lexString(p, i);
            continue;
        }
        if (isDigit(c) || (c == '.' && i + 1 < len && isDigit(s[i + 1]))) {
            i = lexNumber(p, i);
            continue;
        }
        if (isLetter(c)) {
            int idLen = 1;
            while (i + idLen < len && (isLetter(s[i + idLen]) || isDigit(s[i + idLen]))) ++idLen;
            // A keyword wins only when it is the whole identifier.
            const int kw = keywordKind(s + i, idLen);
            if (kw) {
                addOperator(p, kw, i);
            } else {
                emToken* t = addToken(p, tkSymbol, emLineOf(p, i));
                t->text = s + i;
                t->textLen = idLen;
            }
            i += idLen;
            continue;
        }
        int opKind = 0;
        const int opLen = matchPunct(s + i, len - i, &opKind);
        if (opLen == 0) emParseError(p, "illegal character", emLineOf(p, i));
        addOperator(p, opKind, i);
        i += opLen;
    }
}
