/*
 * Feeds short sources to the lexer and compares what comes out: token kinds, texts, numbers, line
 * numbers, or the error and its line. Each check goes through lex, which runs emLex on a parser of
 * its own and copies the linked tokens into a Lexed before that parser and its arena go away.
 * Where only the sequence of tokens matters, kinds reduces the result to a list of kinds. A source
 * that fails to lex yields no tokens at all, just the error. The last test calls the UTF-8 helpers
 * directly.
 */
#include "ember_test_util.hpp"
#include "keelson/ember/compiler.hpp"
#include "keelson/ember/utf8.hpp"

namespace {

// The outcome of one run. texts and tokens have the same length and share their indices. After an
// error both are empty and error is set; after success error is empty and errorLine stays 0.
struct Lexed {
    std::vector<emToken> tokens;  // text pointers cleared: the arena is gone
    std::vector<std::string> texts;
    std::string error;
    int errorLine = 0;
};

// The parser is declared outside the try block because a compile error leaves its message and line
// in the parser's fields, which the handler reads.
Lexed lex(const std::string& src) {
    emParser p;
    p.src = src.data();
    p.len = int(src.size());
    p.arena = std::make_unique<emArena>(src.size());
    Lexed out;
    try {
        emLex(&p);
        for (emToken* t = p.firstTok; t; t = t->next) {
            // A token without text still adds an empty string, so the indices stay in step.
            out.texts.push_back(t->text ? std::string(t->text, size_t(t->textLen)) : "");
            out.tokens.push_back(*t);
            // The static empty string stands for "had text", which keeps the difference between a
            // null and a non-null text visible after the arena is freed.
            out.tokens.back().text = t->text ? "" : nullptr;
        }
    } catch (const emCompileError&) {
        out.error = p.errorText;
        out.errorLine = p.errorLine;
    }
    return out;
}

// Drops the error: a source that fails to lex gives an empty list.
std::vector<int> kinds(const std::string& src) {
    std::vector<int> k;
    for (const emToken& t : lex(src).tokens) k.push_back(t.kind);
    return k;
}

}  // namespace

// The token before decides. In a--b the first minus follows a symbol and is tkMinus, the second
// follows an operator and is tkNegate. At the start of the source, after = and after ( it stays
// tkMinus.
TEST(Lexer, MinusAndTildeBecomePrefixAfterOperators) {
    EXPECT_EQ(kinds("a--b"), (std::vector<int>{tkSymbol, tkMinus, tkNegate, tkSymbol}));
    EXPECT_EQ(kinds("a*-b"), (std::vector<int>{tkSymbol, tkMul, tkNegate, tkSymbol}));
    EXPECT_EQ(kinds("-a"), (std::vector<int>{tkMinus, tkSymbol}));
    EXPECT_EQ(kinds("x=-1"), (std::vector<int>{tkSymbol, tkAssign, tkMinus, tkLiteral}));
    EXPECT_EQ(kinds("(-1"), (std::vector<int>{tkLParen, tkMinus, tkLiteral}));
    EXPECT_EQ(kinds("a~~b"), (std::vector<int>{tkSymbol, tkCat, tkBitNot, tkSymbol}));
}

TEST(Lexer, EveryOperatorHasItsKind) {
    const std::pair<const char*, int> ops[] = {
        {"!", tkNot}, {"&", tkBitAnd}, {"|", tkBitOr}, {"^", tkBitXor}, {"(", tkLParen}, {")", tkRParen},
        {"[", tkLBracket}, {"]", tkRBracket}, {"{", tkLBrace}, {"}", tkRBrace}, {"*", tkMul}, {"+", tkPlus},
        {"-", tkMinus}, {"/", tkDiv}, {"~", tkCat}, {":", tkColon}, {".", tkDot}, {",", tkComma},
        {";", tkSemi}, {"=", tkAssign}, {"<", tkLess}, {"<=", tkLessEq}, {"==", tkEq}, {"!=", tkNotEq},
        {">", tkGreater}, {">=", tkGreaterEq}, {"...", tkEllipsis}, {"?", tkQuestion}, {"+=", tkPlusEq},
        {"-=", tkMinusEq}, {"*=", tkMulEq}, {"/=", tkDivEq}, {"~=", tkCatEq}, {"&=", tkBitAndEq},
        {"|=", tkBitOrEq}, {"^=", tkBitXorEq}, {"and", tkAnd}, {"or", tkOr}, {"if", tkIf},
        {"elsif", tkElsif}, {"else", tkElse}, {"while", tkWhile}, {"return", tkReturn}, {"break", tkBreak},
        {"continue", tkContinue}, {"func", tkFunc}, {"var", tkVar},
    };
    for (const auto& [text, kind] : ops) EXPECT_EQ(kinds(text), std::vector<int>{kind}) << text;
    // Two dots are no shortened ellipsis; they fall back to single ones.
    EXPECT_EQ(kinds(".."), (std::vector<int>{tkDot, tkDot}));
}

TEST(Lexer, KeywordsWinOnlyAtTheirOwnLength) {
    EXPECT_EQ(kinds("forindex foreach for format forx nil nilly"),
              (std::vector<int>{tkForindex, tkForeach, tkFor, tkSymbol, tkSymbol, tkNil, tkSymbol}));
    EXPECT_EQ(kinds("... a.b"), (std::vector<int>{tkEllipsis, tkSymbol, tkDot, tkSymbol}));
}

