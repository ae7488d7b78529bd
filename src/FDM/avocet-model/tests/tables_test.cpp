/*
 * Checks the table lookups in one, two and three dimensions, the reader that fills tables from
 * files, and the probe program that prints lookups. Expected values are worked by hand, read in
 * strict order from a reference file, or taken from a plainer lookup that the shared-row and
 * hinted ones must equal exactly. Points and rows start at index 1, so an array for n points has n
 * + 1 entries and its entry 0 is only a filler.
 */
#include "src/FDM/avocet-model/tables.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/avocet-model/avocet_error.hpp"
#include "src/FDM/avocet-model/parse_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using namespace avocet;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// points(3) gives "1 2", "2 4" and "3 6". Read as a 2D table, such text has no row header, since
// each line holds two words.
std::string points(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += std::to_string(i) + " " + std::to_string(i * 2) + "\n";
    return text;
}

// The reference lookups of make_table_references.py, section by section.
class References
{
public:
    // The first line of the reference file is taken off here, so that the word-by-word reads below
    // start at the first section. Each read moves the one stream on, so the tests must ask for
    // values in the order the file holds them.
    References() : _in(std::string(KS_TEST_DIR) + "/table_references.txt") { std::getline(_in, _comment); }
    // A wrong name fails the test but does not stop it. If the stream has run out, count stays 0
    // and a loop driven by it does not run.
    int section(const std::string& name)
    {
        std::string word;
        int count = 0;
        _in >> word >> count;
        EXPECT_EQ(word, name);
        return count;
    }
    double next()
    {
        double v = 0;
        _in >> v;
        EXPECT_FALSE(_in.fail());
        return v;
    }
    std::string word()
    {
        std::string w;
        _in >> w;
        return w;
    }

private:
    std::ifstream _in;
    std::string _comment;
};

} // namespace

TEST(Tables, UnitFactorIsTheTruncatedDegreeOnlyForCodeOne)
{
    // The comparison is exact: a computed pi / 180 goes on as 0.01745329252 and would fail here.
    EXPECT_EQ(avocet_unit_factor(1), 0.017453292);
    for (int code : {0, 2, -1, 100})
        EXPECT_EQ(avocet_unit_factor(code), 1.0) << code;
}

TEST(Tables, OneDimensionalLookupsHoldTheEndsAndRoundToSingle)
{
    // With n = 3 the points are (0, 0), (1, 10) and (2, 40). The value 1.5 gives 10 + 0.5 * 30 =
    // 25, while -5 and 7 are held at the end values 0 and 40.
    const double x[] = {0, 0, 1, 2}, y[] = {0, 0, 10, 40};
    const std::pair<double, double> cases[] = {{1.5, 25}, {1, 10}, {-5, 0}, {7, 40}, {0, 0}, {2, 40}, {0.5, 5}};
    for (auto [v, expected] : cases)
        EXPECT_EQ(avocet_1Dlookup(x, y, 3, v), expected) << v;
    // Half of 0.2 comes back as the float nearest to 0.1, widened to double, which differs from
    // the double 0.1. Both checks together pin the rounding to single precision.
    const double fx[] = {0, 0, 1}, fy[] = {0, 0, 0.2};
    EXPECT_EQ(avocet_1Dlookup(fx, fy, 2, 0.5), static_cast<double>(0.1f));
    EXPECT_NE(avocet_1Dlookup(fx, fy, 2, 0.5), 0.1);

    // Integer tables do not interpolate: the nearer breakpoint wins, and the midpoint 5 goes to
    // the upper one.
    const double ix[] = {0, 0, 10};
    const int iy[] = {0, 3, 7};
    const std::pair<double, int> nearest[] = {{4.9, 3}, {5, 7}, {-1, 3}, {11, 7}, {10, 7}};
    for (auto [v, expected] : nearest)
        EXPECT_EQ(avocet_1Dlookup_int(ix, iy, 2, v), expected) << v;
    // Nothing to look up gives 0 rather than reading outside the table.
    EXPECT_EQ(avocet_1Dlookup(x, y, 0, 1), 0);
    EXPECT_EQ(avocet_1Dlookup(x, y, 1, std::nan("")), 0);
}

