// The locale: choosing the language, XLIFF and property-list translations, lookups with
// their fall-backs, menu text conversion and screened translated formats.

#include "src/Main/locale.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/xliff_parser.hpp"
#include "test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/languages.hpp"

#include <optional>

namespace {

using avtest::LogCapture;
using avtest::writeFile;

// Checks how a language is chosen, where strings are then looked up and which translations are
// refused. The fixture writes a default and a French property list and a German XLIFF file, and
// describes them in the tree as locale[0], locale[2] and locale[1]. Most tests choose a language
// and ask for strings; others feed the XLIFF reader directly or convert plain text. The four
// variables named here influence the choice, so tests that choose a language pin them first.
const char* const kLanguageVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

/// Sets the language variables for one test and puts the old values back afterwards.
class LanguageEnvironment
{
public:
    // The arguments are paired with kLanguageVariables by index, so both must keep the same order.
    // Null means that the variable is unset, not that it is empty.
    LanguageEnvironment(const char* language, const char* all, const char* messages, const char* lang)
    {
        const char* values[] = {language, all, messages, lang};
        for (int i = 0; i < 4; ++i) {
            // The old value has to be read before the next lines overwrite it.
            saved[i] = keelson::platform::getEnv(kLanguageVariables[i]);
            if (values[i])
                keelson::platform::setEnv(kLanguageVariables[i], values[i]);
            else
                keelson::platform::unsetEnv(kLanguageVariables[i]);
        }
    }
    ~LanguageEnvironment()
    {
        for (int i = 0; i < 4; ++i) {
            if (saved[i])
                keelson::platform::setEnv(kLanguageVariables[i], *saved[i]);
            else
                keelson::platform::unsetEnv(kLanguageVariables[i]);
        }
    }

private:
    // An empty entry means that the variable was not set, so the destructor removes it again.
    std::optional<std::string> saved[4];
};

// Each unit stands for one case. The first two are approved, once with "yes" and once with "true".
// The next ones lack the approval, refuse it or have an empty target. Then come an id with another
// resource than its group, one without a resource and one without an index. One unit stands
// between the groups, and the last one holds a format that must never be used.
const char* const kGermanXliff = R"(<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file source-language="en" target-language="de" datatype="plaintext" original="sys">
    <body>
      <group resname="sys">
        <trans-unit id="sys/splash-title:0" approved="yes">
          <source>Loading</source><target>Laden</target>
        </trans-unit>
        <trans-unit id="sys/greeting:1" approved="true">
          <source>Hello</source><target>Hallo <g id="b">grosse</g> Welt</target>
        </trans-unit>
        <trans-unit id="sys/draft:0"><source>Draft</source><target>Entwurf</target></trans-unit>
        <trans-unit id="sys/refused:0" approved="no"><source>No</source><target>Nein</target></trans-unit>
        <trans-unit id="sys/empty:0" approved="yes"><source>Empty</source><target></target></trans-unit>
        <trans-unit id="atc/foo:2" approved="yes"><source>x</source><target>y</target></trans-unit>
        <trans-unit id="noresource:0" approved="yes"><source>x</source><target>y</target></trans-unit>
        <trans-unit id="sys/noindex" approved="yes"><source>x</source><target>y</target></trans-unit>
      </group>
      <trans-unit id="sys/after-group:0" approved="yes"><source>After</source><target>Danach</target></trans-unit>
      <group resname="sys">
        <trans-unit id="sys/format:0" approved="yes"><source>%d of %s</source><target>%d von %s</target></trans-unit>
        <trans-unit id="sys/evil:0" approved="yes"><source>x</source><target>%s%n%s</target></trans-unit>
      </group>
    </body>
  </file>
</xliff>
)";

class LocaleTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // The file names in the entries below are relative to the data root, so it has to be set
        // before a language is chosen.
        globals->setDataRoot(data);
        writeFile(data / "Translations/de/vanesim.xlf", kGermanXliff);
        // The second tip carries n="1", which gives the name two values, at index 0 and 1.
        writeFile(data / "Translations/default/sys.xml",
                  "<PropertyList><splash-title>Loading</splash-title><only-default>Default text</only-default>"
                  "<tip>one</tip><tip n=\"1\">two</tip></PropertyList>");
        writeFile(data / "Translations/fr/sys.xml", "<PropertyList><splash-title>Chargement</splash-title></PropertyList>");
        avSetString("/sim/intl/locale[0]/lang", "en");
        avSetString("/sim/intl/locale[0]/strings/sys", "Translations/default/sys.xml");
        avSetString("/sim/intl/locale[0]/font", "Helvetica");
        // The German entry names neither a strings file nor a font, so whatever its XLIFF file
        // lacks has to come from locale[0].
        avSetString("/sim/intl/locale[1]/lang[0]", "de");
        avSetString("/sim/intl/locale[1]/xliff", "Translations/de/vanesim.xlf");
        avSetString("/sim/intl/locale[2]/lang[0]", "fr");
        avSetString("/sim/intl/locale[2]/lang[1]", "fr_FR");
        avSetString("/sim/intl/locale[2]/strings/sys", "Translations/fr/sys.xml");
        avSetString("/sim/intl/locale[2]/font", "Times");
    }
    AVLocale* locale() { return globals->getLocale(); }
};

TEST_F(LocaleTest, SwissGermanFallsBackToGermanXliff)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, nullptr);
    // No entry lists de_CH, so the region is dropped and "de" matches. The current language stays
    // the one asked for, with an underscore in place of the hyphen.
    EXPECT_TRUE(locale()->chooseLanguage("de-CH"));
    EXPECT_EQ(locale()->getCurrentLanguage(), "de_CH");
    EXPECT_EQ(locale()->getLocalizedString("splash-title", "sys"), "Laden");
    // XLIFF strings are filed below the entry's strings node, by resource and then by name.
    EXPECT_EQ(avGetString("/sim/intl/locale[1]/strings/sys/splash-title"), "Laden");
    // Inline markup: the text since the last element start, plus what follows it.
    EXPECT_EQ(locale()->getLocalizedStringAt("greeting", "sys", 1), "grosse Welt");
    // The lookup goes from the German entry to the default one, and only then to the text given by
    // the caller.
    EXPECT_EQ(locale()->getLocalizedString("only-default", "sys"), "Default text");
    EXPECT_EQ(locale()->getLocalizedString("nowhere", "sys", "given"), "given");
    EXPECT_EQ(locale()->countLocalizedStrings("tip", "sys"), 2);
    // The font of the default entry comes before the one passed in.
    EXPECT_EQ(locale()->fontForLanguage("Sans"), "Helvetica");
}

TEST_F(LocaleTest, XliffKeepsOnlyApprovedWellFormedUnits)
{
    KSPropertyNode_ptr strings = new KSPropertyNode();
    aerovane::XLIFFParser reader(strings.get());
    LogCapture log(KS_WARN);
    // The reader gets the length without the terminating zero, which is not part of the document.
    readXML(kGermanXliff, static_cast<int>(std::string(kGermanXliff).size()), reader);
    const auto messages = log.take();
    KSPropertyNode* sys = strings->getChild("sys");
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->getChild("draft"), nullptr);
    EXPECT_EQ(sys->getChild("refused"), nullptr);
    // The unit is approved, but an empty target is not stored, so the lookup can still fall back
    // to the default text.
    EXPECT_EQ(sys->getChild("empty"), nullptr);
    // The id says "atc" while the enclosing group says "sys", so the unit is dropped instead of
    // being filed under either.
    EXPECT_EQ(strings->getChild("atc"), nullptr);
    EXPECT_STREQ(sys->getStringValue("after-group"), "Danach");  // filed under the earlier group
    EXPECT_STREQ(sys->getStringValue("format"), "%d von %s");   // the second group feeds the same node
    EXPECT_TRUE(LogCapture::contains(messages, "XLIFF trans-unit with inconsistent resource"));
    EXPECT_TRUE(LogCapture::contains(messages, "XLIFF trans-unit id without resource: 'noresource:0'"));
    EXPECT_TRUE(LogCapture::contains(messages, "sys/noindex"));
}

TEST_F(LocaleTest, XliffUnitOutsideAnyGroupIsWarnedAbout)
{
    KSPropertyNode_ptr strings = new KSPropertyNode();
    aerovane::XLIFFParser reader(strings.get());
    // Two units give three warnings: the first has no group around it, and the second sits in a
    // group without resname and has no id itself.
    const std::string doc = "<xliff><trans-unit id=\"a/b:0\" approved=\"yes\"><target>t</target></trans-unit>"
                            "<group><trans-unit approved=\"maybe\"><target>t</target></trans-unit></group></xliff>";
    LogCapture log(KS_WARN);
    readXML(doc.c_str(), static_cast<int>(doc.size()), reader);
    const auto messages = log.take();
    EXPECT_EQ(strings->nChildren(), 0);
    EXPECT_TRUE(LogCapture::contains(messages, "XLIFF trans-unit without enclosing resource group"));
    EXPECT_TRUE(LogCapture::contains(messages, "XLIFF group with missing resname"));
    EXPECT_TRUE(LogCapture::contains(messages, "XLIFF trans-unit with missing ID"));
}

