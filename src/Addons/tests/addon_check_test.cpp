// The probe run as users run it: a record, a refusal and a sorted version list.

#include "src/Addons/tests/addon_test_support.hpp"

#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

using addontest::metadataFile;
using addontest::writeFile;

namespace {

struct Output {
    // The probe's exit status, or -1 when it could not be started.
    int status;
    std::string text;  // standard output and error
};

Output runProbe(const std::vector<std::string>& args)
{
    // The shell is there to merge the error stream into the output. It takes the probe's path as
    // $0 and the arguments as "$@", so an argument with spaces stays whole.
    std::vector<std::string> argv = {"sh", "-c", "\"$0\" \"$@\" 2>&1", ADDON_CHECK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = keelson::platform::ChildProcess::start(argv, true);
    EXPECT_TRUE(child);
    if (!child)
        return {-1, ""};
    Output out;
    // The output is read to its end before wait, since a child blocked on a full pipe would not
    // exit.
    for (std::string line; child->readLine(line);)
        out.text += line + "\n";
    out.status = child->wait();
    return out;
}

TEST(AddonCheck, PrintsTheRecordOrTheRefusal)
{
    const KSPath good = addontest::testFolder("-good");
    writeFile(good / "addon-metadata.xml",
              metadataFile("<identifier>org.example.petrel</identifier><name>Petrel</name><version>1.0.0rc2</version>"
                           "<authors><author><name>Ada</name><email>ada@example.org</email></author></authors>"
                           "<tags><tag>aircraft</tag></tags>"
                           "<localized><fr><name>Pétrel</name></fr></localized>"));
    const KSPath bad = addontest::testFolder("-bad");

    // The folder translates the name under "fr" only, so fr_FR must fall back to the language
    // alone to give "Pétrel".
    const Output record = runProbe({"--language=fr_FR.UTF-8", good.utf8Str()});
    EXPECT_EQ(record.status, 0);
    // Empty fields are printed as well, and the space after their colon is part of the comparison.
    EXPECT_EQ(record.text,
              "id: org.example.petrel\nname: Pétrel\nversion: 1.0.0rc2\nauthor: Ada <ada@example.org>\n"
              "short-description: \nlong-description: \nlicense-designation: \nlicense-file: \nlicense-url: \n"
              "tag: aircraft\nmin-AV-version: \nmax-AV-version: \nhome-page: \ndownload: \nsupport: \n"
              "code-repository: \n");

    const Output refused = runProbe({bad.utf8Str()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.text,
              "addon-check: unable to find add-on metadata file '" + (bad / "addon-metadata.xml").utf8Str() + "'\n");

    // A call without arguments has its own status, 2, apart from the 1 of a refused folder.
    EXPECT_EQ(runProbe({}).status, 2);
}

TEST(AddonCheck, SortsVersions)
{
    const KSPath dir = addontest::testFolder();
    // The list holds a CR LF ending, an empty line and leading zeros: 01.000.0000a1 must come out
    // as 1.0.0a1. For equal numbers the expected order is dev, a, rc, then the plain version.
    writeFile(dir / "versions.txt", "1.0.0\n1.0.0rc1\r\n\n1.0.0.dev1\n01.000.0000a1\n0.9.9\n");
    const Output sorted = runProbe({"--sort-versions", (dir / "versions.txt").utf8Str()});
    EXPECT_EQ(sorted.status, 0);
    EXPECT_EQ(sorted.text, "0.9.9\n1.0.0.dev1\n1.0.0a1\n1.0.0rc1\n1.0.0\n");

    writeFile(dir / "bad.txt", "1.0.0\n1.2\n");
    const Output bad = runProbe({"--sort-versions", (dir / "bad.txt").utf8Str()});
    EXPECT_EQ(bad.status, 1);
    // The refused version stands on the second line, and the message must name that line after the
    // file.
    EXPECT_NE(bad.text.find("bad.txt:2: invalid add-on version number: '1.2'"), std::string::npos) << bad.text;
}

} // namespace
