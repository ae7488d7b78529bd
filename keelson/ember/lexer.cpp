// The lexer: turns the whole source text into the parser's token list.

#include <cstring>

#include "keelson/ember/compiler.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/utf8.hpp"

namespace {

// Character classes of the lexer, one table lookup per byte.
enum : unsigned char { kLetter = 1, kDigit = 2, kSpace = 4, kHex = 8 };
// The classes are bit flags, so one byte can have several: 'a' to 'f' carry both kLetter and kHex,
// digits both kDigit and kHex. Bytes from 0x80 up keep class 0, so outside strings and comments
// emLexSome rejects them as illegal characters.
struct CharClasses {
    unsigned char of[256] = {};
    CharClasses() {
        for (int c = 'a'; c <= 'z'; ++c) of[c] |= kLetter;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] |= kLetter;
        of[int('_')] |= kLetter;
        for (int c = '0'; c <= '9'; ++c) of[c] |= kDigit | kHex;
        for (int c = 'a'; c <= 'f'; ++c) of[c] |= kHex;
        for (int c = 'A'; c <= 'F'; ++c) of[c] |= kHex;
        for (char c : {' ', '\t', '\n', '\r', '\v', '\f'}) of[static_cast<unsigned char>(c)] |= kSpace;
    }
};
const CharClasses kClass;
inline unsigned char classOf(char c) { return kClass.of[static_cast<unsigned char>(c)]; }

// The longest punctuation entry of the table at t (avail bytes left), 0 for none.
int matchPunct(const char* t, int avail, int* kind) {
    const char n = avail > 1 ? t[1] : 0;
    // Shared by the operators that may take a trailing '=': "<=" gives tkLessEq and length 2, a
    // '<' before another byte gives tkLess and length 1.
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
        // The three-dot form needs three bytes left and is tested first; ".." before a letter
        // therefore comes out as two tkDot tokens.
        if (avail >= 3 && t[1] == '.' && t[2] == '.') {
            *kind = tkEllipsis;
            return 3;
        }
        *kind = tkDot;
        return 1;
    default: return 0;
    }
}

// The keyword an identifier spells, 0 for none (only whole identifiers are keywords).
int keywordKind(const char* t, int n) {
    // The switch has already matched the first letter, so the comparison starts at the second. The
    // length test comes first and keeps memcmp inside the identifier: "format" has 6 bytes and
    // matches neither "for" nor "func".
    auto is = [&](const char* w, int wn) { return n == wn && std::memcmp(t + 1, w + 1, size_t(wn - 1)) == 0; };
    switch (t[0]) {
    case 'a': return is("and", 3) ? tkAnd : 0;
    case 'b': return is("break", 5) ? tkBreak : 0;
    case 'c': return is("continue", 8) ? tkContinue : 0;
    case 'e': return is("else", 4) ? tkElse : is("elsif", 5) ? tkElsif : 0;
    case 'f':
        return is("for", 3) ? tkFor : is("func", 4) ? tkFunc : is("foreach", 7) ? tkForeach
             : is("forindex", 8) ? tkForindex : 0;
    case 'i': return is("if", 2) ? tkIf : 0;
    case 'n': return is("nil", 3) ? tkNil : 0;
    case 'o': return is("or", 2) ? tkOr : 0;
    case 'r': return is("return", 6) ? tkReturn : 0;
    case 'v': return is("var", 3) ? tkVar : 0;
    case 'w': return is("while", 5) ? tkWhile : 0;
    default: return 0;
    }
}

