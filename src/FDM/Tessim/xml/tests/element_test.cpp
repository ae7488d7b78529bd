/*
 * Checks Element through hand-built trees, without the XML reader: the unit factors, numeric reads
 * and their located errors, the child lookups and their cursor, child storage, the attribute
 * store, and the dispersion of reads. Most tests compare the element with an independent
 * reference, such as exact unit definitions, a std::map given the same edits, or a second AVRandom
 * started from the same seed. Dispersion depends on state outside the element, namely the
 * TESSIM_DISPERSE variable and the seed set through AVFDMExec, so those tests set both before they
 * read.
 */
#include "src/FDM/Tessim/xml/element.hpp"

#include "keelson/platform/environment_edit.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace Tessim;

namespace {

// A parent with one child <name unit=...>text</name>, both placed at "test.xml".
struct Doc {
    Element_ptr root = new Element("root");
    // An empty unit or text leaves out the attribute or the data line, which is how the tests get
    // an element without data. The returned pointer is lent by root and goes with it.
    Element* add(const std::string& name, const std::string& text, const std::string& unit = "", int line = 2)
    {
        Element* child = new Element(name);
        root->AddChild(child);
        child->SetParent(root.get());
        child->SetFileName("test.xml");
        child->SetLineNumber(line);
        if (!unit.empty())
            child->PutAttribute("unit", unit);
        if (!text.empty())
            child->AppendDataLine(text);
        return child;
    }
    Doc()
    {
        root->SetFileName("test.xml");
        root->SetLineNumber(1);
    }
};

// Sets TESSIM_DISPERSE for a scope, or removes it for null. The destructor removes the variable
// and does not bring back an earlier value, so guards must not be nested.
struct EnvGuard {
    explicit EnvGuard(const char* value)
    {
        if (value)
            keelson::platform::setEnv("TESSIM_DISPERSE", value);
        else
            keelson::platform::unsetEnv("TESSIM_DISPERSE");
    }
    ~EnvGuard() { keelson::platform::unsetEnv("TESSIM_DISPERSE"); }
};

} // namespace

