/*
 * Checks lookup tables with one, two and three keys, and the property operands that stand for
 * named values. Tables are filled by streaming numbers into them or from an XML element, and
 * looked up with keys passed in or read from the property tree. Expected values come from
 * hand-worked cases, from a plain reimplementation compared bit by bit, and from SciPy. Some tests
 * run the probe program or a Python script, with their files in a scratch folder.
 */
#include "src/FDM/Tessim/math/table.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/parameter.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

using namespace Tessim;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// Goes through a real file so that errors raised from the elements carry a path and a line. Two
// documents kept in one folder need different names.
Element_ptr parseText(ScratchFolder& dir, const std::string& text, const std::string& name = "t.xml")
{
    writeFile(dir / name, text);
    AVXMLParse parser;
    return LoadTessimDocument(KSPath(dir / name), parser);
}

const char* kOneKey = "<table name=\"test/one\">\n <independentVar>x</independentVar>\n <tableData>\n"
                      "  0 10\n  1 20\n  2 40\n </tableData>\n</table>\n";

} // namespace

TEST(PropertyOperand, LateBindingSignAndConstancy)
{
    AVFDMExec exec;
    AVPropertyManager* pm = exec.GetPropertyManager();
    // The node does not exist yet: the operand keeps the name with its minus sign and looks for
    // the node when a value is wanted. While it is missing GetValue throws, and the operand does
    // not count as constant.
    KSSharedPtr<AVPropertyValue> negated = new AVPropertyValue("-velocities/u-fps", pm);
    EXPECT_TRUE(negated->IsLateBound());
    EXPECT_EQ(negated->GetSignedName(), "-velocities/u-fps");
    EXPECT_FALSE(negated->IsConstant());
    EXPECT_THROW(negated->GetValue(), AVEvaluationError);
    pm->GetNode("velocities/u-fps", true)->setDoubleValue(4.0);
    EXPECT_EQ(negated->GetValue(), -4.0);
    // Once bound, the operand answers with the node's own short name, where before it gave the
    // whole name it was built with.
    EXPECT_EQ(negated->GetSignedName(), "-u-fps");
    EXPECT_EQ(negated->GetFullPath(), "/fdm/tessim/velocities/u-fps");
    // SetValue writes the number as it is, and the sign is applied on reading: 3 goes into the
    // node and -3 comes out.
    EXPECT_TRUE(negated->SetValue(3.0));
    EXPECT_EQ(pm->GetNode("velocities/u-fps")->getDoubleValue(), 3.0);
    EXPECT_EQ(negated->GetValue(), -3.0);
    EXPECT_FALSE(negated->IsConstant());  // writable
    pm->GetNode("velocities/u-fps")->setAttribute(KSPropertyNode::WRITE, false);
    EXPECT_TRUE(negated->IsConstant());
    EXPECT_EQ(AVRealValue(0.1).GetName(), "constant value 0.100000");
}

TEST(Table, OneKeyThroughTheProbe)
{
    ScratchFolder dir;
    writeFile(dir / "t.xml", kOneKey);
    // Keys -5 and 7 lie outside and take the end values; 0.5 gives 10 + 0.5 * 10 = 15 and 1.5
    // gives 20 + 0.5 * 20 = 30.
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " table " + quoted(dir / "t.xml") + " -5 0.5 1.5 7 > " +
                      quoted(dir / "out") + " 2>/dev/null"),
              0);
    EXPECT_EQ(readFile(dir / "out"), "10\n15\n30\n40\n");
}