// A number ends at the first character that cannot continue it, and lexing resumes there: 1..2 is
// 1. and then .2. In 0o8 the prefix goes with the first literal, giving 0 and 8; otherwise o8
// would come out as a symbol.
TEST(Lexer, NumberLiterals) {
    struct Case {
        const char* src;
        std::vector<double> numbers;  // the literals in order
        int tokens;
    } cases[] = {
        {"0x1F", {31}, 1}, {"0o17", {15}, 1}, {"0o8", {0, 8}, 2}, {".5", {0.5}, 1},
        {"1..2", {1, 0.2}, 2}, {"1e+5", {100000}, 1}, {"0.3", {0.3}, 1}, {"1E3", {1000}, 1},
    };
    for (const Case& k : cases) {
        Lexed l = lex(k.src);
        // Asserted, not expected, because the loop below indexes the tokens.
        ASSERT_EQ(int(l.tokens.size()), k.tokens) << k.src;
        for (size_t i = 0; i < k.numbers.size(); ++i) {
            EXPECT_EQ(l.tokens[i].kind, tkLiteral);
            // Compared exactly, so a literal must convert to the same double as in C++.
            EXPECT_EQ(l.tokens[i].number, k.numbers[i]) << k.src;
        }
    }
    // Without digits after it, a base prefix or exponent letter is not part of the number and
    // starts a symbol.
    EXPECT_EQ(kinds("0x"), (std::vector<int>{tkLiteral, tkSymbol}));
    EXPECT_EQ(kinds("1e "), (std::vector<int>{tkLiteral, tkSymbol}));
}

// Single quotes leave \n as two characters but do resolve \'. In double quotes an unknown escape
// such as \q keeps its backslash. Neighbouring literals, even across a line end and with different
// quotes, join into one token.
TEST(Lexer, StringLiteralsAndEscapes) {
    struct Case {
        const char* src;
        std::string text;
    } cases[] = {
        {R"('a\nb')", "a\\nb"}, {R"("a\nb")", "a\nb"}, {R"("a\qb")", "a\\qb"}, {R"("\x41")", "A"},
        {R"('it\'s')", "it's"}, {R"("q\"q")", "q\"q"}, {"\"ab\"  \n 'cd'", "abcd"}, {R"("t\tr\r")", "t\tr\r"},
    };
    for (const Case& k : cases) {
        Lexed l = lex(k.src);
        ASSERT_EQ(l.tokens.size(), 1u) << k.src << " " << l.error;
        EXPECT_EQ(l.texts[0], k.text) << k.src;
    }
    // A character constant is a number, the code point and not the byte: C3 A9 gives 0xE9. Its
    // null text tells it from a string.
    Lexed ch = lex("`A` `\xc3\xa9`");
    ASSERT_EQ(ch.tokens.size(), 2u);
    EXPECT_EQ(ch.tokens[0].number, 65);
    EXPECT_EQ(ch.tokens[1].number, 0xE9);
    EXPECT_EQ(ch.tokens[0].text, nullptr);
}

TEST(Lexer, LinesCountEveryKindOfLineEnd) {
    Lexed l = lex("a\r\nb\rc\nd # comment\n\n  e # last line without end");
    ASSERT_EQ(l.tokens.size(), 5u);
    const int lines[] = {1, 2, 3, 4, 6};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l.tokens[size_t(i)].line, lines[i]);
}

TEST(Lexer, Errors) {
    struct Case {
        const char* src;
        const char* error;
        int line;
    } cases[] = {
        {"a = 1;\nb = 5 % 3;", "illegal character", 2}, {"$", "illegal character", 1},
        {"x = \"open\n\n", "unterminated string", 3}, {"\"\\", "unterminated string", 1},
        {"\"\\xG1\"", "bad hex constant", 1}, {"\"ab\\x4", "unterminated string", 1},
        {"``", "invalid utf8 character constant", 1}, {"`ab`", "invalid utf8 character constant", 1},
        {"\n`\xc1\x81`", "invalid utf8 character constant", 2}, {"caf\xc3\xa9", "illegal character", 1},
    };
    for (const Case& k : cases) {
        Lexed l = lex(k.src);
        EXPECT_EQ(l.error, k.error) << k.src;
        EXPECT_EQ(l.errorLine, k.line) << k.src;
    }
}

TEST(Utf8, DecodeSkipEncode) {
    const unsigned char e9[] = {0xC3, 0xA9, 0x41};
    int len = 0;
    EXPECT_EQ(emUtf8Decode(e9, 3, &len), 0xE9);
    EXPECT_EQ(len, 2);
    // C1 81 would decode to 0x41, which fits in one byte; such longer forms are refused.
    const unsigned char overlong[] = {0xC1, 0x81};
    EXPECT_EQ(emUtf8Decode(overlong, 2, &len), -1);
    const unsigned char cut[] = {0xE2, 0x82};
    EXPECT_EQ(emUtf8Decode(cut, 2, &len), -1);
    // The count of 2 is in characters, while remaining is in bytes: the two-byte character and the
    // A use up all three.
    int remaining = 3;
    EXPECT_EQ(emUtf8Skip(e9, 2, &remaining), e9 + 3);
    EXPECT_EQ(remaining, 0);
    const unsigned char bad[] = {0xFF};
    remaining = 1;
    EXPECT_EQ(emUtf8Skip(bad, 1, &remaining), nullptr);
    unsigned char out[6];
    EXPECT_EQ(emUtf8Encode(0xE9, out), 2);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0xA9);
    EXPECT_EQ(emUtf8Encode(0x20AC, out), 3);
    EXPECT_EQ(out[2], 0xAC);
    // 0x10000 is the first code point that needs four bytes; decoding it again closes the round
    // trip.
    EXPECT_EQ(emUtf8Encode(0x10000, out), 4);
    EXPECT_EQ(emUtf8Decode(out, 4, &len), 0x10000);
}