// The stored factors are the reference; the exact definitions bound every one of them.
TEST(UnitConversion, FactorsOfTheTableAndTheirBounds)
{
    // One conversion: `stored` is the factor the table must return, rounding of its digits
    // included, and `exact` the ratio worked out from the definitions below.
    struct Case {
        const char* from;
        const char* to;
        double stored;
        double exact;
    };
    // Units in SI terms. A slug is the mass that one pound-force accelerates by 1 ft/s², so in
    // kilograms it is 0.45359237 * 9.80665 / 0.3048, about 14.5939.
    const double ft = 0.3048, lb = 0.45359237, slug = lb / ft * 9.80665, inch = 0.0254;
    // A gallon is 231 cubic inches, here in cubic metres; lbf is in newtons and hp in watts.
    const double gal = 231.0 * inch * inch * inch, lbf = lb * 9.80665, hp = 745.69987158227022;
    const Case cases[] = {
        {"FT", "M", 0.304799999536704, ft},
        {"M", "FT", 3.2808399, 1 / ft},
        {"IN", "M", 0.025399999961392, inch},
        {"M", "IN", 39.3700788, 1 / inch},
        {"CM", "FT", 0.032808399, 0.01 / ft},
        {"KM", "FT", 3280.8399, 1000 / ft},
        {"M2", "FT2", 10.76391044943201, 1 / (ft * ft)},
        {"CM2", "FT2", 0.0010763910449432012, 1e-4 / (ft * ft)},
        {"M2", "IN2", 1550.0031047182097, 1 / (inch * inch)},
        {"IN3", "CC", 16.387064, 16.387064},
        {"M3", "FT3", 35.3146667, 1 / (ft * ft * ft)},
        {"LTR", "IN3", 61.0237441, 1e-3 / (inch * inch * inch)},
        {"GAL", "FT3", 0.133681, gal / (ft * ft * ft)},
        {"IN3", "GAL", 0.004328989936518307, inch * inch * inch / gal},
        {"LTR", "GAL", 0.2641711740975684, 1e-3 / gal},
        {"M3", "GAL", 264.1711740975684, 1 / gal},
        {"CC", "GAL", 0.00026417117407476453, 1e-6 / gal},
        {"LBS", "KG", 0.45359237, lb},
        {"SLUG", "KG", 14.5939, slug},
        {"SLUG*FT2", "KG*M2", 1.35594, slug * ft * ft},
        {"RAD", "DEG", 57.29577951308232, 180 / M_PI},
        {"DEG/SEC", "RAD/SEC", 1 / 57.29577951308232, M_PI / 180},
        {"LBS/FT", "N/M", 14.5939, lbf / ft},
        {"WATTS", "HP", 0.001341022, 1 / hp},
        {"N", "LBS", 0.22482, 1 / lbf},
        {"KTS", "FT/SEC", 1.68781, 1852.0 / 3600 / ft},
        {"M/S", "KTS", 1.9438443308192273, 3600 / 1852.0},
        {"FT/S", "M/S", 0.304799999536704, ft},
        {"FT/SEC", "M/SEC", 0.304799999536704, ft},
        {"KM/SEC", "FT/SEC", 3280.8399, 1000 / ft},
        {"FT*LBS", "N*M", 1.35581795, lbf * ft},
        {"M4*SEC/KG", "FT4*SEC/SLUG", 1690.875058399721, slug / (ft * ft * ft * ft)},
        {"INHG", "PSF", 70.7180803, 3386.389 / (lbf / (ft * ft))},
        {"ATM", "INHG", 29.9246899, 101325 / 3386.389},
        {"PSI", "INHG", 2.03625437, lbf / (inch * inch) / 3386.389},
        {"INHG", "PA", 3386.0, 3386.389},
        {"LBS/FT2", "N/M2", 47.88024941661, lbf / (ft * ft)},
        {"LBS/FT2", "PA", 47.88024941661, lbf / (ft * ft)},
        {"KG/MIN", "LBS/MIN", 1 / 0.45359237, 1 / lb},
        {"N/SEC", "LBS/SEC", 0.224808943, 1 / lbf},
        {"LBS/HP*HR", "KG/KW*HR", 0.6083, lb / (hp / 1000)},
        {"KG/L", "LBS/GAL", 8.3454045, gal * 1000 / lb},
        {"PSF", "PSF", 1.0, 1.0},
    };
    for (const Case& c : cases) {
        const double* factor = Element::ConversionFactor(c.from, c.to);
        // Ends the test on a missing pair, since the next lines dereference the factor.
        ASSERT_NE(factor, nullptr) << c.from << " -> " << c.to;
        // Relative tolerance: it admits a last-digit difference from computing a factor as a
        // quotient, but no change to a stored digit of the table.
        EXPECT_NEAR(*factor, c.stored, std::fabs(c.stored) * 1e-14) << c.from << " -> " << c.to;
        // The wider bound leaves room for rounded table entries: INHG to PA is stored as 3386.0
        // against 3386.389, about 1.15e-4 off.
        EXPECT_NEAR(*factor / c.exact, 1.0, 3e-4) << c.from << " -> " << c.to;
    }
    // Pairs the table does not hold, and names without an identity pair.
    for (auto [from, to] : {std::pair{"LBS/MIN", "KG/MIN"}, {"KTS", "M/S"}, {"FT/S", "KTS"}, {"SLUG", "SLUG"},
                            {"CM", "CM"}, {"IN2", "IN2"}, {"ft", "M"}})
        EXPECT_EQ(Element::ConversionFactor(from, to), nullptr) << from << " -> " << to;
}