TEST(Table, LookupsHoldTheEdgesAndWalkBack)
{
    AVTable one(3);
    one << 0.0 << 10.0 << 1.0 << 20.0 << 2.0 << 40.0;
    // The order matters: after 100 has led to the last row, 0.25 must get back to the first
    // interval, 10 + 0.25 * 10 = 12.5. The last three keys fall exactly on breakpoints.
    const std::pair<double, double> cases[] = {{-5, 10}, {0.5, 15}, {1.5, 30}, {7, 40}, {100, 40}, {0.25, 12.5},
                                               {2, 40}, {1, 20}, {0, 10}};
    for (auto [key, value] : cases)
        EXPECT_DOUBLE_EQ(one.GetValue(key), value) << key;

    AVTable single(1);
    single << 3.0 << 7.0;
    for (double key : {-1.0, 3.0, 9.0})
        EXPECT_EQ(single.GetValue(key), 7.0);

    AVTable two(2, 2);
    // The two column keys, 0 and 10, come first, then each row's key followed by its values: row 0
    // holds 1 and 2, row 1 holds 3 and 4.
    two << 0.0 << 10.0 << 0.0 << 1.0 << 2.0 << 1.0 << 3.0 << 4.0;
    // Halfway both ways: 1.5 in row 0 and 3.5 in row 1, so 2.5 between them. The same keys are
    // asked again after lookups beyond both corners.
    EXPECT_DOUBLE_EQ(two.GetValue(0.5, 5.0), 2.5);
    EXPECT_DOUBLE_EQ(two.GetValue(-1.0, -1.0), 1.0);
    EXPECT_DOUBLE_EQ(two.GetValue(9.0, 99.0), 4.0);
    EXPECT_DOUBLE_EQ(two.GetValue(0.5, 5.0), 2.5);
}

// The value of a one-key table worked out the plain way: the first breakpoint at or above
// the key, and the straight line to it from the one before.
double plainOneKey(const std::vector<double>& b, const std::vector<double>& v, double key)
{
    // Settling the ends first leaves keys strictly inside, so the search below stops at the last
    // breakpoint at the latest. The key must not be NaN, for which no comparison would end the
    // search.
    if (key <= b.front())
        return v.front();
    if (key >= b.back())
        return v.back();
    size_t r = 1;
    while (!(key <= b[r]))
        ++r;
    const double span = b[r] - b[r - 1];
    double f = span == 0.0 ? 1.0 : (key - b[r - 1]) / span;
    f = f > 1.0 ? 1.0 : f;
    // Under a bit-exact comparison the form of this expression matters: (1 - f) * v0 + f * v1 can
    // round differently from v0 + f * (v1 - v0).
    return v[r - 1] + f * (v[r] - v[r - 1]);
}

