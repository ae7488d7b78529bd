// The additional-arguments box split into options: the token table, the three reports of the
// pages that step aside, and agreement with Qt's own splitting of a command line.

#include "src/Launcher/argument_tokenizer.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// One row holds a typed text and what the tokenizer must give for it: validity, tokens in order
// and the three reports. The rows marked invalid expect no tokens and no reports, even where a
// good option such as --aircraft=petrel stands before the bad one.
struct TokenCase {
    const char* text;
    bool valid;
    std::vector<ArgumentToken> tokens;
    bool aircraft;
    bool location;
    bool unsupported;
};

// Decodes as UTF-8 because the table holds a non-breaking space, two bytes there, which a Latin-1
// reading would turn into two characters.
QString q(const char* text) { return QString::fromUtf8(text); }

// Gives each row a tokenizer of its own and checks the tokens twice, as the C++ list and as the
// list of maps.
TEST(ArgumentTokenizerTest, SplitsTheTextIntoOptionsAndReportsWhatTheyTouch)
{
    avtest::ensureQtApplication();
    // Quotes group but do not end a value, so --a="x y"z gives "x yz", and only the first "="
    // splits, so --b=c=d gives "c=d". A "#" starts a comment before an option but is kept inside
    // one. An option whose quote never closes is dropped without making the text invalid. Names
    // are matched whole and by case: --Airport and --airports report no location.
    const TokenCase cases[] = {
        {"--aircraft=petrel --airport=CYVR --prop:/sim/name=\"a b\"", true,
         {{q("aircraft"), q("petrel")}, {q("airport"), q("CYVR")}, {q("prop:/sim/name"), q("a b")}}, true, true, false},
        {"--prop:/sim/name=value", true, {{q("prop:/sim/name"), q("value")}}, false, false, false},
        {"--a=\"x y\"z --b=c=d", true, {{q("a"), q("x yz")}, {q("b"), q("c=d")}}, false, false, false},
        {"--a=\"say \\\"hi\\\"\" --b=\"c:\\d\"", true, {{q("a"), q("say \"hi\"")}, {q("b"), q("c:\\d")}}, false, false, false},
        {"-x", false, {}, false, false, false},
        {"--aircraft=petrel -", false, {}, false, false, false},
        {"--aircraft=petrel -v", false, {}, false, false, false},
        {"word --console", true, {{q("console"), q("")}}, false, false, false},
        {"# --aircraft=x\n--a#b=c#d\r--e", true, {{q("a#b"), q("c#d")}, {q("e"), q("")}}, false, false, false},
        {"--a=b --c=\"unfinished", true, {{q("a"), q("b")}}, false, false, false},
        {"-- --x", true, {{q(""), q("")}, {q("x"), q("")}}, false, false, false},
        {"", true, {}, false, false, false},
        {"--av-root=/d", true, {{q("av-root"), q("/d")}}, false, false, true},
        {"--aircraft-dir=/d", true, {{q("aircraft-dir"), q("/d")}}, true, false, true},
        {"--Airport=KSFO --airports=x", true, {{q("Airport"), q("KSFO")}, {q("airports"), q("x")}}, false, false, false},
        {"\t--lat=1\u00a0--lon=2\n", true, {{q("lat"), q("1")}, {q("lon"), q("2")}}, false, true, false},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.text);
        LauncherArgumentTokenizer tokenizer;
        // The seed makes the empty row a real change of text, since a tokenizer that was given
        // nothing is not valid. It also shows that a new text replaces the old tokens, as no row
        // expects "seed".
        tokenizer.setArgString(q("--seed"));
        tokenizer.setArgString(q(c.text));
        EXPECT_EQ(tokenizer.isValid(), c.valid);
        EXPECT_EQ(tokenizer.tokenList(), c.tokens);
        EXPECT_EQ(tokenizer.haveAircraftArgs(), c.aircraft);
        EXPECT_EQ(tokenizer.havePositionalArgs(), c.location);
        EXPECT_EQ(tokenizer.haveUnsupportedArgs(), c.unsupported);
        const QVariantList tokens = tokenizer.tokens();
        // Stops here on a different count, because the loop uses the same index in both lists.
        ASSERT_EQ(tokens.size(), static_cast<int>(c.tokens.size()));
        for (int i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].toMap().value(QStringLiteral("arg")).toString(), c.tokens[static_cast<size_t>(i)].arg);
            EXPECT_EQ(tokens[i].toMap().value(QStringLiteral("value")).toString(), c.tokens[static_cast<size_t>(i)].value);
        }
    }
}

TEST(ArgumentTokenizerTest, SettingTheSameTextAgainChangesNothing)
{
    avtest::ensureQtApplication();
    LauncherArgumentTokenizer tokenizer;
    EXPECT_FALSE(tokenizer.isValid()) << "never tokenised";
    // The spy is connected before the first text is set, so its count covers both calls.
    QSignalSpy changed(&tokenizer, &LauncherArgumentTokenizer::argStringChanged);
    tokenizer.setArgString(QStringLiteral("--airport=KSFO"));
    tokenizer.setArgString(QStringLiteral("--airport=KSFO"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("--airport=KSFO"));
    EXPECT_TRUE(tokenizer.havePositionalArgs());
}

// Texts of options whose values hold blanks in double quotes: Qt splits them into the same
// "--name=value" words as the tokens give.
TEST(ArgumentTokenizerTest, QuotedValuesSplitAsQtSplitsACommandLine)
{
    avtest::ensureQtApplication();
    // The texts quote blanks only: the backslash escapes of the table above are not part of Qt's
    // splitting.
    const char* texts[] = {
        "--prop:/sim/name=\"a b\" --airport=CYVR",
        "--metar=\"XXXX 012345Z 24008KT 9999 FEW045 20/09 Q1021\"   --timeofday=noon",
        "--a=\"x y\"z --b=\"\" --c --d=e=f",
        "--callsign=AB-12\n--fg=\"  two  blanks  \"",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::vector<ArgumentToken> tokens;
        ASSERT_TRUE(LauncherArgumentTokenizer::tokenize(q(text), tokens));
        QStringList words;
        for (const ArgumentToken& token : tokens)
            words << QStringLiteral("--") + token.arg + (token.value.isEmpty() ? QString() : QStringLiteral("=") + token.value);
        QStringList qtWords = QProcess::splitCommand(q(text));
        // A token does not tell --b="" from --b, as the value is empty in both, and the words
        // built above then leave out the "=". Qt gives "--b=" for the first, so a trailing "=" is
        // cut before comparing.
        for (QString& word : qtWords)
            if (word.endsWith(QLatin1Char('=')))
                word.chop(1);
        EXPECT_EQ(words, qtWords);
    }
}

} // namespace
