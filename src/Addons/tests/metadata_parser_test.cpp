// The metadata file reader: the record of a full file, each refusal with its class and
// message, the translated texts and the rules for the licence file.

#include "src/Addons/metadata_parser.hpp"
#include "src/Addons/errors.hpp"
#include "src/Addons/tests/addon_test_support.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace aerovane::addons;
using addontest::metadataFile;
using addontest::writeFile;

namespace {

// The elements a file can't do without: the refusal cases below drop each in turn. Tests append to
// this text, so whatever is refused then comes from the appended part. It has no enclosing
// <addon>; header() adds one, and the other users pass it through metadataFile().
const std::string kMinimal = "<identifier>org.example.petrel-livery</identifier>\n"
                             "<name>Petrel livery</name>\n<version>1.0.0</version>";

// One file with nearly every element filled in. Blanks around the values, an unknown element, a
// stranger inside <authors> and an empty tag are put in on purpose, to show what is trimmed,
// skipped or kept.
TEST(AddonMetadata, FullFileGivesTheRecord)
{
    const KSPath dir = addontest::testFolder();
    // The licence file has to exist before the parse, since a path to a missing file is refused.
    writeFile(dir / "docs/LICENSE", "GPL\n");
    writeFile(dir / "addon-metadata.xml", metadataFile(R"(
    <identifier>  org.example.petrel-livery </identifier>
    <name> Petrel livery </name>
    <version> 01.2.3rc1 </version>
    <authors>
      <author><name> Ada </name><email> ada@example.org </email><url> https://a.example </url></author>
      <author><name>Bob</name></author>
      <other><name>ignored</name></other>
    </authors>
    <maintainers><maintainer><name>Max</name><url>https://m.example</url></maintainer></maintainers>
    <short-description> Red and white </short-description>
    <long-description>A livery
for the Petrel.</long-description>
    <license><designation>GPL-2.0-or-later</designation><file> docs/LICENSE </file><url>https://l.example</url></license>
    <tags><tag>livery</tag><tag></tag><tag> petrel </tag></tags>
    <min-AV-version>2020.1.0</min-AV-version>
    <urls><home-page>https://h.example</home-page><download>https://d.example</download>
      <support>https://s.example</support><code-repository>https://c.example</code-repository></urls>
    <unknown>ignored</unknown>)"));

    // The empty list means "no preferred language", which selects the untranslated texts. Leaving
    // the argument out is different: then the language source is asked.
    const AddonMetadata m = AddonMetadataParser::parseMetadataFile(dir, {});
    EXPECT_EQ(m.id, "org.example.petrel-livery");
    EXPECT_EQ(m.name, "Petrel livery");
    // The file says "01.2.3rc1" with blanks around it; the leading zero doesn't count, so it
    // equals 1.2.3rc1.
    EXPECT_EQ(m.version, AddonVersion("1.2.3rc1"));
    // Two, not three: the <other> child of <authors> is passed over.
    ASSERT_EQ(m.authors.size(), 2u);
    EXPECT_EQ(m.authors[0]->getName() + "|" + m.authors[0]->getEmail() + "|" + m.authors[0]->getUrl(),
              "Ada|ada@example.org|https://a.example");
    EXPECT_EQ(m.authors[1]->getName() + "|" + m.authors[1]->getEmail() + "|" + m.authors[1]->getUrl(), "Bob||");
    ASSERT_EQ(m.maintainers.size(), 1u);
    EXPECT_EQ(m.maintainers[0]->getTypeAsString(), "maintainer");
    EXPECT_EQ(m.maintainers[0]->getUrl(), "https://m.example");
    EXPECT_EQ(m.shortDescription, "Red and white");
    // A line break inside the text is kept.
    EXPECT_EQ(m.longDescription, "A livery\nfor the Petrel.");
    EXPECT_EQ(m.licenseDesignation, "GPL-2.0-or-later");
    // The record holds the path joined to the add-on folder, not the relative text from the file.
    EXPECT_EQ(m.licenseFile.utf8Str(), (dir / "docs/LICENSE").utf8Str());
    EXPECT_EQ(m.licenseUrl, "https://l.example");
    // An empty tag keeps its place: three elements in the file give three entries, the middle one
    // empty.
    EXPECT_EQ(m.tags, (std::vector<std::string>{"livery", "", "petrel"}));
    EXPECT_EQ(m.minAVVersionRequired, "2020.1.0");
    // The file sets no upper bound, and the record leaves it empty rather than filling in a
    // default.
    EXPECT_EQ(m.maxAVVersionRequired, "");
    EXPECT_EQ(m.homePage + m.downloadUrl + m.supportUrl + m.codeRepositoryUrl,
              "https://h.examplehttps://d.examplehttps://s.examplehttps://c.example");
}

TEST(AddonMetadata, OptionalPartsDefaultToEmpty)
{
    const KSPath dir = addontest::testFolder();
    // A licence path of blanks only counts as no licence, so it gives a null path and no search
    // for a file. An empty <authors/> likewise gives an empty list, and one url without the others
    // leaves those empty.
    writeFile(dir / "addon-metadata.xml",
              metadataFile("<identifier>myaddon</identifier><name>N</name><version>0.1.0</version>"
                           "<authors/><license><file>  </file></license><urls><support>s</support></urls>"));
    const AddonMetadata m = AddonMetadataParser::parseMetadataFile(dir, {});
    EXPECT_EQ(m.id, "myaddon");  // accepted, with a warning
    EXPECT_TRUE(m.authors.empty());
    EXPECT_TRUE(m.maintainers.empty());
    EXPECT_TRUE(m.licenseFile.isNull());
    EXPECT_EQ(m.supportUrl, "s");
    EXPECT_EQ(m.homePage + m.downloadUrl + m.codeRepositoryUrl, "");
    EXPECT_TRUE(m.tags.empty());
}

// An id without a '.' is accepted with a warning; a read ends with one debug line.
TEST(AddonMetadata, LogsTheReverseDnsWarningAndTheParsedFile)
{
    const KSPath dir = addontest::testFolder();
    writeFile(dir / "addon-metadata.xml",
              metadataFile("<identifier>myaddon</identifier><name>N</name><version>1.0.0</version>"));
    logstream& log = ksLogStream();
    // The levels belong to the log stream that ksLogStream() hands out, not to this test, so they
    // are kept here and put back after the parse.
    const uint32_t classes = log.getLogClasses();
    const int32_t priority = log.getLogPriority();
    // The last line expected is a debug message, so the levels have to be opened up before the
    // parse.
    log.setLogLevels(KS_ALL, KS_DEBUG);
    auto* sink = new keelson::BufferedLogCallback(KS_GENERAL, KS_DEBUG);
    log.addCallback(sink);
    AddonMetadataParser::parseMetadataFile(dir, {});
    log.setLogLevels(classes, priority);  // stops the log thread once it delivered everything
    std::vector<const char*> seen;  // owned by the sink
    sink->threadsafeCopy(seen);
    // Both expected messages name the file, and its path is used to pick them out of whatever else
    // was logged.
    const std::string file = (dir / "addon-metadata.xml").utf8Str();
    std::vector<std::string> ours;
    for (const char* m : seen)
        if (std::string(m).find(file) != std::string::npos)
            ours.push_back(m);
    // The order matters: the texts were copied into strings above because the pointers lead into
    // the sink, and the sink leaves the stream before it is deleted, so the stream is not left
    // with a dangling pointer.
    log.removeCallback(sink);
    delete sink;
    // The comparison covers the order and the number as well: the warning first, the closing line
    // second, and no other message that names this file.
    EXPECT_EQ(ours, (std::vector<std::string>{
                        "Add-on identifier 'myaddon' does not use reverse DNS style (e.g., org.example.my-addon) in "
                        "add-on metadata file '" + file + "'",
                        "Parsed add-on metadata file: '" + file + "'"}));
}

// One row of the refusal table. The file and the expected message are functions because both
// depend on the folder, which is made only when the row is run.
struct Refusal {
    const char* what;
    std::function<void(const KSPath& dir)> write;
    bool missingFile;  // no_metadata_file_found rather than error_loading_metadata_file
    std::function<std::string(const std::string& file, const KSPath& dir)> message;
};

// For faults inside <addon>: the frame around it comes from metadataFile(). The text is captured
// by value, since the returned function runs long after the argument is gone.
std::function<void(const KSPath&)> withAddon(const std::string& addon)
{
    return [addon](const KSPath& dir) { writeFile(dir / "addon-metadata.xml", metadataFile(addon)); };
}

// Writes the text as it is, for faults in the frame itself, such as broken XML or a missing
// <meta>.
std::function<void(const KSPath&)> withText(const std::string& text)
{
    return [text](const KSPath& dir) { writeFile(dir / "addon-metadata.xml", text); };
}

// Names a licence file but doesn't create it. A row that needs the file, folder or link has to
// make it itself.
std::function<void(const KSPath&)> withLicense(const std::string& file)
{
    return withAddon(kMinimal + "<license><file>" + file + "</file></license>");
}

// Pairs a faulty <meta> with a good <addon>, so that only the header can be the reason for the
// refusal.
std::string header(const std::string& meta)
{
    return "<PropertyList>" + meta + "<addon>" + kMinimal + "</addon></PropertyList>";
}

// Runs each row in a folder of its own and compares both the error class and the message. Rows are
// built to hold a single fault, or to show by the message which check comes first.
TEST(AddonMetadata, RefusalsNameTheFileAndTheFault)
{
    const std::string in = "' in add-on metadata file '";
    const std::vector<Refusal> cases = {
        {"missing file", [](const KSPath&) {}, true,
         [](const std::string& f, const KSPath&) { return "unable to find add-on metadata file '" + f + "'"; }},
        {"not XML", withText("<PropertyList><addon></PropertyList>"), false,
         [](const std::string& f, const KSPath&) { return "unable to load add-on metadata file '" + f + "': "; }},
        {"no meta", withText("<PropertyList><addon/></PropertyList>"), false,
         [](const std::string& f, const KSPath&) { return "no /meta node found in add-on metadata file '" + f + "'"; }},
        {"no file type", withText(header("<meta><format-version>1</format-version></meta>")), false,
         [](const std::string& f, const KSPath&) {
             return "no /meta/file-type node found in add-on metadata file '" + f + "'";
         }},
        {"file type with a leading blank",
         withText(header("<meta><file-type> Aerovane add-on metadata</file-type><format-version>1</format-version></meta>")),
         false,
         [](const std::string& f, const KSPath&) {
             // The file type is compared without trimming, unlike the values inside <addon>: one
             // leading blank is enough for a refusal, and the message quotes the value with that
             // blank.
             return "Invalid /meta/file-type value for add-on metadata file '" + f +
                    "': ' Aerovane add-on metadata' (expected 'Aerovane add-on metadata')";
         }},
        {"no format version", withText(header("<meta><file-type>Aerovane add-on metadata</file-type></meta>")), false,
         [](const std::string& f, const KSPath&) {
             return "no /meta/format-version node found in add-on metadata file '" + f + "'";
         }},
        {"format version 2",
         withText(header("<meta><file-type>Aerovane add-on metadata</file-type><format-version>2</format-version></meta>")),
         false,
         [](const std::string& f, const KSPath&) {
             // The message ends with the version that was found, here 2; the good files in this
             // table use 1.
             return "unknown format version in add-on metadata file '" + f + "': 2";
         }},
        {"no addon",
         withText("<PropertyList><meta><file-type>Aerovane add-on metadata</file-type><format-version>1</format-version>"
                  "</meta></PropertyList>"),
         false,
         [](const std::string& f, const KSPath&) { return "no /addon node found in add-on metadata file '" + f + "'"; }},
        {"underscore language", withAddon(kMinimal + "<localized><fr_FR><name>x</name></fr_FR></localized>"), false,
         [](const std::string& f, const KSPath&) {
             // The rule is for element names in the file only. The language passed to the parser
             // below is itself written "fr_FR.UTF-8", and that is accepted.
             return "underscores not allowed in names of children of <localized> (in add-on metadata file '" + f +
                    "'); hyphens should be used, as in 'fr-FR' or 'en-GB'";
         }},
        {"no identifier", withAddon("<name>N</name><version>1.0.0</version>"), false,
         [](const std::string& f, const KSPath&) {
             return "no /addon/identifier node found in add-on metadata file '" + f + "'";
         }},
        {"empty identifier", withAddon("<identifier>  </identifier><name>N</name><version>1.0.0</version>"), false,
         [](const std::string& f, const KSPath&) {
             // The element is there but holds only blanks, which has its own message, apart from
             // the one for a missing element.
             return "empty or whitespace-only value for the /addon/identifier node in add-on metadata file '" + f + "'";
         }},
        {"no name although translated",
         withAddon("<identifier>a.b</identifier><version>1.0.0</version><localized><fr><name>x</name></fr></localized>"),
         false,
         [](const std::string& f, const KSPath&) {
             // The parse below asks for French and the file has a French name, yet the plain name
             // is still required: a translation can replace it but not stand in for it.
             return "no /addon/name node found in add-on metadata file '" + f + "'";
         }},
        {"blank name", withAddon("<identifier>a.b</identifier><name> </name><version>1.0.0</version>"), false,
         [](const std::string& f, const KSPath&) {
             return "empty or whitespace-only value for the /addon/name node in add-on metadata file '" + f + "'";
         }},
        {"no version", withAddon("<identifier>a.b</identifier><name>N</name>"), false,
         [](const std::string& f, const KSPath&) {
             return "no /addon/version node found in add-on metadata file '" + f + "'";
         }},
        {"second author without a name",
         withAddon(kMinimal + "<authors><author><name>A</name></author><author><email>e</email></author></authors>"),
         false,
         [](const std::string& f, const KSPath&) {
             // The index counts from zero, so the second author is author[1]. The first one is
             // written without an index, as the maintainer row below shows.
             return "in add-on metadata file '" + f +
                    "': when the node /addon/authors/author[1] exists, it must have a non-empty 'name' child node";
         }},
        {"first maintainer with a blank name",
         withAddon(kMinimal + "<maintainers><maintainer><name> </name></maintainer></maintainers>"), false,
         [](const std::string& f, const KSPath&) {
             return "in add-on metadata file '" + f +
                    "': when the node /addon/maintainers/maintainer exists, it must have a non-empty 'name' child node";
         }},
        {"licence with a backslash", withLicense("doc\\LICENSE"), false,
         [](const std::string& f, const KSPath&) {
             // The C++ literal holds one backslash. The separator is refused whatever the
             // platform, so a file means the same everywhere.
             return "in add-on metadata file '" + f +
                    "': the value of /addon/license/file contains '\\'; please use '/' separators only";
         }},
        {"absolute licence", withLicense("/LICENSE"), false,
         [](const std::string& f, const KSPath&) {
             return "in add-on metadata file '" + f +
                    "': the value of /addon/license/file must be relative to the add-on folder, however it starts "
                    "with '/'";
         }},
        {"licence on a drive", withLicense("C:LICENSE"), false,
         [](const std::string& f, const KSPath&) {
             // There is no slash after the colon, so a check for a leading '/' would not notice
             // this one; the drive letter is looked for separately.
             return "in add-on metadata file '" + f +
                    "': the value of /addon/license/file must be relative to the add-on folder, however it starts "
                    "with a Windows drive letter (C:)";
         }},
        {"missing licence", withLicense("LICENSE"), false,
         [](const std::string& f, const KSPath& dir) {
             // Nothing wrote the file LICENSE in this row, so the path is well formed and only the
             // check on disk can refuse it. The message shows the joined path, not the text from
             // the file.
             return "in add-on metadata file '" + f + "': the value of /addon/license/file (pointing to '" +
                    (dir / "LICENSE").utf8Str() + "') doesn't correspond to an existing file";
         }},
        {"licence naming a folder",
         [](const KSPath& dir) {
             withLicense("docs")(dir);
             // The path exists here, but as a folder. Existence alone is not enough: it has to be
             // a file.
             keelson::Dir(dir / "docs").create();
         },
         false,
         [](const std::string& f, const KSPath& dir) {
             return "in add-on metadata file '" + f + "': the value of /addon/license/file (pointing to '" +
                    (dir / "docs").utf8Str() + "') doesn't correspond to an existing file";
         }},
        {"licence climbing out",
         [](const KSPath& dir) {
             withLicense("../outside")(dir);
             // The target is really there, next to the add-on folder. The refusal therefore can't
             // be due to a missing file, only to the '..'.
             writeFile(dir.dirPath() / "outside", "secret");
         },
         false,
         [](const std::string& f, const KSPath&) {
             return "in add-on metadata file '" + f +
                    "': the value of /addon/license/file must stay inside the add-on folder, however it contains a "
                    "'..' component";
         }},
        {"licence climbing out in the middle", withLicense("docs/../../../.ssh/id_rsa"), false,
         [](const std::string& f, const KSPath&) {
             // The '..' is looked for in each position, not just at the start. None of these
             // folders exist, yet the message is about '..' and not about a missing file, so the
             // check on the text comes before the one on disk.
             return "in add-on metadata file '" + f +
                    "': the value of /addon/license/file must stay inside the add-on folder, however it contains a "
                    "'..' component";
         }},
        {"licence linked outside",
         [](const KSPath& dir) {
             withLicense("LICENSE")(dir);
             writeFile(dir.dirPath() / "outside-target", "secret");
             // The text "LICENSE" is harmless by itself and the link leads to an existing file, so
             // the fault shows only once the link is followed. The message names the link, not its
             // target.
             std::filesystem::create_symlink((dir.dirPath() / "outside-target").utf8Str(), (dir / "LICENSE").utf8Str());
         },
         false,
         [](const std::string& f, const KSPath& dir) {
             return "in add-on metadata file '" + f + "': the value of /addon/license/file (pointing to '" +
                    (dir / "LICENSE").utf8Str() + "') leads outside the add-on folder";
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Refusal& c = cases[i];
        SCOPED_TRACE(c.what);
        // The index goes into the folder name, so no row finds files left by another; the "missing
        // file" row depends on that.
        const KSPath dir = addontest::testFolder("-" + std::to_string(i));
        c.write(dir);
        const std::string file = (dir / "addon-metadata.xml").utf8Str();
        // Built after the row has written its files, from the real path of this row's folder.
        const std::string expected = c.message(file, dir);
        try {
            // French is asked for so that the rows with <localized> have a translation that could
            // apply.
            AddonMetadataParser::parseMetadataFile(dir, {"fr_FR.UTF-8"});
            ADD_FAILURE() << "accepted";
        } catch (const errors::no_metadata_file_found& e) {
            // Tells the two error classes apart: only the row without a file may end here.
            EXPECT_TRUE(c.missingFile);
            EXPECT_EQ(e.getMessage(), expected);
        } catch (const errors::error_loading_metadata_file& e) {
            EXPECT_FALSE(c.missingFile);
            // What follows the colon for broken XML is the reader's own text, so only the
            // beginning is compared. Searching backwards from position 0 can match at position 0
            // and nowhere else.
            if (std::string(c.what) == "not XML")
                EXPECT_EQ(std::string(e.getMessage()).rfind(expected, 0), 0u) << e.getMessage();
            else
                EXPECT_EQ(e.getMessage(), expected);
            EXPECT_STREQ(e.getOrigin(), "");
        }
    }
}

// Links are followed where they lead: inside the folder is fine, a linked folder that
// leads out is refused like a linked file.
TEST(AddonMetadata, LicenceLinksAreJudgedByWhereTheyLead)
{
    const KSPath dir = addontest::testFolder();
    writeFile(dir / "real/COPYING", "GPL\n");
    // The link target is relative, so it is resolved from the folder that holds the link and leads
    // to dir/real, inside the add-on.
    std::filesystem::create_symlink("real", (dir / "docs").utf8Str());
    writeFile(dir / "addon-metadata.xml", metadataFile(kMinimal + "<license><file>./docs/COPYING</file></license>"));
    // The path is judged by where it leads but returned as written: "./docs/COPYING" stays in it,
    // not "real/COPYING".
    EXPECT_EQ(AddonMetadataParser::parseMetadataFile(dir, {}).licenseFile.utf8Str(), (dir / "./docs/COPYING").utf8Str());

    const KSPath outside = addontest::testFolder("-outside");
    writeFile(outside / "COPYING", "secret\n");
    // Removes the link, not the folder behind it. It has to go first, because create_symlink fails
    // when the name is taken. The metadata file stays unchanged, so the only difference from the
    // accepted parse above is where the link leads.
    std::filesystem::remove((dir / "docs").utf8Str());
    std::filesystem::create_symlink(outside.utf8Str(), (dir / "docs").utf8Str());
    try {
        AddonMetadataParser::parseMetadataFile(dir, {});
        ADD_FAILURE() << "accepted";
    } catch (const errors::error_loading_metadata_file& e) {
        EXPECT_EQ(e.getMessage(), "in add-on metadata file '" + (dir / "addon-metadata.xml").utf8Str() +
                                      "': the value of /addon/license/file (pointing to '" +
                                      (dir / "./docs/COPYING").utf8Str() + "') leads outside the add-on folder");
    }
}

// Faults in the version text arrive as the exceptions for bad format and bad range, not as
// error_loading_metadata_file, so a caller that catches only the add-on errors would miss them.
TEST(AddonMetadata, BadVersionTextsPassTheVersionErrors)
{
    const KSPath dir = addontest::testFolder();
    writeFile(dir / "addon-metadata.xml",
              metadataFile("<identifier>a.b</identifier><name>N</name><version>1.2.3-rc1</version>"));
    // The suffix has to follow the number directly: "1.2.3rc1" is a version, "1.2.3-rc1" is not.
    EXPECT_THROW(AddonMetadataParser::parseMetadataFile(dir, {}), ks_format_exception);
    writeFile(dir / "addon-metadata.xml",
              metadataFile("<identifier>a.b</identifier><name>N</name><version>2147483648.0.0</version>"));
    // 2147483648 is one more than the largest signed 32-bit value, 2147483647. The form is right,
    // so this is a range error and not a format error.
    EXPECT_THROW(AddonMetadataParser::parseMetadataFile(dir, {}), ks_range_exception);
}

TEST(AddonMetadata, TranslationsFollowThePreferredLanguages)
{
    const KSPath dir = addontest::testFolder();
    // The languages differ in what they offer: fr-FR has a name only, fr has both texts, de has a
    // blank description and no name, and pt has nothing at all.
    writeFile(dir / "addon-metadata.xml",
              metadataFile(kMinimal + "<short-description>Plain</short-description>"
                                      "<localized>"
                                      "<fr-FR><name>Livrée (France)</name></fr-FR>"
                                      "<fr><name>Livrée</name><short-description>Simple</short-description></fr>"
                                      "<de><short-description>  </short-description></de>"
                                      "<pt/>"
                                      "</localized>"));
    struct Case {
        std::vector<std::string> languages;
        const char* name;
        const char* shortDescription;
    };
    // "fr_FR.UTF-8" loses its encoding and matches fr-FR. That element has no description, and the
    // plain "Plain" is used, not "Simple" from fr: one element is chosen, and its gaps are not
    // filled from the wider language. "fr_CA" has no element of its own and falls back to fr. With
    // {"it", "fr"} nothing matches Italian, so the next language is tried.
    const Case cases[] = {
        {{"fr-FR"}, "Livrée (France)", "Plain"},
        {{"fr_FR.UTF-8"}, "Livrée (France)", "Plain"},
        {{"fr_CA"}, "Livrée", "Simple"},
        {{"fr"}, "Livrée", "Simple"},
        {{"de_DE"}, "Petrel livery", ""},  // a blank translation wins over the plain text
        {{"pt-BR"}, "Petrel livery", "Plain"},
        {{"it", "fr"}, "Livrée", "Simple"},
        {{"C", "en_GB"}, "Petrel livery", "Plain"},
        {{}, "Petrel livery", "Plain"},
        {{"", ".", "-x", "a[0]/b", "\xff"}, "Petrel livery", "Plain"},  // no language names
    };
    for (const Case& c : cases) {
        // The first language labels a failure; the row with no languages has none to read, hence
        // the test for empty.
        SCOPED_TRACE(c.languages.empty() ? "none" : c.languages[0]);
        const AddonMetadata m = AddonMetadataParser::parseMetadataFile(dir, c.languages);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.shortDescription, c.shortDescription);
    }

    writeFile(dir / "addon-metadata.xml",
              metadataFile(kMinimal + "<localized><fr><name> </name></fr></localized>"));
    // A blank translation replaces the plain text here as well, but a name may not be blank, so
    // the whole file is refused. For a description, as in the German row above, the same blank is
    // accepted.
    EXPECT_THROW(AddonMetadataParser::parseMetadataFile(dir, {"fr"}), errors::error_loading_metadata_file);
}

TEST(AddonMetadata, LanguageSourceIsAskedWhenNoLanguagesAreGiven)
{
    const KSPath dir = addontest::testFolder();
    writeFile(dir / "addon-metadata.xml", metadataFile(kMinimal + "<localized><fr><name>Livrée</name></fr></localized>"));
    // "fr_BE" has no element of its own, so the result also shows that languages from the source
    // go through the same fallback to fr as those passed in.
    AddonMetadataParser::setLanguageSource([] { return std::vector<std::string>{"fr_BE"}; });
    EXPECT_EQ(AddonMetadataParser::parseMetadataFile(dir).name, "Livrée");
    // The source is set on the class, not on an object, so it would otherwise stay in place for
    // the tests that follow.
    AddonMetadataParser::setLanguageSource(nullptr);
}

// Hostile bytes end as a refusal of the file, never a crash.
TEST(AddonMetadata, HostileFilesAreRefused)
{
    // The explicit length 4 keeps the leading zero byte, which would otherwise end the string at
    // once and repeat the empty case. The format version has twenty digits, more than a 64-bit
    // integer can hold. The last text is well formed but has an author without a name.
    const std::vector<std::string> texts = {
        "",
        std::string("\0\xff\xfe<", 4),
        "<PropertyList><meta><file-type>Aerovane add-on metadata</file-type><format-version>99999999999999999999"
        "</format-version></meta></PropertyList>",
        metadataFile("<identifier>a.b</identifier><name>N</name><version>1.0.0</version><authors><author/></authors>"),
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        const KSPath dir = addontest::testFolder("-" + std::to_string(i));
        writeFile(dir / "addon-metadata.xml", texts[i]);
        try {
            AddonMetadataParser::parseMetadataFile(dir, {});
        } catch (const ks_exception&) {
            // Each error derived from ks_exception counts as a refusal; the class is not compared
            // here. An exception of another family would leave the loop and fail the test, and a
            // parse that returns reaches the ADD_FAILURE below.
            continue;
        }
        ADD_FAILURE() << "accepted case " << i;
    }
}

} // namespace