TEST_F(LocaleTest, XliffGroupWithUnusableResnameIsSkipped)
{
    // Found by the xliff fuzz target: such a resname used to end the program.
    struct Case {
        std::string doc;
    } cases[] = {
        {"<xliff><group resname=\"a b\"><trans-unit id=\"a b/x:0\" approved=\"yes\"><target>t</target>"
         "</trans-unit></group></xliff>"},
        {ks_ifstream(KSPath(KS_TEST_DIR) / "fuzz_cases/xliff_resname_backtick.xlf", std::ios::in | std::ios::binary).readAll()},
    };
    // In the first document the resname contains a space, which a property name cannot have. The
    // whole group is skipped, along with its approved unit.
    for (const Case& c : cases) {
        KSPropertyNode_ptr strings = new KSPropertyNode();
        aerovane::XLIFFParser reader(strings.get());
        LogCapture log(KS_WARN);
        try {
            readXML(c.doc.c_str(), static_cast<int>(c.doc.size()), reader);
        } catch (const ks_io_exception&) {
            // The fuzzer's document is malformed further on; that is reported as such.
        }
        const auto messages = log.take();
        EXPECT_EQ(strings->nChildren(), 0);
        EXPECT_TRUE(LogCapture::contains(messages, "XLIFF group with unusable resname"));
    }
}

TEST_F(LocaleTest, SystemLanguagesComeFromTheEnvironmentInOrder)
{
    LanguageEnvironment env("fr_FR:de", "de_DE.UTF-8", "C", "en_US.UTF-8@euro");
    // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. LANGUAGE is a list split at colons and
    // gives two entries. "@euro" is cut off, while ".UTF-8" stays.
    const std::vector<std::string> expected = {"fr_FR", "de", "de_DE.UTF-8", "C", "en_US.UTF-8"};
    EXPECT_EQ(keelson::platform::preferredLanguages(), expected);
    EXPECT_TRUE(locale()->chooseLanguage());
    EXPECT_EQ(locale()->getCurrentLanguage(), "fr_FR");
    EXPECT_EQ(locale()->getLocalizedString("splash-title", "sys"), "Chargement");
    EXPECT_EQ(locale()->fontForLanguage("Sans"), "Times");
}

TEST_F(LocaleTest, SystemGermanWithRegionFindsGerman)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, "de-DE");
    EXPECT_TRUE(locale()->chooseLanguage());
    // A name from the environment keeps its hyphen, unlike "de-CH" passed as an argument above.
    EXPECT_EQ(locale()->getCurrentLanguage(), "de-DE");
    EXPECT_EQ(locale()->getLocalizedString("splash-title", "sys"), "Laden");
}

TEST_F(LocaleTest, NoLanguageAtAllMeansTheDefaultEntry)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, nullptr);
    // Having no language is not a failure: the result is true and the default entry is used.
    EXPECT_TRUE(locale()->chooseLanguage());
    EXPECT_EQ(locale()->getCurrentLanguage(), "");
    EXPECT_EQ(locale()->getLocalizedString("splash-title", "sys"), "Loading");

    // This object works on top of `env` and is destroyed before it, so LANG is first unset again
    // and then gets back the value it had before the test.
    LanguageEnvironment posix(nullptr, nullptr, nullptr, "POSIX");
    EXPECT_TRUE(locale()->chooseLanguage());
    EXPECT_EQ(locale()->getCurrentLanguage(), "");
}

TEST_F(LocaleTest, UnknownLanguageUsesTheDefaultEntryAndSaysSo)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, nullptr);
    LogCapture log(KS_WARN);
    // The encoding is cut from the name. The unknown language is still remembered as the current
    // one, although the strings come from the default entry.
    EXPECT_FALSE(locale()->chooseLanguage("xx_YY.UTF-8"));
    EXPECT_TRUE(LogCapture::contains(log.take(), "System locale not found"));
    EXPECT_EQ(locale()->getCurrentLanguage(), "xx_YY");
    EXPECT_EQ(locale()->getLocalizedString("splash-title", "sys"), "Loading");
}