TEST(Tables, LookupsMatchTheOutsideReferences)
{
    References ref;
    // 1D against numpy.interp, rounded to single precision.
    const int n = ref.section("table1d");
    Table1D t1;
    for (int k = 1; k <= n; ++k) {
        t1.x[k] = ref.next();
        t1.y[k] = ref.next();
    }
    t1.n = n;
    for (int i = 0, cases = ref.section("cases1d"); i < cases; ++i) {
        // Declarators in one declaration are evaluated from left to right, so the value is read
        // before its expected result. As arguments of a single call, the two reads could happen in
        // either order.
        const double v = ref.next(), expected = ref.next();
        EXPECT_EQ(t1.lookup(v), expected) << "1D at " << v;
    }
    // 2D against the same interpolation by hand.
    auto t2 = std::make_unique<Table2D>();
    t2->ny = ref.section("table2d");
    // Each row in the reference file is the word "row", its header value, its number of points,
    // and then that many x z pairs.
    for (int r = 1; r <= t2->ny; ++r) {
        EXPECT_EQ(ref.word(), "row");
        t2->y[r] = ref.next();
        t2->nx[r] = static_cast<int>(ref.next());
        for (int p = 1; p <= t2->nx[r]; ++p) {
            t2->x[r][p] = ref.next();
            t2->z[r][p] = ref.next();
        }
    }
    for (int i = 0, cases = ref.section("cases2d"); i < cases; ++i) {
        const double u = ref.next(), v = ref.next(), expected = ref.next();
        EXPECT_EQ(t2->lookup(u, v), expected) << "2D at " << u << ", " << v;
    }
    // 3D on a grid against RegularGridInterpolator, in both of the table's forms.
    const int ka = ref.section("grid3d");
    // The section's own count is the number of slots; the next two numbers are the lengths of the
    // x and y axes. The three axes follow, and then the values with x changing fastest.
    const int kb = static_cast<int>(ref.next()), kc = static_cast<int>(ref.next());
    auto t3 = std::make_unique<SlottedTable2D>();
    for (int ia = 1; ia <= ka; ++ia)
        t3->slot[ia] = ref.next();
    for (int ib = 1; ib <= kb; ++ib)
        t3->uniform_x[ib] = ref.next();
    for (int ic = 1; ic <= kc; ++ic)
        t3->uniform_y[ic] = ref.next();
    for (int ia = 1; ia <= ka; ++ia) {
        // Each slice gets a copy of the same axes, so the slice form sees the very grid that the
        // grid form reads from uniform_x and uniform_y. The values are stored as z[slot][y][x],
        // although a lookup takes its arguments as slot, x, y.
        t3->ny[ia] = kc;
        for (int ic = 1; ic <= kc; ++ic) {
            t3->y[ia][ic] = t3->uniform_y[ic];
            t3->nx[ia][ic] = kb;
            for (int ib = 1; ib <= kb; ++ib) {
                t3->x[ia][ic][ib] = t3->uniform_x[ib];
                t3->z[ia][ic][ib] = ref.next();
            }
        }
    }
    for (int i = 0, cases = ref.section("cases3d"); i < cases; ++i) {
        const double p = ref.next(), q = ref.next(), r = ref.next(), expected = ref.next();
        EXPECT_NEAR(avocet_3Dlookup_grid(t3->slot, t3->uniform_x, t3->uniform_y, &t3->z[0][0][0], kb, kc, ka, p, q, r),
                    expected, 1e-12)
            << "grid at " << p << ", " << q << ", " << r;
        // The slice form blends single-precision slice lookups.
        EXPECT_NEAR(avocet_3Dlookup_slices(t3->slot, t3->x, t3->y, t3->z, t3->nx, t3->ny, ka, p, q, r), expected, 1e-6);
    }
}

