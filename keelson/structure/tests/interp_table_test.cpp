// Interpolation tables from breakpoints, property nodes and text files.

#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/structure/interp_table.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(InterpTable, InterpolatesWithoutExtrapolating)
{
    KSInterpTable table;
    EXPECT_EQ(table.interpolate(3), 0.0) << "an empty table gives 0";
    table.addEntry(0, 0);
    table.addEntry(10, 100);
    // Outside the breakpoints the nearest end value holds, so -3 gives 0 and 12 gives 100. Between
    // them the value is linear: 2.5 is a quarter of the way from 0 to 10 and gives 25.
    const std::pair<double, double> cases[] = {{5, 50}, {-3, 0}, {10, 100}, {12, 100}, {0, 0}, {2.5, 25}};
    for (auto [x, y] : cases)
        EXPECT_DOUBLE_EQ(table.interpolate(x), y) << x;
    // Added after 10 although it lies below it, so entries need not come in ascending order. The
    // line from 0 to 10 gave 40 at this point before; now 7 has to win.
    table.addEntry(4, 7);
    EXPECT_EQ(table.interpolate(4), 7) << "an inner breakpoint gives exactly its value";
    EXPECT_FALSE(std::isnan(table.interpolate(std::nan("")))) << "NaN looks up an end value";

    // One breakpoint leaves no segment to interpolate on, so its value holds for every x, on both
    // sides.
    KSInterpTable single;
    single.addEntry(3, 9);
    for (double x : {-100.0, 3.0, 100.0})
        EXPECT_EQ(single.interpolate(x), 9);
}

TEST(InterpTable, ReadsEntriesOfANode)
{
    auto node = keelson::test::tree(R"(<PropertyList>
        <entry><ind>0</ind><dep>1</dep></entry>
        <entry><ind>0</ind><dep>5</dep></entry>
        <entry><ind>10</ind></entry>
      </PropertyList>)");
    KSInterpTable table(node.get());
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.interpolate(0), 5) << "the later entry of one breakpoint wins";
    EXPECT_EQ(table.interpolate(10), 0) << "a missing dep is 0";
    // The cast selects the constructor that takes a node. A null node gives an empty table.
    EXPECT_EQ(KSInterpTable(static_cast<const KSPropertyNode*>(nullptr)).size(), 0u);
}

TEST(InterpTable, ReadsTextFiles)
{
    const std::string dir = std::string(KS_TEST_DIR) + "/data/";
    KSInterpTable table(dir + "table.txt");
    EXPECT_EQ(table.size(), 2u) << "a comment after the first pair ends the reading";
    EXPECT_EQ(table.interpolate(0.5), 2);

    KSInterpTable zipped(KSPath::fromUtf8(dir + "table.txt.gz"));
    EXPECT_EQ(zipped.size(), 3u);
    EXPECT_EQ(zipped.interpolate(1.5), 4);

    // Capturing has to start before the table is constructed, because the constructor itself reads
    // the file. A failed open is logged once and leaves a table that gives 0.
    keelson::testing::LogCapture log;
    KSInterpTable missing(dir + "no-such-table.txt");
    EXPECT_EQ(missing.interpolate(1), 0);
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Cannot open file: " + dir + "no-such-table.txt");
}

} // namespace