TEST_F(LocaleTest, ClearForgetsTheChoiceAndItsStrings)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, nullptr);
    locale()->chooseLanguage("fr");
    EXPECT_TRUE(avHasNode("/sim/intl/locale[2]/strings/sys/splash-title"));
    // Only the strings of the chosen entry go; the default entry keeps its own.
    locale()->clear();
    EXPECT_FALSE(avHasNode("/sim/intl/locale[2]/strings"));
    EXPECT_TRUE(avHasNode("/sim/intl/locale[0]/strings/sys"));
    EXPECT_EQ(locale()->getCurrentLanguage(), "");
    EXPECT_FALSE(locale()->isInitialized());
}

TEST_F(LocaleTest, LegacyResourceMissingInTheCurrentEntry)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, nullptr);
    avSetString("/sim/intl/locale[0]/strings/menu", "Translations/default/sys.xml");
    locale()->chooseLanguage("fr");
    // Only the default entry names a "menu" file. The current entry is French and has none, so
    // nothing is loaded.
    EXPECT_FALSE(locale()->loadStringResource("menu"));
    avSetString("/sim/intl/locale[2]/strings/menu", "Translations/missing.xml");
    LogCapture log(KS_ALERT);
    // Now the entry names a file, but it does not exist, so the failure is logged as well.
    EXPECT_FALSE(locale()->loadStringResource("menu"));
    EXPECT_TRUE(LogCapture::contains(log.take(), "Unable to read the localized strings from"));
}

TEST_F(LocaleTest, TranslatedFormatsAreScreenedAgainstTheArguments)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, nullptr);
    locale()->chooseLanguage("de");
    // "%d von %s" takes an integer and then a string, just as passed here; the next line swaps the
    // two and gets an empty result.
    EXPECT_EQ(locale()->formatLocalized("format", "sys", 3, "vier"), "3 von vier");
    EXPECT_EQ(locale()->formatLocalized("format", "sys", std::string("x"), 3), "");  // types do not fit
    EXPECT_EQ(locale()->formatLocalized("evil", "sys", "a", "b"), "");               // "%n" writes
    // A string that is not found gives an empty result too.
    EXPECT_EQ(locale()->formatLocalized("missing", "sys", 1), "");
}

TEST_F(LocaleTest, PickLanguageChild)
{
    LanguageEnvironment env(nullptr, nullptr, nullptr, nullptr);
    locale()->chooseLanguage("de_CH.UTF-8");
    KSPropertyNode_ptr texts = new KSPropertyNode();
    texts->setStringValue("en", "English");
    texts->setStringValue("de", "Deutsch");
    // There is no child for de_CH yet, so the plain language "de" is taken.
    EXPECT_STREQ(locale()->pickLanguageChild(texts.get())->getStringValue(), "Deutsch");
    // The child is written with a hyphen and still matches de_CH. The longer name then wins over
    // "de".
    texts->setStringValue("de-CH", "Schwiizerdütsch");
    EXPECT_STREQ(locale()->pickLanguageChild(texts.get())->getStringValue(), "Schwiizerdütsch");
    EXPECT_EQ(locale()->pickLanguageChild(nullptr), nullptr);
}

TEST(LocaleMenuText, Latin1Conversion)
{
    // The bytes C3 A4 are U+00E4, which Latin-1 has as the single byte E4. C5 82 is U+0142, which
    // it lacks, so a plain "l" takes its place, and C5 95 becomes an asterisk. A lead byte at the
    // very end, with nothing after it, is left as it is.
    struct {
        std::string in, out;
    } cases[] = {
        {"\xC3\xA4", "\xE4"},
        {"\xC5\x82", "l"},
        {"\xC5\x95", "*"},
        {"\xC3\x85ngstr\xC3\xB6m", "\xC5ngstr\xF6m"},  // a converted byte is never read again
        {"plain", "plain"},
        {"end\xC3", "end\xC3"},
    };
    for (auto& c : cases) {
        // The conversion works in place, so it gets a copy of the table's text.
        std::string text = c.in;
        AVLocale::toLatin1MenuText(text);
        EXPECT_EQ(text, c.out);
    }
}

} // namespace