// One-key lookups find their row from the key itself; whatever the spacing of the breakpoints
// (even, uneven, crowded, repeated, spread so wide the rows are searched instead), in whatever
// order the keys come (jumping, sweeping, staying in a row, going back and forth), and after
// the table is filled again, each value is the plain one to the bit.
TEST(Table, OneKeyLookupsGiveThePlainValueToTheBit)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Makes 40 breakpoints that do not go down. In the repeated kind the step at i = 3 is zero, so
    // breakpoints 2 and 3 are both -2.0.
    auto layout = [&](int kind) {
        std::vector<double> b;
        double x = -3.0;
        for (int i = 0; i < 40; ++i) {
            switch (kind) {
            case 0: x += 0.25; break;                                 // even
            case 1: x += 0.05 + 0.95 * unit(rng); break;              // uneven, up to 20:1
            case 2: x += i % 4 == 0 ? 1.0 : 1e-3; break;              // crowded in fours
            case 3: x += i % 3 == 0 ? 0.0 : 0.5; break;               // repeated breakpoints
            default: x = i < 39 ? x + 1e-9 : 1e9; break;              // too wide for stretches
            }
            b.push_back(x);
        }
        return b;
    };
    for (int kind = 0; kind < 5; ++kind) {
        const std::vector<double> b = layout(kind);
        std::vector<double> v;
        for (size_t i = 0; i < b.size(); ++i)
            v.push_back(std::sin(double(i)) * 100.0);
        AVTable t(int(b.size()));
        for (size_t i = 0; i < b.size(); ++i)
            t << b[i] << v[i];
        std::vector<double> keys;
        // The nearest doubles on both sides of a breakpoint show whether the row changes exactly
        // there.
        for (double x : b)
            keys.insert(keys.end(), {x, std::nextafter(x, -1e300), std::nextafter(x, 1e300)});
        for (int i = 0; i < 2000; ++i)
            keys.push_back(b.front() - 1.0 + (b.back() - b.front() + 2.0) * unit(rng));
        for (int i = 0; i < 2000; ++i)
            keys.push_back(b.front() + (b.back() - b.front()) * i / 2000.0);
        // Jumps that land in one row two or three times in a row, and keys that go back and
        // forth between two rows or hop one row on: a lookup tries the row found before only
        // while the keys stay in one row, and finds the same row either way.
        for (int i = 0; i < 500; ++i) {
            const double key = b.front() - 1.0 + (b.back() - b.front() + 2.0) * unit(rng);
            keys.insert(keys.end(), {key, std::nextafter(key, 1e300), key});
            if (i % 3 == 0)
                keys.push_back(std::nextafter(key, -1e300));
        }
        for (size_t i = 1; i + 1 < b.size(); ++i) {
            // Midpoints of two neighbouring rows. The sequence alternates and then repeats, so the
            // row found before is right for some lookups and wrong for others.
            const double low = 0.5 * (b[i - 1] + b[i]), high = 0.5 * (b[i] + b[i + 1]);
            keys.insert(keys.end(), {low, high, low, high, high, low, low, high});
        }
        keys.insert(keys.end(), {-1e300, 1e300, -std::numeric_limits<double>::infinity()});
        for (double key : keys)
            ASSERT_EQ(std::bit_cast<uint64_t>(t.GetValue(key)), std::bit_cast<uint64_t>(plainOneKey(b, v, key)))
                << "layout " << kind << ", key " << key;
        EXPECT_TRUE(std::isnan(t.GetValue(std::numeric_limits<double>::quiet_NaN())));
        // Filled again: the new breakpoints count from the next lookup on.
        std::vector<double> twice = b;
        std::ostringstream text;
        text.precision(17);
        // The breakpoint is doubled inside the output expression. Doubling is exact here, so key *
        // 2 keeps its place among the new breakpoints, and the 17 digits bring the numbers back
        // unchanged.
        for (size_t i = 0; i < b.size(); ++i)
            text << (twice[i] *= 2.0) << " " << v[i] << "\n";
        std::istringstream in(text.str());
        t << in;
        for (double key : keys)
            ASSERT_EQ(std::bit_cast<uint64_t>(t.GetValue(key * 2.0)), std::bit_cast<uint64_t>(plainOneKey(twice, v, key * 2.0)))
                << "layout " << kind << " filled again, key " << key * 2.0;
    }
}

