/*
 * Feeds small files and strings through AvocetParseFile and checks the command lines that come
 * out, then the words token() picks from them. A file and storeCommand() fill the same kind of
 * list, while token() and removeComments() work on a single string without an object.
 */
#include "src/FDM/avocet-model/parse_file.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

using namespace avocet;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

TEST(ParseFile, StoresNormalisedLinesAndDropsComments)
{
    ScratchFolder dir;
    // Six lines go in and four come out, as the comment line and the blank one store nothing. A #
    // ends the line even inside a word, so "1#2 3" leaves 1, and the last line counts without a
    // newline.
    writeFile(dir / "a.dat", "  CD   0.02\t# note\n"
                             "# only a comment\n"
                             " \t \n"
                             "\tCL_a 4.5#cut here\n"
                             "Cm_a 1#2 3\r\n"
                             "last");
    const AvocetParseFile file(dir / "a.dat");
    ASSERT_EQ(file.commands().size(), 4u);
    // The words joined by single blanks, then the closing whitespace with the five blanks
    // the reader adds and the one the normaliser adds.
    EXPECT_EQ(file.commands()[0], "CD 0.02 \t      ");
    EXPECT_EQ(file.commands()[0].rfind("CD 0.02 ", 0), 0u);
    EXPECT_EQ(file.commands()[1], "CL_a 4.5       ");
    EXPECT_EQ(file.commands()[2], "Cm_a 1       ");
    EXPECT_EQ(file.commands()[3], "last       ");
    const std::string& line = file.commands()[0];
    EXPECT_EQ(AvocetParseFile::token(line, 1), "CD");
    EXPECT_EQ(AvocetParseFile::token(line, 2), "0.02");
    EXPECT_EQ(AvocetParseFile::token(line, 3), "");
    EXPECT_EQ(AvocetParseFile::token(line, 0), "");
    EXPECT_EQ(AvocetParseFile::token(line, -1), "");
}

TEST(ParseFile, MissingFilesGiveNoLinesAndListsGrowWithoutAFile)
{
    ScratchFolder dir;
    EXPECT_TRUE(AvocetParseFile(dir / "missing.dat").commands().empty());
    writeFile(dir / "comments.dat", "# one\n   # two\n\n");
    EXPECT_TRUE(AvocetParseFile(dir / "comments.dat").commands().empty());
    // Binary content is words like any other and never overruns anything.
    writeFile(dir / "binary.dat", std::string("\x01\x02\0\xff x\n\0\0\n", 10));
    EXPECT_EQ(AvocetParseFile(dir / "binary.dat").commands().size(), 2u);

    AvocetParseFile list;
    list.storeCommand("CD   CDo\t0.02");
    list.storeCommand("record Simtime");
    ASSERT_EQ(list.commands().size(), 2u);
    // A line stored directly ends in two blanks, not seven as after a file is read, because the
    // reader's five are absent.
    EXPECT_EQ(list.commands()[0], "CD CDo 0.02  ");
    EXPECT_EQ(AvocetParseFile::token(list.commands()[1], 2), "Simtime");
}

TEST(ParseFile, WordsMustEndWithinFourHundredCharacters)
{
    const std::string gap(390, ' ');
    EXPECT_EQ(AvocetParseFile::token("a" + gap + "bcd ", 2), "bcd");
    // The second word starts at index 391: bcd ends at 393, while these eleven letters would run
    // to 401, so nothing comes back rather than a shortened word.
    EXPECT_EQ(AvocetParseFile::token("a" + gap + "bcdefghijkl ", 2), "");
    EXPECT_EQ(AvocetParseFile::token(std::string(500, 'x') + " ", 1), "");
    std::string line = "CD";
    AvocetParseFile::removeComments(line);
    EXPECT_EQ(line, "CD");
    line = "  #CD 1";
    AvocetParseFile::removeComments(line);
    EXPECT_EQ(line, "");
}
