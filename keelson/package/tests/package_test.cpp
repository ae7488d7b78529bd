// The package record: variants, names, thumbnails, localised texts and search filters.

#include "keelson/package/tests/package_test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

namespace {

namespace pkg = keelson::pkg;

// One fully described package and one bare package share a catalogue, so a test can check a value
// beside its absence. The fixture is built anew for each test, so a locale set in one does not
// carry into the next.
class PackageRecord : public kstest::PackageFolder
{
protected:
    void SetUp() override
    {
        // The catalogue must be on disk before openRoot(), because nothing later in the set-up
        // asks the root to read its folder again.
        writeCatalog("cat", R"(<id>cat</id><version>1.*</version>
<package>
  <id>petrel</id><name>Petrel</name><dir>Petrel</dir><revision>2</revision>
  <description>A small jet trainer</description>
  <localized><de><description>Ein kleiner Trainer</description></de></localized>
  <tag>Trainer</tag><tag>JET</tag><tag>trainer</tag>
  <rating><realism type="int">4</realism></rating>
  <thumbnail>http://x/petrel.png</thumbnail><thumbnail-path>petrel.png</thumbnail-path>
  <variant><id>jet</id><name>Petrel Jet</name><thumbnail>http://x/jet.png</thumbnail>
    <description>with a turbofan</description></variant>
  <variant><id>prop</id><variant-of>_package_</variant-of>
    <preview><type>panel</type><path>p.png</path><url>http://x/p.png</url></preview>
    <preview><type>cockpit</type></preview></variant>
</package>
<package><id>plain</id><name>Plain</name><dir>Plain</dir></package>
)");
        root = openRoot();
        petrel = root->getPackageById("cat.petrel");
        plain = root->getPackageById("cat.plain");
        // A fatal failure in SetUp() keeps the test body from running, so the tests can
        // dereference both references without checking them.
        ASSERT_TRUE(petrel && plain);
    }

    // Gives the message of a ks_exception. The fallback text equals none of the expected messages,
    // so a call that wrongly succeeds fails the comparison. An exception of another type passes
    // through and fails the test by itself.
    template <typename F>
    static std::string thrown(F&& f)
    {
        try {
            f();
        } catch (const ks_exception& e) {
            return e.getMessage();
        }
        return "nothing thrown";
    }

    // Parses one filter term inside the root element the property reader expects and hands back
    // that term's node. The text must hold at least one element, and only the first is used. The
    // returned pointer shares ownership, so the term outlives the local parent.
    static KSPropertyNode_ptr filter(const std::string& xml)
    {
        const std::string text = "<PropertyList>" + xml + "</PropertyList>";
        KSPropertyNode_ptr node(new KSPropertyNode);
        readProperties(text.data(), static_cast<int>(text.size()), node.get());
        return KSPropertyNode_ptr(node->getChild(0));
    }

    // Members are destroyed in reverse order: the package references go first, then this one, and
    // the base class's scratch folder last.
    pkg::RootRef root;
    pkg::PackageRef petrel, plain;
};

TEST_F(PackageRecord, Variants)
{
    // Index 0 is the package itself; its variants follow in file order, so "jet" is 1 and "prop"
    // is 2.
    EXPECT_EQ(petrel->variants(), (std::vector<std::string>{"petrel", "jet", "prop"}));
    EXPECT_EQ(petrel->indexOfVariant("cat.prop"), 2u);
    EXPECT_EQ(petrel->indexOfVariant("prop"), 2u);
    EXPECT_EQ(petrel->indexOfVariant("petrel"), 0u);
    EXPECT_EQ(petrel->qualifiedVariantId(1), "cat.jet");
    // A prefix naming another catalogue is refused even though "prop" exists here. Comparing
    // rfind(text, 0) with 0 tests only how the message starts, leaving its ending free.
    EXPECT_EQ(thrown([&] { petrel->indexOfVariant("other.prop"); }).rfind("Bad fully-qualified ID:", 0), 0u);
    EXPECT_EQ(thrown([&] { petrel->indexOfVariant("glider"); }).rfind("Unknow variant ", 0), 0u);
    // The valid indices are 0 to 2, so 3 is the first one out of range. The call is made twice
    // because thrown() compares the text but does not tell which exception class was raised.
    EXPECT_THROW(petrel->qualifiedVariantId(3), ks_range_exception);
    EXPECT_EQ(thrown([&] { petrel->qualifiedVariantId(3); }), "invalid variant index 3");
    EXPECT_EQ(thrown([&] { petrel->propsForVariant(3); }), "Unknown variant in package petrel");

    // A variant overrides only what it defines.
    EXPECT_EQ(petrel->nameForVariant(1u), "Petrel Jet");
    // "prop" has no name of its own. Asked by index it takes the package's name, but asked by id,
    // as on the next line, it answers with an empty string.
    EXPECT_EQ(petrel->nameForVariant(2u), "Petrel");
    EXPECT_EQ(petrel->nameForVariant(std::string("prop")), "");
    // "jet" states no parent and belongs to the package. "prop" names _package_ as its parent,
    // which gives an empty parent id and makes it a primary variant beside the package.
    EXPECT_EQ(petrel->parentIdForVariant(1), "petrel");
    EXPECT_EQ(petrel->parentIdForVariant(2), "");
    EXPECT_EQ(petrel->primaryVariants(), (std::vector<std::string>{"petrel", "prop"}));
    // "thumbnail" without "thumbnail-path": both come from the package, never a mix.
    EXPECT_EQ(petrel->thumbnailForVariant(1).url, "http://x/petrel.png");
    EXPECT_EQ(petrel->thumbnailForVariant(1).path, "petrel.png");
    EXPECT_EQ(petrel->thumbnails(), (std::vector<std::string>{"http://x/petrel.png"}));

    const pkg::Package::PreviewVec previews = petrel->previewsForVariant(2);
    // Fatal on purpose, since the lines below index both elements.
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0].type, pkg::Package::Preview::PANEL);
    EXPECT_EQ(previews[0].url, "http://x/p.png");
    // A type that is not recognised keeps its entry as UNKNOWN, so positions still follow the
    // file.
    EXPECT_EQ(previews[1].type, pkg::Package::Preview::UNKNOWN);
    EXPECT_TRUE(petrel->previewsForVariant(0).empty());
}