TEST(Table, ThreeKeysFromAFileAndCopies)
{
    ScratchFolder dir;
    Element_ptr el = parseText(dir, "<table name=\"cube\">\n <independentVar lookup=\"row\">r</independentVar>\n"
                                    " <independentVar lookup=\"column\">c</independentVar>\n"
                                    " <independentVar lookup=\"table\">t</independentVar>\n"
                                    " <tableData breakPoint=\"0\">\n  0 1\n 0 0 1\n 1 2 3\n </tableData>\n"
                                    " <tableData breakPoint=\"10\">\n  0 1\n 0 10 11\n 1 12 13\n </tableData>\n"
                                    "</table>\n");
    AVFDMExec exec;
    AVPropertyManager* pm = exec.GetPropertyManager();
    KSSharedPtr<AVTable> t = new AVTable(pm, el.get());
    EXPECT_EQ(t->GetKind(), AVTable::ThreeD);
    // Plane 0 gives the mean of 0, 1, 2 and 3, which is 1.5; plane 10 gives 11.5; and 5 lies
    // halfway, so 6.5. A third key of 99 is held at the last plane.
    EXPECT_DOUBLE_EQ(t->GetValue(0.5, 0.5, 5.0), 6.5);
    EXPECT_DOUBLE_EQ(t->GetValue(1.0, 1.0, 99.0), 13.0);
    pm->GetNode("r", true)->setDoubleValue(1.0);
    pm->GetNode("c", true)->setDoubleValue(0.0);
    pm->GetNode("t", true)->setDoubleValue(2.5);
    // Reading the property runs the lookup with r, c and t taken from the tree: row 1, column 0 is
    // 2 in the first plane and 12 in the second, and a quarter of the way is 4.5.
    EXPECT_DOUBLE_EQ(pm->GetNode("cube")->getDoubleValue(), 2.0 + 0.25 * 10.0);
    EXPECT_FALSE(pm->GetNode("cube")->getAttribute(KSPropertyNode::WRITE));

    // A copy owns its sub-tables: it outlives the original.
    auto copy = std::make_unique<AVTable>(*t);
    t.reset();
    EXPECT_DOUBLE_EQ(copy->GetValue(0.5, 0.5, 5.0), 6.5);
    EXPECT_DOUBLE_EQ(copy->GetValue(), 4.5);
}

// 10000 random lookups in a two-key and a three-key table against SciPy.
TEST(Table, AgreesWithScipyRegularGridInterpolator)
{
    ScratchFolder dir;
    ASSERT_EQ(runTool("/usr/bin/python3 " + quoted(std::string(KS_TEST_DIR) + "/make_table_cases.py") + " " +
                      quoted(dir.path())),
              0);
    AVFDMExec exec;
    for (int dims : {2, 3}) {
        AVXMLParse parser;
        Element_ptr el = LoadTessimDocument(KSPath(dir / ("t" + std::to_string(dims) + ".xml")), parser);
        ASSERT_TRUE(el);
        KSSharedPtr<AVTable> t = new AVTable(exec.GetPropertyManager(), el.get());
        std::ifstream cases(dir / ("cases" + std::to_string(dims) + ".txt"));
        double r, c, k = 0.0, expected;
        int count = 0;
        double worst = 0.0;
        // k is read just for the three-key file and otherwise stays 0. A line cut short ends the
        // loop.
        while (cases >> r >> c && (dims == 2 || cases >> k) && cases >> expected) {
            const double v = dims == 2 ? t->GetValue(r, c) : t->GetValue(r, c, k);
            worst = std::max(worst, std::fabs(v - expected));
            ++count;
        }
        // An empty or short case file would leave worst small and pass; the count catches that.
        EXPECT_EQ(count, 10000);
        EXPECT_LT(worst, 1e-12) << dims << " keys";
    }
}

