/*
 * Checks how AircraftRecord reads a set file, how its texts follow the current language, and the
 * rules for base names, status, variant look-up and paths inside a folder. The parsing tests write
 * a small file through the fixture and pass its path to readFromSetFile; the others fill the
 * fields by hand and need no file. The language override is shared by the whole process, so the
 * fixture clears it after each of its tests. Expected statuses are worked out from
 * VANESIM_VERSION, so they hold when the build's version changes.
 */
#include "src/Launcher/aircraft/aircraft_record.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class AircraftRecordTest : public ::testing::Test {
protected:
    // Without this, the "en" left by the language test would still be in force for the tests run
    // after it.
    void TearDown() override { setAircraftLanguageOverride({}); }

    // Wraps the given XML in a PropertyList root and returns the full path. The file is closed on
    // return, so a caller can read it at once, even when this call is an argument of the read.
    QString write(const QString& name, const QByteArray& sim)
    {
        const QString path = dir.path() + "/" + name;
        QFile file(path);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<PropertyList>" + sim + "</PropertyList>\n");
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(AircraftRecordTest, MinimalFileGivesPrincipalWithDefaults)
{
    const QString path = write("kite-set.xml", "<sim><description>  Kite  </description></sim>");
    AircraftRecord record;
    ASSERT_TRUE(record.readFromSetFile(QDir(dir.path()), path));
    EXPECT_EQ(record.name(), "Kite");
    EXPECT_TRUE(record.description().isEmpty());
    // With neither primary-set nor variant-of in the file, the record counts as a principal.
    EXPECT_TRUE(record.isPrimary);
    EXPECT_EQ(record.thumbnail, "thumbnail.jpg");
    EXPECT_EQ(record.localeTexts.size(), 1);
    // The default texts are the first entry and go under "en", even when the file has no localized
    // section.
    EXPECT_EQ(record.localeTexts[0].language, "en");
    EXPECT_EQ(record.ratings[2], 0);
    EXPECT_EQ(record.setFileBaseName(), "kite");
    EXPECT_EQ(record.setFilePath, path);
    EXPECT_TRUE(record.fileModified.isValid());
}

TEST_F(AircraftRecordTest, FullFileFillsEveryField)
{
    const QString path = write("heron-set.xml",
        "<sim><description>Heron</description><author>Us</author>"
        "<long-description>A  long\n   text</long-description>"
        "<rating><FDM>3</FDM><model>5</model></rating>"
        "<variant-of>egret</variant-of><primary-set type=\"bool\">true</primary-set>"
        "<tags><tag>floats</tag><tag>Helicopter</tag><other>helicopter</other><tag>floats</tag></tags>"
        "<previews><preview><path>Previews/a.png</path></preview>"
        "<preview><path>../../etc/passwd</path></preview>"
        "<preview><path>/etc/passwd</path></preview></previews>"
        "<urls><home-page>http://example.invalid/heron</home-page></urls>"
        "<localized><de><long-description>Ein Reiher</long-description></de>"
        "<fr><description>Heron FR</description></fr></localized></sim>");
    // Set before the read, which applies the language itself; no applyCurrentLanguage call is
    // needed for the German text below.
    setAircraftLanguageOverride("de");
    AircraftRecord record;
    ASSERT_TRUE(record.readFromSetFile(QDir(dir.path()), path));
    EXPECT_EQ(record.author, "Us");
    // FDM is at index 0 and model at index 3; this file leaves out the two between them.
    EXPECT_EQ(record.ratings[0], 3);
    EXPECT_EQ(record.ratings[3], 5);
    // An explicit primary-set of true wins over variant-of, and the egret name is still kept.
    EXPECT_TRUE(record.isPrimary);
    EXPECT_EQ(record.variantOf, "egret");
    EXPECT_TRUE(record.isSeaplane);
    // Neither candidate counts: "Helicopter" differs in case, and the lower-case one is in an
    // <other> element, not a <tag>.
    EXPECT_FALSE(record.isHelicopter);
    // Tags keep their file order, their case and their duplicates.
    EXPECT_EQ(record.tags, QStringList({"floats", "Helicopter", "floats"}));
    // Only the image inside the aircraft's folder is taken.
    ASSERT_EQ(record.previews.size(), 1);
    EXPECT_EQ(record.previews[0], QUrl::fromLocalFile(dir.path() + "/Previews/a.png"));
    EXPECT_EQ(record.homePageUrl, QUrl("http://example.invalid/heron"));
    // "de" replaces only the description; the name stays the default one.
    EXPECT_EQ(record.name(), "Heron");
    EXPECT_EQ(record.description(), "Ein Reiher");
    // The default entry plus "de" and "fr".
    ASSERT_EQ(record.localeTexts.size(), 3);

    setAircraftLanguageOverride("it");
    record.applyCurrentLanguage();
    // No "it" entry exists, so the default text is used, with its double space and line break
    // folded into single spaces.
    EXPECT_EQ(record.description(), "A long text");

    // Back from a language that replaced a text to the default one: the default texts again.
    setAircraftLanguageOverride("fr");
    record.applyCurrentLanguage();
    EXPECT_EQ(record.name(), "Heron FR");
    setAircraftLanguageOverride("en");
    record.applyCurrentLanguage();
    EXPECT_EQ(record.name(), "Heron");
    EXPECT_EQ(record.description(), "A long text");
    // Entry 0 holds the default texts. Changing it and applying "en" again shows that the name is
    // taken from this table, not from a copy kept since the read.
    record.localeTexts[0].texts.insert("name", "Heron EN");
    record.applyCurrentLanguage();
    EXPECT_EQ(record.name(), "Heron EN");
}

TEST(AircraftRecordName, BaseNameIsTheFileNameWithoutItsSuffix)
{
    // Only the last path component counts, and it must end in "-set.xml"; otherwise the result is
    // empty. "c-d-set.xml" loses just that ending and gives "c-d", a trailing slash leaves an
    // empty last component, and a backslash is an ordinary character.
    const struct {
        const char* path;
        const char* base;
    } cases[] = {{"/a/kite-set.xml", "kite"},        {"kite-set.xml", "kite"},
                 {"/a.b/c-d-set.xml", "c-d"},        {"/a/b\\c-set.xml", "b\\c"},
                 {"/a/x.xml", ""},                   {"/a/-set.xml", ""},
                 {"/a/kite-set.xml/", ""},           {"", ""},
                 {"/a/kite", ""},                    {"relative/dir/glider-set.xml", "glider"}};
    for (const auto& c : cases) {
        AircraftRecord record;
        record.setFilePath = QString::fromUtf8(c.path);
        EXPECT_EQ(record.setFileBaseName(), QString::fromUtf8(c.base)) << c.path;
    }
}

TEST_F(AircraftRecordTest, ExcludedAndSimlessFilesAreRefused)
{
    AircraftRecord excluded;
    EXPECT_FALSE(excluded.readFromSetFile(QDir(dir.path()), write("x-set.xml",
        "<sim><exclude-from-gui type=\"bool\">true</exclude-from-gui><description>X</description></sim>")));
    EXPECT_TRUE(excluded.excludedFromGui);
    // An excluded file is refused after its path and flag are stored but before its texts are
    // read. A file without <sim> is refused with the path still empty, so the two refusals can be
    // told apart.
    EXPECT_FALSE(excluded.setFilePath.isEmpty());
    EXPECT_TRUE(excluded.localeTexts.isEmpty());

    AircraftRecord simless;
    const QString path = write("y-set.xml", "<foo/>");
    EXPECT_FALSE(simless.readFromSetFile(QDir(dir.path()), path));
    EXPECT_TRUE(simless.setFilePath.isEmpty());

    AircraftRecord notPrimary;
    ASSERT_TRUE(notPrimary.readFromSetFile(QDir(dir.path()), write("z-set.xml",
        "<sim><primary-set type=\"bool\">false</primary-set></sim>")));
    // A file can be neither principal nor variant: primary-set is false and no variant-of is
    // given. The read still succeeds.
    EXPECT_FALSE(notPrimary.isPrimary);
    EXPECT_TRUE(notPrimary.variantOf.isEmpty());
}

TEST_F(AircraftRecordTest, StatusAgainstTheBuild)
{
    // The build version needs at least two numeric parts. A build 2.4.1, for example, would give
    // 2.5.0 as the newer minor and 2.4.99 as the higher third part.
    const QStringList build = QString(VANESIM_VERSION).split('.');
    const QString newerMinor = build[0] + "." + QString::number(build[1].toInt() + 1) + ".0";
    const QString sameTwoHigherThird = build[0] + "." + build[1] + ".99";
    struct Case { QString minimum; bool unmaintained; int status; };
    // Only the first two parts decide, so a higher third part is still fine, as is an empty
    // minimum. The maintenance flag takes precedence over a minimum that is too new.
    const Case cases[] = {
        {{}, false, AircraftOk},
        {newerMinor, false, AircraftNeedsNewerSimulator},
        {sameTwoHigherThird, false, AircraftOk},
        {newerMinor, true, AircraftUnmaintained},
        {"0.0", false, AircraftOk},
    };
    for (const Case& c : cases) {
        AircraftRecord record;
        record.minimumVersion = c.minimum;
        record.needsMaintenance = c.unmaintained;
        EXPECT_EQ(record.status().toInt(), c.status) << c.minimum.toStdString();
    }
}

TEST_F(AircraftRecordTest, VariantLookupSearchesOnlyVariants)
{
    AircraftRecord principal;
    principal.setFilePath = "/a/kite-set.xml";
    auto variant = AircraftRecordPtr::create();
    variant->setFilePath = "/a/kite-float-set.xml";
    principal.variants.append(variant);
    EXPECT_EQ(principal.indexOfVariantUri(QUrl::fromLocalFile("/a/kite-float-set.xml")), 0);
    // The principal's own URI gives -1, the same answer as for an unknown one, so -1 alone does
    // not mean that the aircraft is missing.
    EXPECT_EQ(principal.indexOfVariantUri(QUrl::fromLocalFile("/a/kite-set.xml")), -1);
    EXPECT_EQ(principal.indexOfVariantUri(QUrl::fromLocalFile("/a/KITE-float-set.xml")), -1);
}

TEST(ResolveInsideFolder, RefusesEscapes)
{
    // Nothing creates this folder: the cases are about the path text, not about files on disk.
    const QDir folder("/aircraft/kite");
    EXPECT_EQ(resolveInsideFolder(folder, "Models/a.png"), "/aircraft/kite/Models/a.png");
    // Slash and backslash both separate components here. Any ".." component is refused, even in
    // "a/..", which would end at the folder itself, and so are an empty name and a leading
    // separator.
    for (const char* bad : {"../b.png", "Models/../../b.png", "/etc/passwd", "", "a\\..\\..\\b", "..", "a/..",
                            "a\\..", "a//../b", "\\b.png"})
        EXPECT_TRUE(resolveInsideFolder(folder, bad).isEmpty()) << bad;
    // Names that only hold dots are not the way up.
    for (const char* good : {"..a.png", "a../b.png", ".../b.png", "a/./b.png", "a/.", "a/", "a..\\b"})
        EXPECT_EQ(resolveInsideFolder(folder, good), QString("/aircraft/kite/") + good) << good;
}

} // namespace