TEST_F(PackageRecord, IdentityAndPlace)
{
    EXPECT_EQ(petrel->qualifiedId(), "cat.petrel");
    EXPECT_EQ(petrel->revision(), 2u);
    // A package without a revision element counts as revision 0.
    EXPECT_EQ(plain->revision(), 0u);
    EXPECT_EQ(petrel->pathOnDisk(), rootPath() / "cat" / "Aircraft" / "Petrel");
    // SetUp() wrote only the catalogue file, so the package folder does not exist.
    EXPECT_FALSE(petrel->isInstalled());
    // Lower-cased and each once, whatever the file's order and case.
    EXPECT_EQ(petrel->tags(), (std::set<std::string>{"jet", "trainer"}));
    EXPECT_TRUE(petrel->hasTag("jet"));
    EXPECT_TRUE(petrel->hasTag("trainer"));
    // The stored tags are lower-cased but the argument is not, so even the file's own spelling
    // "JET" finds nothing. The next line shows that part of a tag is no match either.
    EXPECT_FALSE(petrel->hasTag("JET"));
    EXPECT_FALSE(petrel->hasTag("train"));
    EXPECT_TRUE(plain->tags().empty());
    EXPECT_FALSE(plain->hasTag("jet"));
}

TEST_F(PackageRecord, LocalisedDescriptionWinsInItsLocale)
{
    EXPECT_EQ(petrel->description(), "A small jet trainer");
    // The reference was obtained before this call, so the text is chosen when description() is
    // called, not when the package is loaded.
    root->setLocale("de");
    EXPECT_EQ(petrel->description(), "Ein kleiner Trainer");
    EXPECT_EQ(plain->description(), "");
    root->setLocale("fr");
    // There is no "fr" block, so the plain description is used again.
    EXPECT_EQ(petrel->description(), "A small jet trainer");
}

TEST_F(PackageRecord, SearchFilters)
{
    // The last two columns are the results expected for each package. With a realism of 4, petrel
    // passes a filter of 3 and fails one of 5, while plain has no rating and fails both. An empty
    // any-of matches nothing and an empty all-of matches everything. "PLA" finds "Plain", so names
    // match by part and without regard to case.
    struct Case {
        const char* name;
        const char* xml;
        const char* locale;
        bool petrel;
        bool plain;
    } cases[] = {
        {"tag and not installed", "<all-of><tag>JET</tag><installed type=\"bool\">false</installed></all-of>", "", true, false},
        {"installed", "<installed type=\"bool\">true</installed>", "", false, false},
        {"rating at least", "<rating-realism type=\"int\">3</rating-realism>", "", true, false},
        {"rating above", "<rating-realism type=\"int\">5</rating-realism>", "", false, false},
        {"empty any-of", "<any-of/>", "", false, false},
        {"empty all-of", "<all-of/>", "", true, true},
        {"any-of", "<any-of><tag>none</tag><name>PLA</name></any-of>", "", false, true},
        {"variant name", "<name>petrel jet</name>", "", true, false},
        {"empty name", "<name></name>", "", true, true},
        {"variant description", "<description>turbofan</description>", "", true, false},
        {"localised text", "<text>kleiner</text>", "de", true, false},
        {"plain text under a locale", "<text>small jet</text>", "de", true, false},
        {"localised text elsewhere", "<text>kleiner</text>", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, including the empty locale, so that "de" does not leak into the row
        // after it.
        root->setLocale(c.locale);
        // Held in a variable because matches() gets a raw pointer and both packages use the same
        // node.
        const KSPropertyNode_ptr f = filter(c.xml);
        EXPECT_EQ(petrel->matches(f.get()), c.petrel);
        EXPECT_EQ(plain->matches(f.get()), c.plain);
    }
}

TEST_F(PackageRecord, UnknownFilterTermFailsWithAWarning)
{
    // Must exist before matches() runs, or the warning would not be captured.
    keelson::testing::LogCapture log;
    EXPECT_FALSE(petrel->matches(filter("<colour>red</colour>").get()));
    bool warned = false;
    // Other messages may be logged too, so one exact match among them is enough.
    for (const auto& m : log.take())
        warned = warned || m.text == "unknown filter term:colour";
    EXPECT_TRUE(warned);
}

} // namespace