TEST(UnitConversion, ReadsConvertWarnAndFailWithTheirLocation)
{
    Doc doc;
    doc.add("angle", "7", "RAD", 4);
    testing::internal::CaptureStderr();
    // 7 * 57.29577951308232 = 401.0704565915762. The range is checked in both units, as 7 exceeds
    // 2*pi (about 6.283) and 401.07 exceeds 360, so one read gives two warnings and still returns
    // its value.
    EXPECT_DOUBLE_EQ(doc.root->FindElementValueInUnit("angle", "DEG"), 401.0704565915762);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("\nIn file test.xml: line 4\nangle value 7 RAD is outside the range [ -2*M_PI RAD ; +2*M_PI RAD ]"),
              std::string::npos) << warnings;
    EXPECT_NE(warnings.find("angle value 401.07 DEG is outside the range [ -360 DEG ; +360 DEG ]"), std::string::npos)
        << warnings;

    doc.add("plain", "12.5");
    EXPECT_EQ(doc.root->FindElementValueInUnit("plain", "M"), 12.5);  // no unit: no conversion

    struct Bad {
        const char* name;
        const char* text;
        const char* unit;
        const char* target;
        const char* message;
    };
    // In order: unit names are case sensitive; SLUG is a known unit but has no pair to itself, so
    // even a same-unit read fails; a unit written into the text makes it non-numeric; and an
    // element without a data line has its own message.
    const Bad bad[] = {
        {"lower", "1", "ft", "M", "Supplied unit: \"ft\" does not exist (typo?)."},
        {"mass", "1", "SLUG", "SLUG", "Supplied unit: \"SLUG\" cannot be converted to SLUG"},
        {"words", "3.5 FT", "", "FT", "Expected numeric value, but got: 3.5 FT"},
        {"empty", "", "", "FT", "Expected numeric value, but got no data"},
    };
    for (const Bad& b : bad) {
        doc.add(b.name, b.text, b.unit, 9);
        try {
            doc.root->FindElementValueInUnit(b.name, b.target);
            ADD_FAILURE() << b.name << " was read";
        } catch (const AVElementError& e) {
            EXPECT_STREQ(e.getMessage(), b.message);
            EXPECT_STREQ(e.getLocation().getPath(), "test.xml");
            EXPECT_EQ(e.getLocation().getLine(), 9);
            EXPECT_EQ(e.getFormattedMessage(), std::string("\nIn file test.xml: line 9\n") + b.message);
        }
    }
    try {
        doc.root->FindElementNumber("missing");
        ADD_FAILURE();
    } catch (const AVElementError& e) {
        EXPECT_STREQ(e.getMessage(), "Attempting to get non-existent element missing");
        EXPECT_EQ(e.getLocation().getLine(), 1);  // located at the element asked
    }
    testing::internal::CaptureStderr();
    // Unlike the numeric reads, a missing boolean does not throw: it warns and reads as false.
    EXPECT_FALSE(doc.root->FindElementBoolean("missing"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("non-existent element missing ;returning false"), std::string::npos);
}