TEST(Table, MalformedTablesAreRefusedWithTheirLocation)
{
    struct Case {
        const char* text;
        const char* message;  // a part of the error's text
        int line;
    };
    const Case cases[] = {
        {"<function name=\"mytable\">\n<table>\n <independentVar>x</independentVar>\n <tableData>\n"
         "  0 1\n  1 2\n  1 3\n </tableData>\n</table>\n</function>\n",
         "  in row 3 of table in mytable:\n  1<=1", 2},
        {"<table>\n <independentVar lookup=\"COLUMN\">x</independentVar>\n <tableData>0 1</tableData>\n</table>\n",
         "Lookup table axis specification not understood: COLUMN", 2},
        {"<table name=\"short\">\n <independentVar>x</independentVar>\n <independentVar lookup=\"column\">y</independentVar>\n"
         " <tableData>\n  0 1 2\n  0 1 2 3\n  1 3\n </tableData>\n</table>\n",
         "Row 3 of table short holds 2 numbers where 4 are expected", 4},
        {"<table name=\"long\">\n <independentVar>x</independentVar>\n <tableData>\n  0 1\n  1 2 3\n </tableData>\n</table>\n",
         "Row 2 of table long holds 3 numbers where 2 are expected", 3},
        {"<table>\n <independentVar>x</independentVar>\n <tableData>\n  0 1\n  1 two\n </tableData>\n</table>\n",
         "not a number: two", 3},
        {"<table>\n <independentVar>x</independentVar>\n <independentVar lookup=\"column\">y</independentVar>\n"
         " <tableData>\n  0 1\n  0 1 2\n </tableData>\n</table>\n",
         "Not enough rows in the table data.", 4},
        {"<table>\n <independentVar>x</independentVar>\n <independentVar lookup=\"column\">y</independentVar>\n"
         " <tableData>\n  0\n  0 1\n  1 2\n </tableData>\n</table>\n",
         "Not enough columns in table data.", 4},
        {"<table type=\"external\"><tableData>0 1</tableData></table>", "An unknown table type attribute is listed: external",
         1},
        {"<table><tableData>0 1</tableData></table>", "No independent variable found for table.", 1},
    };
    ScratchFolder dir;
    AVFDMExec exec;
    for (const Case& c : cases) {
        Element_ptr root = parseText(dir, c.text);
        // el is a bare pointer into the tree, so root has to stay alive as long as it is used.
        Element* el = root->GetName() == "table" ? root.get() : root->FindChild("table");
        try {
            KSSharedPtr<AVTable> t = new AVTable(exec.GetPropertyManager(), el);
            ADD_FAILURE() << c.text;
        } catch (const AVElementError& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos) << e.getMessage();
            EXPECT_EQ(e.getLocation().getLine(), c.line) << c.text;
            EXPECT_EQ(std::string(e.getLocation().getPath()), dir / "t.xml");
        }
    }
    writeFile(dir / "short.xml", "<table name=\"s\">\n <independentVar>x</independentVar>\n <tableData>\n  0 1\n  1\n"
                                 " </tableData>\n</table>\n");
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " table " + quoted(dir / "short.xml") + " 1 2> " + quoted(dir / "err")), 1);
    EXPECT_EQ(readFile(dir / "err"), "\nIn file " + (dir / "short.xml") +
                                         ": line 3\nRow 2 of table s holds 1 numbers where 2 are expected: 1\n");
}

TEST(Table, PublishedNamesAndPrefixes)
{
    ScratchFolder dir;
    AVFDMExec exec;
    AVPropertyManager* pm = exec.GetPropertyManager();
    const char* gear = "<table name=\"gear/unit-#/table\">\n <independentVar>x</independentVar>\n <tableData>0 1</tableData>\n</table>";
    const char* thrust = "<table name=\"thrust table\">\n <independentVar>x</independentVar>\n <tableData>0 1</tableData>\n</table>";
    Element_ptr g = parseText(dir, gear, "g.xml");
    Element_ptr t = parseText(dir, thrust, "th.xml");
    // A # in the name is replaced by the prefix. Without one, the prefix becomes a parent node,
    // and the blank in the name turns into a dash: engine/thrust-table.
    KSSharedPtr<AVTable> a = new AVTable(pm, g.get(), "2");
    KSSharedPtr<AVTable> b = new AVTable(pm, t.get(), "engine");
    EXPECT_EQ(a->GetName(), "gear/unit-2/table");
    EXPECT_TRUE(pm->HasNode("gear/unit-2/table"));
    EXPECT_TRUE(pm->HasNode("engine/thrust-table"));
    // b still holds engine/thrust-table, and a second table may not feed the same property.
    EXPECT_THROW(KSSharedPtr<AVTable>(new AVTable(pm, t.get(), "engine")), AVElementError);  // tied already
    // A destroyed table lets its property go.
    a.reset();
    EXPECT_FALSE(pm->GetNode("gear/unit-2/table")->isTied());
}