inline bool isDigit(char c) { return classOf(c) & kDigit; }
inline bool isHex(char c) { return classOf(c) & kHex; }
inline int hexValue(char c) {
    return isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// A line ends at '\n', and at a '\r' that no '\n' follows.
inline bool endsLine(const char* s, int len, int i) {
    // In "\r\n" only the '\n' counts, so the pair ends one line, not two. A '\r' that is the last
    // byte of the source counts too.
    return s[i] == '\n' || (s[i] == '\r' && (i + 1 >= len || s[i + 1] != '\n'));
}

// Counts the line ends in [from, to). endsLine gets the full source length, not to, so a '\r' at
// to - 1 is judged by the byte that really follows it.
int lineEndsIn(const emParser* p, int from, int to) {
    int n = 0;
    for (int i = from; i < to; ++i) n += endsLine(p->src, p->len, i);
    return n;
}

emToken* addToken(emParser* p, int kind, int line) {
    auto* t = static_cast<emToken*>(emTokenArena(p).alloc(sizeof(emToken)));
    *t = emToken{kind, line, nullptr, 0, 0, 0.0, nullptr, p->lastTok, nullptr, nullptr};
    if (p->lastTok) p->lastTok->next = t;
    else p->firstTok = t;
    p->lastTok = t;
    return t;
}

// Tells a prefix '-' or '~' from a binary one by the token before it. In "a * -b" the '-' becomes
// tkNegate, in "a + ~b" the '~' becomes tkBitNot. After tokens outside the list, such as tkLParen
// or tkAssign, and at the start of the list, the kind stays tkMinus or tkCat.
void addOperator(emParser* p, int kind, int line) {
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
    addToken(p, kind, line);
}

int lexNumber(emParser* p, int pos, int line) {
    const char* s = p->src;
    const int len = p->len;
    double value = 0;
    int i = pos;
    if (s[pos] == '0' && len - pos >= 3 &&
        ((s[pos + 1] == 'x' && isHex(s[pos + 2])) || (s[pos + 1] == 'o' && isDigit(s[pos + 2])))) {
        const int base = s[pos + 1] == 'x' ? 16 : 8;
        i = pos + 2;
        // isHex has to come before hexValue, which gives useful values for hex digits only; the
        // comparison with base then ends an octal number at '8'. 0x1F runs 1, then 1 * 16 + 15 =
        // 31.
        while (i < len && isHex(s[i]) && hexValue(s[i]) < base) {
            value = value * base + hexValue(s[i]);
            ++i;
        }
    } else {
        while (i < len && isDigit(s[i])) ++i;
        // Fifteen digits stay below 10^15, and a double holds every integer up to 2^53 (about 9 *
        // 10^15), so the plain loop below is exact. Longer numbers, fractions and exponents go to
        // emStr_parseNum.
        bool whole = i - pos <= 15;  // so many digits add up without rounding
        if (i < len && s[i] == '.') {
            whole = false;
            ++i;
            while (i < len && isDigit(s[i])) ++i;
        }
        // The 'e' belongs to the number only when a sign or digit follows, so "2em" is the number
        // 2 and then the identifier em.
        if (i + 1 < len && (s[i] == 'e' || s[i] == 'E') &&
            (s[i + 1] == '+' || s[i + 1] == '-' || isDigit(s[i + 1]))) {
            whole = false;
            i += 2;
            while (i < len && isDigit(s[i])) ++i;
        }
        if (whole) {
            for (int k = pos; k < i; ++k) value = value * 10 + (s[k] - '0');
        } else {
            emStr_parseNum(s + pos, i - pos, &value);
        }
    }
    emToken* t = addToken(p, tkLiteral, line);
    t->number = value;
    return i;
}

// Reads the literal opened at pos; returns the position after its closing quote.
int lexString(emParser* p, int pos, int openLine) {
    const char* s = p->src;
    const int len = p->len;
    const char q = s[pos];
    // Pass 1 counts the result bytes and checks the escapes; pass 2 copies.
    int end = -1, count = 0;
    // Both passes must treat each escape alike, or count no longer fits what pass 2 writes: \x41
    // is four source bytes but one result byte. Pass 2 reads ahead without bounds checks because
    // this pass has made them.
    for (int i = pos + 1; i < len; ++i) {
        const char c = s[i];
        if (c == q) {
            end = i;
            break;
        }
        if (c == '\\') {
            if (i + 1 >= len) emParseError(p, "unterminated string", emLineOf(p, i));
            const char n = s[i + 1];
            // Between single quotes \' is the only escape. In the other two kinds an unknown
            // escape such as \q keeps its backslash and gives two bytes.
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
        // A backquoted literal is a number, the code point of exactly one character: `A` gives 65.
        // An empty literal, a failed decode or bytes left over after the first character are
        // errors.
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
        // "ab" followed by "cd" becomes one 4-byte token. The first literal's token stays, with
        // its line, and only its text is replaced, so lastTok does not move and emLexSome counts
        // nothing new.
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

// Positions past the end are clamped and give the last line. Each call scans from the start of the
// source, a cost emLexSome avoids by keeping a running line count.
int emLineOf(emParser* p, int position) {
    // Only errors ask for a position's line: count the line ends before it.
    return p->firstLine + lineEndsIn(p, 0, position < p->len ? position : p->len);
}

// Can be called repeatedly: lexPos and lexLine carry the state between calls, and a negative
// lexLine marks a source not yet begun. With maxTokens 1 on "a = 1" it makes the token for a and
// leaves lexPos at 1 and lexDone false.
void emLexSome(emParser* p, int maxTokens) {
    const char* s = p->src;
    const int len = p->len;
    if (p->lexLine < 0) p->lexLine = p->firstLine;
    int line = p->lexLine;  // the line of position i
    int i = p->lexPos;
    int made = 0;
    const emToken* seen = p->lastTok;
    while (i < len) {
        const char c = s[i];
        const unsigned char cls = classOf(c);
        if (cls & kSpace) {
            line += endsLine(s, len, i);
            ++i;
            while (i < len && (classOf(s[i]) & kSpace)) {
                line += endsLine(s, len, i);
                ++i;
            }
            continue;
        }
        if (cls & kLetter) {
            int idLen = 1;
            while (i + idLen < len && (classOf(s[i + idLen]) & (kLetter | kDigit))) ++idLen;
            // A keyword wins only when it is the whole identifier.
            const int kw = idLen <= 8 ? keywordKind(s + i, idLen) : 0;
            if (kw) {
                addOperator(p, kw, line);
            } else {
                emToken* t = addToken(p, tkSymbol, line);
                // The name points into the source text and has no closing zero, so readers must go
                // by textLen and the source must outlive the token.
                t->text = s + i;
                t->textLen = idLen;
            }
            i += idLen;
        } else if (c == '#') {
            while (i < len && s[i] != '\n' && s[i] != '\r') ++i;
        } else if (c == '"' || c == '\'' || c == '`') {
            const int end = lexString(p, i, line);
            // A literal may span lines: its token keeps the line of the opening quote, while the
            // running count moves past the breaks inside it.
            line += lineEndsIn(p, i, end);
            i = end;
        } else if ((cls & kDigit) || (c == '.' && i + 1 < len && isDigit(s[i + 1]))) {
            i = lexNumber(p, i, line);
        } else {
            int opKind = 0;
            const int opLen = matchPunct(s + i, len - i, &opKind);
            if (opLen == 0) emParseError(p, "illegal character", line);
            addOperator(p, opKind, line);
            i += opLen;
        }
        if (p->lastTok != seen) {
            // Counted as tokens are made (joined string literals make none).
            seen = p->lastTok;
            if (++made >= maxTokens) break;
        }
    }
    p->lexPos = i;
    p->lexLine = line;
    p->lexDone = i >= len;
}

// A new token uses up at least one source byte, so 2^30 (1073741824) tokens are enough to finish a
// source of up to that many bytes in one call.
void emLex(emParser* p) { emLexSome(p, 1 << 30); }