TEST(Element, NumbersAttributesAndVectors)
{
    Doc doc;
    Element* multi = doc.add("multi", "1");
    multi->AppendDataLine("2");
    // Each line alone is a number, but a numeric read accepts exactly one data line.
    EXPECT_THROW(multi->GetDataNumber(), AVElementError);
    Element* odd = doc.add("odd", "1-2");
    EXPECT_THROW(odd->GetDataNumber(), AVElementError);  // not one number
    // Blanks around an attribute's number are accepted, as is an exponent: 2.5e1 reads as 25.
    odd->PutAttribute("gain", "  2.5e1 ");
    odd->PutAttribute("word", "e");
    odd->PutAttribute("none", "");
    EXPECT_EQ(odd->GetAttributeNumber("gain"), 25.0);
    EXPECT_THROW(odd->GetAttributeNumber("word"), AVElementError);
    EXPECT_THROW(odd->GetAttributeNumber("none"), AVElementError);
    EXPECT_THROW(odd->GetAttributeNumber("absent"), AVElementError);
    // Present but empty counts as having the attribute, although reading it as a number throws
    // above.
    EXPECT_TRUE(odd->HasAttribute("none"));
    // Replacing never adds: an absent name gives false and stays absent.
    EXPECT_FALSE(odd->ReplaceAttribute("absent", "1"));
    EXPECT_TRUE(odd->ReplaceAttribute("word", "w"));
    EXPECT_EQ(odd->GetAttribute("word"), "w");

    Element_ptr vec = new Element("location");
    // The unit stands on the vector element itself and applies to its components.
    vec->PutAttribute("unit", "IN");
    Element* y = new Element("y");
    y->AppendDataLine("24");
    vec->AddChild(y);
    Element* roll = new Element("roll");
    roll->AppendDataLine("12");
    vec->AddChild(roll);
    // roll fills the first component, 12 IN = 1 FT, and y the second, 24 IN = 2 FT; the third has
    // no element and reads as 0.
    const AVColumnVector3 v = vec->FindElementVectorInUnit("FT");
    EXPECT_EQ(v, AVColumnVector3(1.0, 2.0, 0.0));

    // An element on the stack must not be given to an Element_ptr, whose last handle would delete
    // it.
    Element line("l");
    line.AppendDataLine(" \t 1 2 ");
    line.AppendDataLine(" \t ");
    // Only leading blanks and tabs are trimmed, so the trailing blank stays. A line of nothing but
    // blanks is kept as it came, and an index past the last line gives empty text.
    EXPECT_EQ(line.GetDataLine(0), "1 2 ");
    EXPECT_EQ(line.GetDataLine(1), " \t ");
    EXPECT_EQ(line.GetDataLine(7), "");
}

TEST(Element, CursorOfTheChildLookups)
{
    Element_ptr root = new Element("root");
    for (const char* name : {"x", "a", "x"}) {
        Element* child = new Element(name);
        child->AppendDataLine(name);
        root->AddChild(child);
    }
    Element* first = root->FindChild("x");
    ASSERT_NE(first, nullptr);
    // Indexed access moves the cursor too, hence the fresh FindChild on the next line.
    Element* second = root->GetChild(2);
    root->FindChild("x");
    // FindChild matched index 0 and left the cursor at 1, so this search passes "a" and matches
    // index 2. The following one runs off the end, returns null and puts the cursor back to 0.
    EXPECT_EQ(root->FindNextChild("x"), second);
    EXPECT_EQ(root->FindNextChild("x"), nullptr);
    EXPECT_EQ(root->FindNextChild("x"), first);  // the cursor went back to 0
    EXPECT_EQ(root->CountChildren("x"), 2u);
    EXPECT_EQ(root->CountChildren(), 3u);
    // GetChild leaves the cursor on the child it returns, and GetNextChild steps before it reads:
    // 0 becomes 1, which is "a".
    root->GetChild(0);
    EXPECT_EQ(root->GetNextChild()->GetName(), "a");
    root->GetChild(2);
    EXPECT_EQ(root->GetNextChild(), nullptr);
    Element* last = root->GetChild(2);
    root->FindChild("x");
    // Mixing the two families skips a child: FindChild leaves the cursor at 1, GetNextChild steps
    // to 2, and "a" is passed over.
    EXPECT_EQ(root->GetNextChild(), last);  // the find family leaves the cursor after the child
    EXPECT_EQ(root->FindElementText("a"), "a");
    // A missing element reads as empty text, without an error.
    EXPECT_EQ(root->FindElementText("b"), "");

    // A child kept elsewhere outlives its parent without a parent link.
    Element_ptr kept = root->GetChild(1);
    // Sets the link explicitly, so the null checked below must come from the parent's destruction.
    kept->SetParent(root.get());
    root.reset();
    EXPECT_EQ(kept->GetParent(), nullptr);
}