TEST(Tables, TwoDimensionalFilesFillRowsOfTheirOwn)
{
    ScratchFolder dir;
    // A point before the first row header goes to row 0, which nothing reads.
    writeFile(dir / "t.dat", "7 7\n0\n0 1\n10 2\n# a comment\n5\n0 3\n-999 -999\n10 4 ignored words\n");
    // A line of one word opens a row with that header, and a line of two or more adds a point to
    // the latest row. The pair -999 -999 adds none, or nx[2] would be 3.
    auto t = std::make_unique<Table2D>();
    ASSERT_TRUE(read(*t, dir / "t.dat", {}));
    EXPECT_EQ(t->ny, 2);
    EXPECT_EQ(t->y[1], 0);
    EXPECT_EQ(t->y[2], 5);
    EXPECT_EQ(t->nx[1], 2);
    EXPECT_EQ(t->nx[2], 2);
    EXPECT_EQ(t->nx[0], 1);
    // At u = 5 the row headed 0 gives 1.5 and the row headed 5 gives 3.5, so v = 2.5, halfway
    // between, gives 2.5. Values outside either axis are held at its end: (20, 10) takes the last
    // point of the last row, 4.
    const struct {
        double u, v, expected;
    } cases[] = {{5, 2.5, 2.5}, {5, 0, 1.5}, {5, -1, 1.5}, {20, 10, 4}, {-3, 5, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(t->lookup(c.u, c.v), c.expected) << c.u << ", " << c.v;

    // Conversion factors: breakpoints by x, values by z, row headers by y.
    auto d = std::make_unique<Table2D>();
    // In the row headed 5, the header becomes 5 * 3 = 15 and the point 10 4 becomes 10 * 2 = 20
    // and 4 * 4 = 16, so factors applied to the wrong column would show.
    ASSERT_TRUE(read(*d, dir / "t.dat", {2, 3, 4}));
    EXPECT_EQ(d->y[2], 15);
    EXPECT_EQ(d->x[2][2], 20);
    EXPECT_EQ(d->z[2][2], 16);
}

TEST(Tables, OneDimensionalFilesConvertAndCarryAbsentWords)
{
    ScratchFolder dir;
    writeFile(dir / "t.dat", "  # header comment\n1 10\n2\n3 abc\n\t4 2.5e1 7\n");
    Table1D t;
    // The line "2" has no second word and keeps the 10 of the line before, giving 10 * 0.5 = 5
    // again. The word abc is present but no number, so it gives 0 instead of carrying.
    ASSERT_TRUE(read(t, dir / "t.dat", {2, 0.5, 1}));
    ASSERT_EQ(t.n, 4);
    const double xs[] = {2, 4, 6, 8}, ys[] = {5, 5, 0, 12.5};
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(t.x[k], xs[k - 1]) << k;
        EXPECT_EQ(t.y[k], ys[k - 1]) << k;
    }
    Table1DInt ti;
    writeFile(dir / "i.dat", "0 3\n10 7.9\n");
    ASSERT_TRUE(read(ti, dir / "i.dat"));
    EXPECT_EQ(ti.n, 2);
    // The fraction is cut off, not rounded: 7.9 is stored as 7.
    EXPECT_EQ(ti.y[2], 7);

    // A file that gives no line leaves the table as it was.
    writeFile(dir / "empty.dat", "# nothing\n   \n");
    for (const std::string name : {"empty.dat", "missing.dat"}) {
        EXPECT_FALSE(read(t, dir / name, {}));
        EXPECT_EQ(t.n, 4);
    }
}

TEST(Tables, FilesLongerThanTheirTableAreRefused)
{
    ScratchFolder dir;
    writeFile(dir / "150.dat", points(150));
    writeFile(dir / "99.dat", points(99));
    writeFile(dir / "10.dat", points(10));
    std::string rows, wide = "1\n";
    // Both files go one past a limit: 100 rows of one point each, and one row of 100 points.
    for (int r = 1; r <= 100; ++r)
        rows += std::to_string(r) + "\n0 1\n";
    wide += points(100);
    writeFile(dir / "rows.dat", rows);
    writeFile(dir / "wide.dat", wide);

    // The parameter hides the free function read inside this lambda; the callers' own lambdas
    // still name the function. An error of another type is not caught and fails the test. The
    // message names 99 points even for the tables of size 10 below.
    const auto refused = [](auto&& read) {
        try {
            read();
        } catch (const AvocetError& e) {
            EXPECT_EQ(e.number(), 6);
            EXPECT_EQ(e.message(), "AVOCET ERROR 6: Table lookup data exceeds 99 point limit: \"");
            EXPECT_NE(e.detail().find(".dat holds more than"), std::string::npos) << e.detail();
            return true;
        }
        return false;
    };
    Table1D t;
    EXPECT_TRUE(refused([&] { read(t, dir / "150.dat", {}); }));
    // A refused file leaves no points, rather than the first 99 of them.
    EXPECT_EQ(t.n, 0);
    EXPECT_FALSE(refused([&] { read(t, dir / "99.dat", {}); }));
    EXPECT_EQ(t.n, 99);
    // The size counts entry 0 too, so a table of 10 holds 9 points and a file of 10 is one too
    // many.
    Table1D small(10);
    Table1DInt smallInt(10);
    EXPECT_TRUE(refused([&] { read(small, dir / "10.dat", {}); }));
    EXPECT_TRUE(refused([&] { read(smallInt, dir / "10.dat"); }));
    auto t2 = std::make_unique<Table2D>();
    EXPECT_TRUE(refused([&] { read(*t2, dir / "rows.dat", {}); }));
    EXPECT_TRUE(refused([&] { read(*t2, dir / "wide.dat", {}); }));
    EXPECT_TRUE(refused([&] { read(*t2, dir / "150.dat", {}); })); // points before any row header
    // Huge files are refused without being read whole.
    std::string huge;
    for (int i = 0; i < 20000; ++i)
        huge += "1\n";
    writeFile(dir / "huge.dat", huge);
    EXPECT_TRUE(refused([&] { read(t, dir / "huge.dat", {}); }));
    EXPECT_TRUE(refused([&] { read(*t2, dir / "huge.dat", {}); }));
    // One line past the limit is kept, which lets a caller tell a file that is too long from one
    // that just fits.
    EXPECT_EQ(AvocetParseFile(dir / "huge.dat", 10).commands().size(), 11u);
}

TEST(Tables, TheProbeLooksUpFilesAndReportsErrors)
{
    ScratchFolder dir;
    writeFile(dir / "table.dat", "0 0\n1 10\n2 40\n");
    writeFile(dir / "150.dat", points(150));
    writeFile(dir / "slot1.dat", "0\n0 1\n10 2\n5\n0 3\n10 4\n");
    writeFile(dir / "slot2.dat", "0\n0 11\n10 12\n5\n0 13\n10 14\n");
    writeFile(dir / "slots.dat", "0 slot1.dat\n10 slot2.dat\n");
    const std::string probe = AVOCET_PROBE;
    ASSERT_EQ(runTool(probe + " lookup1d " + quoted(dir / "table.dat") + " 1.5 > " + quoted(dir / "out")), 0);
    EXPECT_EQ(readFile(dir / "out"), "25\n");
    ASSERT_EQ(runTool(probe + " lookup2d " + quoted(dir / "slot1.dat") + " 5 2.5 > " + quoted(dir / "out")), 0);
    EXPECT_EQ(readFile(dir / "out"), "2.5\n");
    // At (5, 2.5) the first slot's table gives 2.5 and the second's gives 12.5. Slot value 5 lies
    // halfway between 0 and 10, so the answer is 7.5, printed twice.
    ASSERT_EQ(runTool(probe + " lookup3d " + quoted(dir / "slots.dat") + " 5 5 2.5 > " + quoted(dir / "out")), 0);
    EXPECT_EQ(readFile(dir / "out"), "7.5\n7.5\n");
    // A refused table ends the probe with status 1 and its message on the error stream, hence the
    // 2> here.
    EXPECT_EQ(runTool(probe + " lookup1d " + quoted(dir / "150.dat") + " 1 2> " + quoted(dir / "err")), 1);
    EXPECT_EQ(readFile(dir / "err").rfind("AVOCET ERROR 6: Table lookup data exceeds 99 point limit: ", 0), 0u);
}

TEST(Tables, LookupsStayInsideTablesWhoseBreakpointsAreOutOfOrder)
{
    // Out of the data model, but read from outside: every lookup stays inside the table's
    // points (exactly n + 1 entries here, so a read past them is a sanitizer report).
    const std::vector<std::vector<double>> axes = {
        {0, 5, 1, 4, 2, 3}, {0, 1, 1, 1, 1, 2}, {0, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {0, 1, 3, 2, 5, 4, 7, 6, 9}};
    for (const auto& axis : axes) {
        const int n = static_cast<int>(axis.size()) - 1;
        const std::vector<double> x(axis), y(axis.size(), 1.0);
        const std::vector<int> iy(axis.size(), 2);
        // Since y is 1 throughout, the result can only stop being finite through the interval
        // itself: two equal breakpoints as a bracket would divide by zero. The range runs past the
        // ends of most axes on both sides.
        for (double v = -1; v <= 11; v += 0.25) {
            EXPECT_TRUE(std::isfinite(avocet_1Dlookup(x.data(), y.data(), n, v))) << v;
            EXPECT_EQ(avocet_1Dlookup_int(x.data(), iy.data(), n, v), 2);
        }
    }
    // Rising breakpoints with repeats give what stepping one at a time gives.
    const double x[] = {0, 0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}, y[] = {0, 0, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(avocet_1Dlookup(x, y, 12, 1), 6); // the last of the repeats, on its right
    // The bracket is x[11] = 8 and x[12] = 9, whose values 13 and 14 meet at 13.5.
    EXPECT_EQ(avocet_1Dlookup(x, y, 12, 8.5), 13.5);
    EXPECT_EQ(avocet_1Dlookup(x, y, 12, 4.25), 9.25);
}

TEST(Tables, EveryAxisLengthBracketsAtTheFirstBreakpointAbove)
{
    // Short and long axes are searched in different ways; both give the interval whose right
    // end is the first breakpoint above the value (rising breakpoints, with repeats).
    for (int n = 1; n <= 45; ++n) {
        // Integer division makes the breakpoints 0, 0, 1, 1, 1, 2 for n = 6, so the value 0 comes
        // only twice.
        std::vector<double> x(static_cast<std::size_t>(n) + 1), y(x.size());
        for (int k = 1; k <= n; ++k) {
            x[k] = k / 3; // each breakpoint three times
            y[k] = k * k;
        }
        for (double v = -1; v <= n / 3 + 1; v += 0.125) {
            double expected = v <= x[1] ? y[1] : y[n];
            if (v > x[1] && v < x[n]) {
                int i = 2;
                // Stepping past breakpoints equal to v leaves x[i - 1] <= v < x[i], so the
                // divisors below cannot be 0, and v < x[n] ends the loop inside the table. For n =
                // 6 and v = 1.5 it stops at i = 6, giving 0.5 * 25 + 0.5 * 36 = 30.5.
                while (!(v < x[i]))
                    ++i;
                expected = (v - x[i]) / (x[i - 1] - x[i]) * y[i - 1] + (v - x[i - 1]) / (x[i] - x[i - 1]) * y[i];
            }
            EXPECT_EQ(avocet_1Dlookup(x.data(), y.data(), n, v), static_cast<float>(expected)) << n << " at " << v;
        }
    }
}

TEST(Tables, RowsOnSharedBreakpointsLookUpAsRowsOnTheirOwn)
{
    ScratchFolder dir;
    // Rows 2 and 3 repeat row 1's breakpoints, row 4 moves one, row 5 has fewer, row 6
    // repeats row 5, and rows 7 and 8 share breakpoints that are out of order.
    const std::string file = "0\n0 1\n1 2\n2 4\n4 3\n"
                             "1\n0 5\n1 6\n2 2\n4 8\n"
                             "2\n0 1\n1 1\n2 7\n4 0\n"
                             "3\n0 2\n1 3\n2 4\n5 9\n"
                             "4\n0 6\n1 5\n2 4\n"
                             "5\n0 1\n1 9\n2 3\n"
                             "6\n3 1\n1 2\n2 6\n"
                             "7\n3 4\n1 8\n2 5\n";
    writeFile(dir / "shared.dat", file);
    auto t = std::make_unique<Table2D>();
    ASSERT_TRUE(read(*t, dir / "shared.dat", {}));
    ASSERT_EQ(t->ny, 8);
    // A flag is true where a row has exactly the breakpoints of the row before it. Row 5 stays
    // false although its three breakpoints are the first three of row 4, because the lengths
    // differ.
    const bool shares[] = {false, false, true, true, false, false, true, false, true};
    for (int r = 0; r <= 8; ++r)
        EXPECT_EQ(t->shares[r], shares[r]) << "row " << r;

    // Against the lookup that searches every row on its own, bit for bit.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    std::vector<double> us, vs;
    // Both steps are powers of two, so the sums are exact and land on the breakpoints and headers
    // themselves as well as between and beyond them.
    for (double u = -1; u <= 6; u += 0.125)
        us.push_back(u);
    for (double v = -1; v <= 8; v += 0.0625)
        vs.push_back(v);
    // A NaN query has to agree as well. As NaN never equals itself, same() accepts two NaN results
    // as a match.
    us.push_back(std::nan(""));
    vs.push_back(std::nan(""));
    for (double u : us)
        for (double v : vs) {
            const double alone = avocet_2Dlookup(t->x, t->y, t->z, t->nx, t->ny, u, v);
            EXPECT_TRUE(same(t->lookup(u, v), alone)) << u << ", " << v << ": " << t->lookup(u, v) << " " << alone;
        }

    // Reading other rows into the same table marks them afresh.
    writeFile(dir / "apart.dat", "0\n0 1\n1 2\n1\n0 3\n2 4\n");
    // The new table has two rows, so the check runs over the full table size to show that marks
    // left by the eight earlier rows are gone too.
    ASSERT_TRUE(read(*t, dir / "apart.dat", {}));
    for (int r = 0; r < kTableSize; ++r)
        EXPECT_FALSE(t->shares[r]) << "row " << r;
    // Row 1 gives 2 at u = 1 and row 2 gives 3.5, halfway between 3 and 4, so v = 0.5 gives 2.75.
    EXPECT_EQ(t->lookup(1, 0.5), 2.75);
}

TEST(Tables, HintedLookupsFindWhatLookupsFromTheLowEndFind)
{
    ScratchFolder dir;
    // Rising rows, shared and not, with a repeated breakpoint; a row out of order; and a table
    // whose row headers are out of order.
    writeFile(dir / "rows.dat", "0\n0 1\n1 2\n1 5\n4 3\n"
                                "1\n0 5\n1 6\n1 2\n4 8\n"
                                "2\n-1 1\n1 1\n3 7\n"
                                "3\n2 2\n1 3\n3 4\n");
    writeFile(dir / "headers.dat", "2\n0 1\n4 2\n0\n0 3\n4 4\n1\n0 5\n4 6\n");
    writeFile(dir / "points.dat", "0 1\n1 2\n1 3\n2 5\n3 4\n4 0\n");
    auto rows = std::make_unique<Table2D>(), headers = std::make_unique<Table2D>();
    Table1D points;
    ASSERT_TRUE(read(*rows, dir / "rows.dat", {}));
    ASSERT_TRUE(read(*headers, dir / "headers.dat", {}));
    ASSERT_TRUE(read(points, dir / "points.dat", {}));
    // risingRows speaks of the row headers and rising[r] of the breakpoints within row r. A
    // repeated breakpoint still counts as rising, as in row 1; row 4 runs 2, 1, 3 and does not.
    EXPECT_TRUE(rows->risingRows);
    EXPECT_FALSE(headers->risingRows);
    const bool rising[] = {false, true, true, true, false};
    for (int r = 0; r <= 4; ++r)
        EXPECT_EQ(rows->rising[r], rising[r]) << "row " << r;
    EXPECT_TRUE(points.rising);

    // A path that creeps, jumps, stops on breakpoints and leaves the tables at both ends.
    std::vector<std::pair<double, double>> path;
    // u creeps from -1.5 up to 4.5 while v creeps from 3.5 down to -0.5, so a hint must follow in
    // both directions.
    for (int k = 0; k <= 400; ++k)
        path.emplace_back(-1.5 + 0.015 * k, 3.5 - 0.01 * k);
    for (double u : {0.0, 1.0, 4.0, 3.0, -1.0, 2.5, 1.0, 0.5, 9.0, 1.0})
        for (double v : {0.0, 1.0, 3.0, 2.5, -2.0, 5.0, 1.0})
            path.emplace_back(u, v);
    path.emplace_back(std::nan(""), 1.5);
    path.emplace_back(1.5, std::nan(""));
    // An ordinary point after the NaN queries shows that they leave the hints usable.
    path.emplace_back(1.5, 1.5);
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    // Each table keeps one hint for the whole path, so every lookup starts from where the last one
    // ended, and the order of the points matters.
    LookupHint inRows, inHeaders, inPoints;
    for (const auto& [u, v] : path) {
        EXPECT_TRUE(same(rows->lookup(u, v, inRows), rows->lookup(u, v))) << u << ", " << v;
        EXPECT_TRUE(same(headers->lookup(u, v, inHeaders), headers->lookup(u, v))) << u << ", " << v;
        EXPECT_TRUE(same(points.lookup(u, inPoints), points.lookup(u))) << u;
    }

    // A hint kept from a longer table is only a place to try: its old points are not read.
    writeFile(dir / "short.dat", "0 1\n1 2\n");
    ASSERT_TRUE(read(points, dir / "short.dat", {}));
    // Place 5 existed in the six-point table but lies past the two points loaded now. The value
    // 2.5 is held at the last y, 2, and 0.5 falls halfway between 1 and 2.
    inPoints.low = 5;
    EXPECT_EQ(points.lookup(2.5, inPoints), 2);
    EXPECT_EQ(points.lookup(0.5, inPoints), 1.5);
}