// Children are kept in the element up to three and in an array beyond: every count around
// those bounds keeps its children in order, finds them by name and index, holds them while
// the parent lives and lets go of them (and of its link from those kept) when it goes.
TEST(Element, ChildrenOfEveryCountKeepTheirOrder)
{
    for (unsigned count : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 12u, 13u, 100u}) {
        Element_ptr root = new Element("root");
        std::vector<Element_ptr> made;
        for (unsigned i = 0; i < count; ++i) {
            made.push_back(new Element(i % 2 ? "odd" : "even"));
            made.back()->SetParent(root.get());
            root->AddChild(made.back().get());
        }
        ASSERT_EQ(root->GetNumChildren(), count);
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(root->GetChild(i), made[i].get()) << count;
            EXPECT_EQ(made[i].getNumRefs(), 2u) << count;  // ours and the parent's
        }
        // One past the last index gives null; for a count of 0 this asks an empty element for
        // index 0.
        EXPECT_EQ(root->GetChild(count), nullptr);
        std::vector<Element*> evens;
        // The loop has to stop at the first null, because the cursor is then back at 0 and another
        // call would find the first child again.
        for (Element* e = root->FindChild("even"); e; e = root->FindNextChild("even"))
            evens.push_back(e);
        // Even indices carry "even": of 5 children, 0, 2 and 4 make (5 + 1) / 2 = 3, which leaves
        // 5 / 2 = 2 odd ones.
        ASSERT_EQ(evens.size(), (count + 1) / 2);
        for (size_t i = 0; i < evens.size(); ++i)
            EXPECT_EQ(evens[i], made[2 * i].get());
        EXPECT_EQ(root->CountChildren("odd"), count / 2);
        std::string listing = "   Element Name: root\n";
        for (unsigned i = 0; i < count; ++i)
            listing += std::string("     Element Name: ") + (i % 2 ? "odd" : "even") + "\n";
        EXPECT_EQ(root->DumpText(), listing);
        // Drops the only handle on the root, whose destructor releases each child (2 references
        // become 1) and clears its parent link.
        root.reset();
        for (const Element_ptr& child : made) {
            EXPECT_EQ(child.getNumRefs(), 1u) << count;
            EXPECT_EQ(child->GetParent(), nullptr) << count;
        }
    }
}

TEST(Element, InheritedAttributesKeepTheirOwnValues)
{
    Element a("a"), b("b");
    a.PutAttribute("name", "mine");
    b.PutAttribute("name", "theirs");
    b.PutAttribute("extra", "1");
    // Only absent names are copied: "name" stays "mine" and "extra" comes over.
    a.InheritAttributes(&b);
    EXPECT_EQ(a.GetAttribute("name"), "mine");
    EXPECT_EQ(a.GetAttribute("extra"), "1");
}

// Attributes read as a map of the same puts does: listed by name whatever order they came
// in, one value a name, the first kept by AddNewAttribute and the last by PutAttribute and
// ReplaceAttribute. Names and values of every length the store's lengths take one, two and
// three bytes for, empty ones, names that prefix one another, bytes of every value (zero and
// 0x80 among them) and random edits over a few names.
TEST(Element, AttributesReadAsAMapOfTheSamePuts)
{
    // The fixed seed repeats the same edits on each run, so a failing round and step can be
    // reproduced.
    std::mt19937 rng(7);
    // Lengths are stored seven bits a byte: 127 is the last to fit one byte, 128 takes two and
    // 20000, above 16383, takes three. The name with a zero inside needs its explicit size, as
    // construction from the bare literal would stop at the zero.
    const std::vector<std::string> names = {"", "a", "ab", "b", "unit", "Unit", "name", std::string(1, '\x80'),
                                            std::string("z\0z", 3), std::string(127, 'n'), std::string(128, 'n'),
                                            std::string(20000, 'q')};
    const auto value = [&rng] {
        // 127 and 128, and 16383 and 16384, lie on either side of the points where a stored length
        // grows by a byte.
        static const size_t lengths[] = {0, 1, 15, 16, 127, 128, 300, 16383, 16384, 70000};
        std::string v(lengths[rng() % std::size(lengths)], ' ');
        for (char& c : v)
            c = static_cast<char>(rng() % 256);
        return v;
    };
    for (int round = 0; round < 40; ++round) {
        Element el("e");
        std::map<std::string, std::string> model;
        for (int step = 0; step < 30; ++step) {
            const std::string& n = names[rng() % names.size()];
            const std::string v = value();
            switch (rng() % 4) {
            case 0:
                el.PutAttribute(n, v);
                model[n] = v;
                break;
            case 1:
                if (n.find('\0') == std::string::npos) {  // the parser's texts end at a zero
                    el.AddNewAttribute(n.c_str(), v.substr(0, v.find('\0')).c_str());
                    // emplace leaves an existing entry alone, which is the rule AddNewAttribute
                    // follows.
                    model.emplace(n, v.substr(0, v.find('\0')));
                }
                break;
            case 2:
                // The return value is compared before the model changes; a replace of an absent
                // name must leave both sides as they were.
                EXPECT_EQ(el.ReplaceAttribute(n, v), model.count(n) == 1);
                if (model.count(n))
                    model[n] = v;
                break;
            default: {
                // When n is "a", the second put overwrites v, so the model takes its entries from
                // the attributes `other` really ends up with.
                Element other("o");
                other.PutAttribute(n, v);
                other.PutAttribute("a", "from other");
                el.InheritAttributes(&other);
                for (const auto& [theirs, v2] : other.GetAttributes())
                    model.emplace(theirs, v2);
                // Inheriting from itself finds every name already present and must change nothing,
                // so the model is not touched.
                el.InheritAttributes(&el);
            }
            }
            ASSERT_EQ(el.GetAttributes(), model) << "round " << round << " step " << step;
            for (const std::string& name : names) {
                EXPECT_EQ(el.HasAttribute(name), model.count(name) == 1);
                // An absent name also reads as empty text, hence the separate HasAttribute check.
                // The count test keeps model[name] from inserting the name it asks about.
                EXPECT_EQ(el.GetAttribute(name), model.count(name) ? model[name] : std::string());
            }
        }
        // GetAttributes returns a map, which sorts by itself, so the order in the store shows only
        // in this listing. std::string compares bytes as unsigned, so the name 0x80 comes after
        // the ASCII ones.
        std::string listing = "   Element Name: e";
        for (const auto& [n, v] : model)
            listing += "  " + n + " = " + v;
        EXPECT_EQ(el.DumpText(), listing + "\n");
    }
}

TEST(Dispersion, UniformReadsWithTheTessimGenerator)
{
    AVFDMExec exec;
    Doc doc;
    Element* item = doc.add("weight", "10");
    item->PutAttribute("dispersion", "1");
    item->PutAttribute("type", "uniform");

    auto draw = [&](int count) {
        std::vector<double> values;
        for (int i = 0; i < count; ++i)
            values.push_back(doc.root->FindElementNumber("weight"));
        return values;
    };
    {
        EnvGuard on("1");
        // Seeds the generator that the reads draw from; `reference` below repeats its sequence
        // from the same seed.
        exec.SetRandomSeed(42);
        const std::vector<double> values = draw(10000);
        for (double v : values)
            ASSERT_TRUE(v >= 9.0 && v <= 11.0) << v;
        // A uniform draw over -1 to 1 has a deviation of about 0.577, so the mean of 10000 reads
        // has one of about 0.006, well inside 0.02.
        EXPECT_NEAR(std::accumulate(values.begin(), values.end(), 0.0) / values.size(), 10.0, 0.02);
        // The sequence is the generator's own, the same on every platform.
        exec.SetRandomSeed(42);
        std::vector<double> first = draw(3);
        AVRandom reference(42);
        // Exact equality also shows that a read takes one draw and no more; an extra draw would
        // shift the later values.
        for (double v : first)
            EXPECT_EQ(v, 10.0 + reference.Uniform());
        exec.SetRandomSeed(42);
        EXPECT_EQ(draw(3), first);

        // A spread given in the value's unit is converted with it.
        Element* length = doc.add("length", "1", "M");
        // With a spread of 0 the magnitude must be exactly the converted metre; only the sign is
        // left to the draw, so fabs removes it.
        length->PutAttribute("dispersion", "0");
        length->PutAttribute("type", "uniformsigned");
        const double l = doc.root->FindElementValueInUnit("length", "FT");
        EXPECT_EQ(std::fabs(l), 3.2808399);
        length->PutAttribute("type", "normal");
        // "normal" is not a known dispersion type, and the read throws instead of returning the
        // plain value.
        EXPECT_THROW(doc.root->FindElementValueInUnit("length", "FT"), AVElementError);
    }
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not let the loop deduce one. With each of these settings the dispersion attribute is
    // ignored.
    for (const char* setting : {static_cast<const char*>(nullptr), "2", "0"}) {
        EnvGuard env(setting);
        for (double v : draw(100))
            ASSERT_EQ(v, 10.0);
    }
}

TEST(Dispersion, GaussianDrawsEnd)
{
    AVFDMExec exec;
    exec.SetRandomSeed(7);
    double sum = 0.0, squares = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double g = AVTesBase::GaussianRandom();
        sum += g;
        squares += g * g;
    }
    // For 20000 standard normal draws the mean has a deviation of about 0.007 and the mean square
    // one of 0.01, so both tolerances leave more than four deviations.
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    EXPECT_NEAR(squares / n, 1.0, 0.05);

    // Read through a value's dispersion: each read draws anew from the seeded generator, the
    // spread is in the value's unit, and a signed read takes the sign of the draw.
    Doc doc;
    Element* length = doc.add("length", "10", "M");
    length->PutAttribute("dispersion", "2");
    EnvGuard on("1");
    struct Case {
        const char* type;
        bool sign;
    };
    for (const Case& c : {Case{"gaussian", false}, Case{"gaussiansigned", true}}) {
        SCOPED_TRACE(c.type);
        length->PutAttribute("type", c.type);
        // Each type starts again from seed 11, to stay in step with its own `reference`.
        exec.SetRandomSeed(11);
        std::vector<double> values;
        for (int i = 0; i < 4000; ++i)
            values.push_back(doc.root->FindElementValueInUnit("length", "FT"));
        AVRandom reference(11);
        int negative = 0;
        double total = 0.0;
        for (size_t i = 0; i < values.size(); ++i) {
            const double r = reference.Gaussian();
            // Value and spread are both in metres and converted together: r = 0.5 gives (10 + 1) *
            // 3.2808399 = 36.0892389 FT, while a signed read with r = -0.5 gives -(10 - 1) *
            // 3.2808399 = -29.5275591 FT.
            const double drawn = (10.0 + r * 2.0) * 3.2808399;
            ASSERT_NEAR(values[i], c.sign && r < 0.0 ? -drawn : drawn, 1e-9) << i;
            negative += values[i] < 0.0;
            // Signed reads are averaged by magnitude, as their signs would otherwise cancel out
            // towards 0.
            total += c.sign ? std::fabs(values[i]) : values[i];
        }
        EXPECT_NEAR(total / values.size(), 10.0 * 3.2808399, 0.4) << "centred on the value";
        // Works both ways: signed reads must have more than 1333 negatives in 4000, and unsigned
        // ones must not, since a negative there takes a draw below -5.
        EXPECT_EQ(negative > int(values.size()) / 3, c.sign) << "about half the signed draws are negative";
    }
}
