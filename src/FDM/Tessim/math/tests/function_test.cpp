#include "src/FDM/Tessim/math/function.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <random>

using namespace Tessim;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kD2R = 0.017453292519943295;

// Reads "<function>" + body + "</function>" from a file of its own.
struct Loader {
    ScratchFolder dir;
    AVFDMExec exec;
    int count = 0;
    Element_ptr parse(const std::string& body)
    {
        const std::string file = dir / ("f" + std::to_string(count++) + ".xml");
        writeFile(file, body);
        AVXMLParse parser;
        return LoadTessimDocument(KSPath(file), parser);
    }
    AVFunction_ptr function(const std::string& body, const std::string& prefix = "")
    {
        Element_ptr el = parse("<function>\n" + body + "\n</function>\n");
        return new AVFunction(&exec, el.get(), prefix);
    }
    double value(const std::string& body) { return function(body)->GetValue(); }
    /// The value of an operation element's own rule: no function holds it, so nothing is folded
    /// and a value that is not finite (which a function refuses) is seen as it is.
    double rule(const std::string& body)
    {
        Element_ptr el = parse(body);
        AVParameter_ptr operation = MakeOperation(&exec, el.get(), "", nullptr);
        return operation->GetValue();
    }
    AVPropertyManager* pm() { return exec.GetPropertyManager(); }
};

std::string v(double x)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "<v>%.17g</v>", x);
    return buffer;
}

std::string op(const std::string& name, std::initializer_list<double> args)
{
    std::string body = "<" + name + ">";
    for (double a : args)
        body += v(a);
    return body + "</" + name + ">";
}

} // namespace

TEST(FunctionOperations, ValuesAgainstLibm)
{
    Loader l;
    struct Case {
        std::string body;
        double expected;
    };
    const Case cases[] = {
        {op("sin", {0.7}), std::sin(0.7)},
        {op("cos", {0.7}), std::cos(0.7)},
        {op("tan", {0.7}), std::tan(0.7)},
        {op("asin", {0.3}), std::asin(0.3)},
        {op("acos", {0.3}), std::acos(0.3)},
        {op("atan", {3.0}), std::atan(3.0)},
        {op("exp", {1.5}), std::exp(1.5)},
        {op("abs", {-2.5}), 2.5},
        {op("floor", {-2.5}), -3.0},
        {op("ceil", {-2.5}), -2.0},
        {op("pow", {2.0, 0.5}), std::pow(2.0, 0.5)},
        {op("atan2", {1.0, -1.0}), std::atan2(1.0, -1.0)},
        {op("min", {3.0, -1.0, 2.0}), -1.0},
        {op("max", {3.0, -1.0, 2.0}), 3.0},
        {op("sum", {1.0, 2.0, 3.5}), 6.5},
        {op("avg", {1.0, 2.0, 6.0}), 3.0},
        {op("difference", {10.0, 2.0, 3.0}), 5.0},
        {op("product", {2.0, 3.0, 4.0}), 24.0},
        {op("quotient", {1.0, 4.0}), 0.25},
        {op("quotient", {-1.0, 0.0}), -kInf},
        {op("quotient", {1.0, -0.0}), -kInf},
        {op("sign", {0.0}), 1.0},
        {op("sign", {-3.0}), -1.0},
        {op("sqrt", {-4.0}), -kInf},
        {op("sqrt", {16.0}), 4.0},
        {op("ln", {0.0}), -kInf},
        {op("log2", {8.0}), 2.9999999999999996},
        {op("log10", {1000.0}), 3.0},
        {op("todegrees", {30.0}), 1718.8733853924698},
        {op("toradians", {180.0}), M_PI},
        {op("mod", {7.9, 3.2}), 1.0},
        {op("mod", {-7.0, 3.0}), -1.0},
        {op("mod", {5.0, 0.5}), kInf},
        {op("fmod", {-7.5, 2.0}), std::fmod(-7.5, 2.0)},
        {op("fmod", {1.0, 0.0}), kInf},
        {op("fraction", {-2.75}), -0.75},
        {op("integer", {-2.75}), -2.0},
        {op("lt", {1.0, 2.0}), 1.0},
        {op("le", {2.0, 2.0}), 1.0},
        {op("gt", {1.0, 2.0}), 0.0},
        {op("ge", {1.0, 2.0}), 0.0},
        {op("eq", {2.0, 2.0}), 1.0},
        {op("nq", {2.0, 2.0}), 0.0},
        {op("and", {0.5, 1.0}), 1.0},
        {op("and", {0.0, 7.0}), 0.0},  // stops at the first false operand
        {op("or", {0.0, -1.0}), 1.0},
        {op("not", {0.0}), 1.0},
        {op("ifthen", {1e-10, 5.0, 6.0}), 6.0},
        {op("ifthen", {1.0, 5.0, 6.0}), 5.0},
        {op("interpolate1d", {0.5, 0.0, 10.0, 1.0, 20.0}), 15.0},
        {op("interpolate1d", {-1.0, 0.0, 10.0, 1.0, 20.0}), 10.0},
        {op("interpolate1d", {2.0, 0.0, 10.0, 1.0, 20.0}), 20.0},
        {op("interpolate1d", {1.0, 0.0, 0.0, 1.0, 10.0, 2.0, 20.0}), 10.0},
        {op("interpolate1d", {2.5, 0.0, 0.0, 1.0, 10.0, 2.0, 20.0, 3.0, 40.0, 4.0, 80.0}), 30.0},
        {op("switch", {1.5, 10.0, 20.0, 30.0}), 30.0},
        {op("switch", {0.49, 10.0, 20.0, 30.0}), 10.0},
        {op("rotation_alpha_local", {10.0, 0.0, 0.0, 0.0, 0.0, 0.0}), 10.0},
        {op("rotation_bf_to_wf", {1.0, 2.0, 3.0, 0.0, 0.0, 0.0, 3.7}), 3.0},
        {"<pi/>", M_PI},
    };
    for (const Case& c : cases) {
        const double got = std::isfinite(c.expected) ? l.value(c.body) : l.rule(c.body);
        if (std::isinf(c.expected))
            EXPECT_EQ(got, c.expected) << c.body;
        else
            EXPECT_NEAR(got, c.expected, 1e-15 * std::max(1.0, std::fabs(c.expected))) << c.body;
    }
    EXPECT_TRUE(std::isnan(l.rule(op("quotient", {0.0, 0.0}))));
    EXPECT_EQ(l.value(op("log2", {8.0})), 2.9999999999999996);  // exactly, not 3
}

// The rotations against Eigen's rotations of the same vectors by the same angles.
TEST(FunctionOperations, RotationsAgreeWithEigen)
{
    Loader l;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> angle(-80.0, 80.0), comp(-3.0, 3.0);
    for (int i = 0; i < 50; ++i) {
        const double a = angle(rng), b = angle(rng), g = angle(rng);
        const Eigen::Vector3d vec(comp(rng), comp(rng), comp(rng));
        // Wind to body: -alpha about y, beta about z, -gamma about x, each in turn.
        const Eigen::Matrix3d r = (Eigen::AngleAxisd(-a * kD2R, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(b * kD2R, Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(-g * kD2R, Eigen::Vector3d::UnitX()))
                                      .toRotationMatrix();
        const Eigen::Vector3d wind = r.transpose() * vec, body = r * vec;
        for (int k = 1; k <= 3; ++k) {
            EXPECT_NEAR(l.value(op("rotation_bf_to_wf", {vec.x(), vec.y(), vec.z(), a, b, g, double(k)})), wind(k - 1),
                        1e-12);
            EXPECT_NEAR(l.value(op("rotation_wf_to_bf", {vec.x(), vec.y(), vec.z(), a, b, g, double(k)})), body(k - 1),
                        1e-12);
        }
        // The wind axis in the local frame of an attitude: its elevation and azimuth.
        const double phi = angle(rng), theta = angle(rng), psi = angle(rng) + 90.0;
        const Eigen::Matrix3d toBody = (Eigen::AngleAxisd(psi * kD2R, Eigen::Vector3d::UnitZ()) *
                                        Eigen::AngleAxisd(theta * kD2R, Eigen::Vector3d::UnitY()) *
                                        Eigen::AngleAxisd(phi * kD2R, Eigen::Vector3d::UnitX()))
                                           .toRotationMatrix()
                                           .transpose();
        const Eigen::Vector3d u(std::cos(a * kD2R) * std::cos(b * kD2R), std::sin(b * kD2R),
                                std::sin(a * kD2R) * std::cos(b * kD2R));
        const Eigen::Vector3d A = toBody * u;
        EXPECT_NEAR(l.value(op("rotation_alpha_local", {a, b, g, phi, theta, psi})), std::atan2(A.z(), A.x()) / kD2R,
                    1e-9);
        EXPECT_NEAR(l.value(op("rotation_beta_local", {a, b, g, phi, theta, psi})),
                    std::atan2(A.y(), std::hypot(A.x(), A.z())) / kD2R, 1e-9);
    }
    // Straight up the local y axis the angles are fixed.
    EXPECT_EQ(l.value(op("rotation_beta_local", {0.0, 90.0, 0.0, 0.0, 0.0, 0.0})), 90.0);
    EXPECT_EQ(l.value(op("rotation_beta_local", {0.0, -90.0, 0.0, 0.0, 0.0, 0.0})), -90.0);
}

TEST(FunctionOperations, RandomDrawsFromTheTessimGenerator)
{
    Loader l;
    AVFunction_ptr u = l.function("<urandom/>");
    l.exec.SetRandomSeed(3);
    const double first = u->GetValue();
    AVRandom reference(3);
    EXPECT_EQ(first, reference.Uniform());
    EXPECT_FALSE(u->IsConstant());
    for (int i = 0; i < 1000; ++i) {
        const double x = u->GetValue();
        ASSERT_TRUE(x >= -1.0 && x <= 1.0);
    }
    AVFunction_ptr g = l.function("<random/>");
    l.exec.SetRandomSeed(3);
    const double a = g->GetValue();
    l.exec.SetRandomSeed(3);
    EXPECT_EQ(g->GetValue(), a);
}

// Errors while evaluating are reported once and the node keeps its last value.
TEST(FunctionOperations, EvaluationErrorsHoldTheLastValue)
{
    Loader l;
    KSPropertyNode* index = l.pm()->GetNode("fcs/index", true);
    index->setDoubleValue(1.0);
    AVFunction_ptr sw = l.function("<switch><p>fcs/index</p><v>10</v><v>20</v><v>30</v></switch>");
    AVFunction_ptr cond = l.function("<and><p>fcs/index</p><v>1</v></and>");
    AVFunction_ptr rot = l.function("<rotation_bf_to_wf><v>1</v><v>2</v><v>3</v><v>0</v><v>0</v><v>0</v>"
                                    "<p>fcs/index</p></rotation_bf_to_wf>");
    AVFunction_ptr missing = l.function("<sum><p>fcs/not-yet</p><v>1</v></sum>");
    EXPECT_EQ(sw->GetValue(), 20.0);
    EXPECT_EQ(cond->GetValue(), 1.0);
    EXPECT_EQ(rot->GetValue(), 1.0);

    struct Case {
        double index;
        const char* message;
    };
    for (const Case& c : {Case{3.0, ") selected a value above the range of supplied values[0:2] - not enough values were supplied."},
                          Case{-0.2, ") is negative."}}) {
        index->setDoubleValue(c.index);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sw->GetValue(), 20.0);
        EXPECT_EQ(sw->GetValue(), 20.0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find(c.message), err.rfind(c.message));  // once
        index->setDoubleValue(1.0);
        EXPECT_EQ(sw->GetValue(), 20.0);
    }
    index->setDoubleValue(2.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cond->GetValue(), 1.0);
    EXPECT_EQ(rot->GetValue(), 2.0);
    index->setDoubleValue(0.9);
    EXPECT_EQ(rot->GetValue(), 2.0);
    EXPECT_EQ(missing->GetValue(), 0.0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Malformed conditional check in function definition."), std::string::npos);
    EXPECT_NE(err.find("The index must be one of the integer value 1, 2 or 3."), std::string::npos);
    EXPECT_NE(err.find("The property fcs/not-yet does not exist."), std::string::npos);
    l.pm()->GetNode("fcs/not-yet", true)->setDoubleValue(4.0);
    EXPECT_EQ(missing->GetValue(), 5.0);
}

TEST(Function, LoadErrorsAreLocated)
{
    Loader l;
    struct Case {
        std::string body;
        std::string message;
        int line;
    };
    const Case cases[] = {
        {"", "<function> should have at least 1 argument(s).", 1},
        {"<description>d</description>", "<function> should have at least 1 argument(s).", 1},
        {"<v>1</v><v>2</v>", "<function> should have no more than 1 argument(s).", 1},
        {"<sin><v>1</v><v>2</v></sin>", "<sin> should have no more than 1 argument(s).", 2},
        {"<random><v>1</v></random>", "<random> should have no more than 0 argument(s).", 2},
        {"<and><v>1</v></and>", "<and> should have at least 2 argument(s).", 2},
        {"<sum></sum>", "<sum> should have at least 2 argument(s).", 2},
        {op("interpolate1d", {0.5, 0.0, 10.0, 1.0, 20.0, 3.0}), "<interpolate1d> must have an odd number of arguments.", 2},
        {"<p>propulsion/engine[#]/thrust</p>", "Illegal use of the special character '#'", 2},
        {"<v>fast</v>", "Expected numeric value, but got: fast", 2},
    };
    for (const Case& c : cases) {
        try {
            l.function(c.body);
            ADD_FAILURE() << c.body;
        } catch (const AVElementError& e) {
            EXPECT_EQ(e.getMessage(), c.message) << c.body;
            EXPECT_EQ(e.getLocation().getLine(), c.line) << c.body;
        }
    }
    EXPECT_THROW(l.function("<sin/>"), WrongNumberOfArguments);
    // A one-operand sum is its operand; an unknown element is skipped with a message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(l.value("<sum><v>2</v></sum>"), 2.0);
    EXPECT_EQ(l.value("<sum><v>2</v><bogus/><v>3</v></sum>"), 5.0);
    EXPECT_EQ(l.value("<description>d</description><v>4</v>"), 4.0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("<sum> only has one argument which makes it a no-op."), std::string::npos);
    EXPECT_NE(err.find("Bad operation <bogus> detected in configuration file"), std::string::npos);
    l.pm()->GetNode("propulsion/engine[1]/thrust", true)->setDoubleValue(7.0);
    EXPECT_EQ(l.function("<p>propulsion/engine[#]/thrust</p>", "1")->GetValue(), 7.0);
}

TEST(Function, FoldingPublicationAndCaching)
{
    Loader l;
    AVFunction_ptr folded = l.function("<product name=\"aero/six\"><v>2</v><v>3</v></product>");
    EXPECT_EQ(folded->GetValue(), 6.0);
    ASSERT_EQ(folded->GetOperands().size(), 1u);
    EXPECT_TRUE(folded->GetOperands()[0]->IsConstant());
    KSPropertyNode* six = l.pm()->GetNode("aero/six");
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->getDoubleValue(), 6.0);
    EXPECT_FALSE(six->isTied());
    EXPECT_FALSE(six->setDoubleValue(1.0));

    KSPropertyNode* u = l.pm()->GetNode("velocities/u-fps", true);
    u->setDoubleValue(10.0);
    Element_ptr el = l.parse("<function name=\"thrust-#\">\n<sum><p>velocities/u-fps</p><v>1</v></sum>\n</function>");
    AVFunction_ptr thrust = new AVFunction(&l.exec, el.get(), "2");
    EXPECT_EQ(thrust->GetName(), "thrust-2");
    EXPECT_EQ(l.pm()->GetNode("thrust-2")->getDoubleValue(), 11.0);
    EXPECT_FALSE(l.pm()->GetNode("thrust-2")->setDoubleValue(1.0));
    testing::internal::CaptureStderr();
    try {
        AVFunction_ptr again = new AVFunction(&l.exec, el.get(), "2");
        ADD_FAILURE();
    } catch (const AVElementError& e) {
        EXPECT_STREQ(e.getMessage(), "Failed to bind the property to an existing already tied node.");
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Property thrust-2 has already been successfully bound (late)."),
              std::string::npos);
    // A numeric prefix without "#" publishes nothing rather than tying the root.
    testing::internal::CaptureStderr();
    Element_ptr plain = l.parse("<function name=\"drag\">\n<p>velocities/u-fps</p>\n</function>");
    AVFunction_ptr drag = new AVFunction(&l.exec, plain.get(), "3");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Malformed function name with number: 3"), std::string::npos);
    EXPECT_EQ(drag->GetBoundNode(), nullptr);
    EXPECT_FALSE(l.pm()->GetRoot()->isTied());

    thrust->SetCaching(true);
    u->setDoubleValue(20.0);
    EXPECT_EQ(thrust->GetValue(), 11.0);
    thrust->SetCaching(false);
    EXPECT_EQ(thrust->GetValue(), 21.0);
    // Destroyed, the function lets its property go with the value read last.
    thrust.reset();
    EXPECT_FALSE(l.pm()->GetNode("thrust-2")->isTied());

    // copyto writes every value the function computes.
    l.pm()->GetNode("aero/copy", true);
    Element_ptr copy = l.parse("<function copyto=\"aero/copy\">\n<p>velocities/u-fps</p>\n</function>");
    AVFunction_ptr c = new AVFunction(&l.exec, copy.get());
    c->GetValue();
    EXPECT_EQ(l.pm()->GetNode("aero/copy")->getDoubleValue(), 20.0);
}

TEST(Function, ProbeFoldsAndPublishes)
{
    ScratchFolder dir;
    writeFile(dir / "f.xml", "<system>\n <function name=\"aero/folded\">\n  <product name=\"aero/six\"><v>2</v><v>3</v></product>\n"
                             " </function>\n <function name=\"thrust-#\">\n  <sum><v>1</v><p>fcs/throttle</p></sum>\n"
                             " </function>\n</system>\n");
    writeFile(dir / "p.xml", "<system>\n <function name=\"thrust-#\">\n  <product><v>2</v><v>3</v></product>\n"
                             " </function>\n</system>\n");
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " function " + quoted(dir / "p.xml") + " 2 > " + quoted(dir / "out")), 0);
    EXPECT_EQ(readFile(dir / "out"), "thrust-2 = 6\nproperty thrust-2 = 6 (tied) (read-only)\n");
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " function " + quoted(dir / "f.xml") + " > " + quoted(dir / "out") +
                      " 2>/dev/null"),
              1);  // "thrust-#" with no number is no property name
}

TEST(TemplateFunction, AppliedToPropertiesAndReentrant)
{
    Loader l;
    l.pm()->GetNode("a", true)->setDoubleValue(3.0);
    l.pm()->GetNode("b", true)->setDoubleValue(5.0);
    Element_ptr t = l.parse("<function name=\"double\" type=\"template\">\n<product><p> # </p><v>2</v></product>\n</function>");
    l.exec.AddTemplateFunc("double", new AVTemplateFunc(&l.exec, t.get()));
    AVFunction_ptr f = l.function("<sum><p apply=\"double\">a</p><p apply=\"double\">-b</p></sum>");
    EXPECT_EQ(f->GetValue(), 16.0);  // 6 + 10: the template does not negate

    // The template reached again while it evaluates: its operand is a function that applies
    // the same template, read twice.
    Element_ptr twice = l.parse("<function name=\"twice\" type=\"template\">\n<sum><p>#</p><p>#</p></sum>\n</function>");
    l.exec.AddTemplateFunc("twice", new AVTemplateFunc(&l.exec, twice.get()));
    Element_ptr nested = l.parse("<function name=\"c\">\n<p apply=\"twice\">a</p>\n</function>");
    AVFunction_ptr c = new AVFunction(&l.exec, nested.get());
    AVFunction_ptr g = l.function("<p apply=\"twice\">c</p>");
    EXPECT_EQ(c->GetValue(), 6.0);
    EXPECT_EQ(g->GetValue(), 12.0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(l.value("<sum><p apply=\"nothing\">a</p><v>1</v><v>2</v></sum>"), 3.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("  No function by the name nothing has been defined."),
              std::string::npos);
    Element_ptr bad = l.parse("<function type=\"template\">\n<p>engine/#/x</p>\n</function>");
    EXPECT_THROW(AVTemplateFunc(&l.exec, bad.get()), AVElementError);
}

// Tables over the same breakpoints share where their key lands, whatever keys them: each still
// gives, bit for bit, what a table of its own gives, at and beyond the edges, on the
// breakpoints, between them and after jumps of its key.
TEST(Function, TablesSharingTheirBreakpointsGiveTheirOwnValues)
{
    Loader l;
    KSPropertyNode* a = l.pm()->GetNode("test/a", true);
    KSPropertyNode* b = l.pm()->GetNode("test/b", true);
    auto table = [](const char* key, const char* rows) {
        return std::string("<product><p>") + key + "</p><table><independentVar>" + key +
               "</independentVar><tableData>" + rows + "</tableData></table></product>";
    };
    const char* const same[2] = {"-1 5\n0 -0.5\n0.5 2\n2 3", "-1 1\n0 0\n0.5 -7\n2 0.25"};
    const char* const other = "-1 1\n0.25 2\n3 4";
    std::vector<AVFunction_ptr> shared, own;
    for (int copy = 0; copy < 2; ++copy) {
        std::vector<AVFunction_ptr>& set = copy == 0 ? shared : own;
        set.push_back(l.function(table("test/a", same[0])));
        set.push_back(l.function(table("test/b", same[1])));
        set.push_back(l.function(table("test/a", same[1])));
        set.push_back(l.function(table("test/b", other)));
    }
    ShareTableCursors(shared);
    const double keys[][2] = {{-2, 0.1}, {-1, -1}, {0.25, 0.25}, {0.25, 1.9}, {0, 2}, {1.5, -0.5}, {7, 0.5}, {-0.0, 0.0}};
    for (const auto& k : keys) {
        a->setDoubleValue(k[0]);
        b->setDoubleValue(k[1]);
        for (size_t i = 0; i < shared.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(shared[i]->GetValue()), std::bit_cast<uint64_t>(own[i]->GetValue()))
                << "function " << i << " at " << k[0] << ", " << k[1];
    }
}

// A property published from a model's variable is read from the variable while the node keeps
// that tie and reads plainly; otherwise as the node reads.
TEST(Function, OperandsReadTiedVariablesAsTheirNodesDo)
{
    Loader l;
    double variable = 2.0;
    l.pm()->TieAccessor("test/x", AVTiedVariable(&variable), true, false, &variable);
    AVFunction_ptr f = l.function("<product><p>-test/x</p><v>3</v></product>");
    EXPECT_EQ(f->GetValue(), -6.0);
    variable = 4.0;
    EXPECT_EQ(f->GetValue(), -12.0);
    KSPropertyNode* x = l.pm()->GetNode("test/x");
    EXPECT_FALSE(x->setDoubleValue(1.0));  // published read-only
    x->setAttribute(KSPropertyNode::READ, false);
    EXPECT_EQ(f->GetValue(), -3.0 * x->getDoubleValue());
    x->setAttribute(KSPropertyNode::READ, true);
    l.pm()->Untie(x);
    variable = 5.0;
    EXPECT_EQ(f->GetValue(), -3.0 * x->getDoubleValue());
    EXPECT_NE(f->GetValue(), -15.0);
    // Tied again, to another variable: that one is read.
    double other = 0.0;
    l.pm()->TieAccessor("test/x", AVTiedVariable(&other), true, false, &other);
    other = 7.0;
    EXPECT_EQ(f->GetValue(), -21.0);
    l.pm()->Untie(x);
}

// A function that reads its own property, directly or through another function, reads its
// previous value there: each evaluation goes once round the cycle, the cycle is reported once
// with the function's file and line, and a read of the property from outside (the flight-model
// shell's state copy) is no different.
TEST(Function, ACycleReadsThePreviousValueOnce)
{
    Loader l;
    struct Case {
        std::vector<std::string> functions;  // published in this order; the first is read
        std::vector<double> values;          // its value at the first reads
        std::string cycle;
    };
    const Case cases[] = {
        {{"<function name=\"self\">\n<sum><p>self</p><v>1</v></sum>\n</function>"}, {1, 2, 3}, "(self -> self)"},
        {{"<function name=\"pair/a\">\n<sum><p>pair/b</p><v>1</v></sum>\n</function>",
          "<function name=\"pair/b\">\n<product><p>pair/a</p><v>2</v></product>\n</function>"},
         {1, 3, 7},
         "(pair/a -> pair/b -> pair/a)"},
        // The cycle closed by a named operation inside the function.
        {{"<function name=\"outer\">\n<sum name=\"inner\">\n<p>outer</p><v>2</v></sum>\n</function>"},
         {2, 4, 6},
         "(outer -> outer)"},
    };
    for (const Case& c : cases) {
        std::vector<AVFunction_ptr> made;
        std::vector<std::string> files;
        for (const std::string& text : c.functions) {
            files.push_back(l.dir / ("f" + std::to_string(l.count) + ".xml"));
            Element_ptr el = l.parse(text);
            made.emplace_back(new AVFunction(&l.exec, el.get()));
        }
        KSPropertyNode* node = l.pm()->GetNode(made[0]->GetName());
        testing::internal::CaptureStderr();
        EXPECT_EQ(made[0]->GetValue(), c.values[0]) << c.cycle;
        EXPECT_EQ(node->getDoubleValue(), c.values[1]) << c.cycle;
        EXPECT_EQ(made[0]->GetValue(), c.values[2]) << c.cycle;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("depends on itself " + c.cycle + ": it reads its previous value instead"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(files[0]), std::string::npos) << err;
        EXPECT_EQ(err.find("depends on itself"), err.rfind("depends on itself")) << err;  // once
    }

    // A table keyed by its own property.
    Element_ptr t = l.parse("<table name=\"looped\">\n<independentVar>looped</independentVar>\n<tableData>\n"
                            "0 1\n10 11\n</tableData>\n</table>");
    KSSharedPtr<AVTable> table = new AVTable(l.pm(), t.get());
    testing::internal::CaptureStderr();
    EXPECT_EQ(l.pm()->GetNode("looped")->getDoubleValue(), 1.0);  // looked up at 0, the previous value
    EXPECT_EQ(l.pm()->GetNode("looped")->getDoubleValue(), 2.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The table looped is keyed by its own value"),
              std::string::npos);
}

TEST(Function, ProbeShowsACycle)
{
    ScratchFolder dir;
    writeFile(dir / "c.xml", "<system>\n <function name=\"a\">\n  <sum><p>b</p><v>1</v></sum>\n </function>\n"
                             " <function name=\"b\">\n  <sum><p>a</p><v>1</v></sum>\n </function>\n</system>\n");
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " function " + quoted(dir / "c.xml") + " > " + quoted(dir / "out") +
                      " 2> " + quoted(dir / "err")),
              0);
    EXPECT_EQ(readFile(dir / "out").substr(0, 12), "a = 2\nb = 3\n");
    const std::string err = readFile(dir / "err");
    EXPECT_NE(err.find("c.xml: line 2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("The function a depends on itself (a -> b -> a)"), std::string::npos) << err;
}

// Numbers no flight can use are refused where the file gives them, with the file and line;
// a function whose operands divide by zero at run time says so once and keeps its last finite
// value.
TEST(Function, NonFiniteNumbersAreRefused)
{
    Loader l;
    struct Case {
        std::string body;  // of a function
        std::string message;
    };
    const Case cases[] = {
        {"<sum><v>1</v>\n<v>1e999</v></sum>", "line 3\nThe value of <v> is not a finite number: 1e999"},
        {"<quotient><v>1</v><v>0</v></quotient>", "line 2\n<quotient> of constant operands gives inf, not a finite number."},
        {"<sum>\n<product><v>1e300</v><v>1e300</v></product><p>x</p></sum>",
         "line 3\n<product> of constant operands gives inf, not a finite number."},
        {"<table>\n<independentVar>x</independentVar>\n<tableData>\n0 1\n1e999 2\n</tableData>\n</table>",
         "line 4\nRow 2 holds a value that is not a finite number: 1e999"},
        {"<table>\n<independentVar>x</independentVar>\n<tableData>\n0 1\n1 -1e400\n</tableData>\n</table>",
         "line 4\nRow 2 holds a value that is not a finite number: -1e400"},
    };
    for (const Case& c : cases) {
        try {
            l.function(c.body);
            ADD_FAILURE() << c.body << ": taken";
        } catch (const AVElementError& e) {
            EXPECT_NE(e.getFormattedMessage().find(c.message), std::string::npos) << e.getFormattedMessage();
        }
    }

    KSPropertyNode* x = l.pm()->GetNode("x", true);
    x->setDoubleValue(2.0);
    AVFunction_ptr f = l.function("<quotient><v>1</v><p>x</p></quotient>");
    EXPECT_EQ(f->GetValue(), 0.5);
    testing::internal::CaptureStderr();
    x->setDoubleValue(0.0);
    EXPECT_EQ(f->GetValue(), 0.5);
    EXPECT_EQ(f->GetValue(), 0.5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("gives inf (a quotient by zero, an overflow): its last finite value 0.5 is kept"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("gives inf"), err.rfind("gives inf")) << "once";
    x->setDoubleValue(4.0);
    EXPECT_EQ(f->GetValue(), 0.25);
}

// A function runs its operand compiled into one program; the operation node built from the
// same element walks its operands. Both give the same value to the bit for every operation,
// nesting, table, error and change of tie, and an error inside a nested operation or table
// is held there (its last value) while the rest goes on.
namespace {

// A read that fails while `failing` is set, as an accessor may.
class FailingRead final : public KSRawValue<double>
{
public:
    FailingRead(const double* value, const bool* failing) : value(value), failing(failing) {}
    double getValue() const override
    {
        if (*failing)
            throw AVEvaluationError("t/fails cannot be read now.");
        return *value;
    }
    bool setValue(double) override { return false; }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<FailingRead>(value, failing); }

private:
    const double* value;
    const bool* failing;
};

} // namespace

TEST(Function, CompiledFunctionsGiveWhatTheirNodesGive)
{
    Loader l;
    double variable = 0.75, other = 0.0, failingValue = 0.5;
    bool failing = false;
    double* x = &variable;
    l.pm()->TieAccessor("t/x", AVTiedVariable(&variable), true, false, &variable);
    l.pm()->TieAccessor("t/fails", FailingRead(&failingValue, &failing), true, false, &failingValue);
    KSPropertyNode* a = l.pm()->GetNode("t/a", true);
    KSPropertyNode* b = l.pm()->GetNode("t/b", true);
    KSPropertyNode* c = l.pm()->GetNode("t/c", true);
    const std::string t1 = "<table><independentVar>t/a</independentVar><tableData>-1 2\n0 -0.5\n1.5 4\n3 1</tableData></table>";
    const std::string t2 = "<table><independentVar lookup=\"row\">t/b</independentVar><independentVar lookup=\"column\">-t/x"
                           "</independentVar><tableData>\n -1 0 2\n-2 1 2 3\n0 -1 0.5 7\n4 2 2 -3</tableData></table>";
    const std::string t3 = "<table><independentVar lookup=\"row\">t/a</independentVar><independentVar lookup=\"column\">t/b"
                           "</independentVar><independentVar lookup=\"table\">t/c</independentVar>"
                           "<tableData breakPoint=\"-1\">\n 0 1\n0 1 2\n1 3 5</tableData>"
                           "<tableData breakPoint=\"2\">\n 0 1\n0 -1 -2\n1 -3 6</tableData></table>";
    const std::string bodies[] = {
        "<product><p>t/a</p><p>-t/x</p>" + t1 + "<v>1.5</v></product>",
        "<sum><p>t/a</p><p>t/b</p><p>-t/c</p><p>t/x</p></sum>",
        "<difference><p>t/a</p><product><p>t/b</p><p>t/x</p></product><p>t/c</p></difference>",
        "<avg><p>t/a</p><p>t/b</p><p>t/c</p></avg>",
        "<min><p>t/a</p><p>t/b</p><p>t/c</p></min>",
        "<max><p>t/a</p><quotient><p>t/b</p><p>t/c</p></quotient></max>",
        "<quotient><sum><p>t/a</p><p>t/x</p></sum><difference><p>t/b</p><p>t/c</p></difference></quotient>",
        "<pow><p>t/a</p><p>t/b</p></pow>",
        "<pow><p>t/c</p><v>2</v></pow>",
        // Sums of leaf evaluations alone, worked leaf by leaf: the same additions in order.
        "<sum><toradians><p>t/a</p></toradians><todegrees><p>t/b</p></todegrees><sqrt><p>t/c</p></sqrt></sum>",
        "<sum><log2><p>t/a</p></log2><ln><p>t/b</p></ln><log10><p>t/c</p></log10><sign><p>t/x</p></sign></sum>",
        "<sum><atan2><p>t/a</p><p>t/b</p></atan2><mod><p>t/c</p><p>t/b</p></mod></sum>",
        "<sum><fraction><p>t/c</p></fraction><integer><p>t/c</p></integer><abs><p>t/a</p></abs></sum>",
        "<sum><lt><p>t/a</p><p>t/b</p></lt><le><p>t/a</p><p>t/b</p></le><gt><p>t/a</p><p>t/b</p></gt>"
        "<ge><p>t/a</p><p>t/b</p></ge><eq><p>t/a</p><p>t/b</p></eq><nq><p>t/a</p><p>t/b</p></nq></sum>",
        "<sum><sin><p>t/a</p></sin><cos><p>t/b</p></cos><exp><p>t/x</p></exp><floor><p>t/c</p></floor></sum>",
        // An error inside an operation or a table is held there.
        "<sum><not><p>t/a</p></not><p>t/b</p></sum>",
        "<product><p>t/b</p><sum><p>t/late</p><p>t/a</p></sum><p>t/c</p></product>",
        "<sum><table><independentVar>t/late</independentVar><tableData>0 1\n1 3</tableData></table><p>t/b</p></sum>",
        "<sum>" + t2 + t3 + "<p>t/c</p></sum>",
        "<product><p>t/a</p><table><independentVar lookup=\"row\">t/fails</independentVar><independentVar lookup=\"column\">"
        "t/a</independentVar><tableData>\n -1 2\n0 1 3\n1 -2 5</tableData></table><p>t/b</p></product>",
        // Nodes the program calls whole, holding operations it runs inline.
        "<ifthen><gt><p>t/a</p><v>0</v></gt><sum><p>t/b</p><p>t/x</p></sum><product><p>t/c</p>" + t1 + "</product></ifthen>",
        "<fmod><sum><p>t/a</p><v>10</v></sum><p>t/b</p></fmod>",
        // Operations of one or two plain operands of each kind, a late-bound one among them.
        "<sum><abs><difference><p>t/a</p><v>0.3</v></difference></abs><sqrt><p>t/late</p></sqrt><cos>" + t1 +
            "</cos><sin><p>-t/x</p></sin><abs><not><p>t/a</p></not></abs><sin><quotient><p>t/b</p><p>t/c</p></quotient></sin></sum>",
        "<sum><quotient><v>3</v><p>t/b</p></quotient><max><p>-t/x</p><p>t/a</p></max><lt><v>0.5</v><p>t/x</p></lt>"
        "<product><p>t/x</p><p>t/x</p></product><ifthen><gt><p>t/a</p><v>0.5</v></gt><p>t/b</p><v>-1</v></ifthen>"
        "<ifthen><p>t/c</p><v>1</v><p>-t/x</p></ifthen></sum>",
        // Products worked for their factors' kinds: nodes, variables, constants, leaf
        // evaluations and two-key tables, a failing and a late-bound one among them.
        "<product><p>t/a</p><p>-t/x</p>" + t2 + "<cos><p>t/b</p></cos></product>",
        "<product>" + t2 + "<v>1.5</v><sqrt><p>t/late</p></sqrt></product>",
        "<product><abs><not><p>t/a</p></not></abs><p>t/b</p></product>",
        "<product><p>t/b</p><p>-t/c</p><p>t/a</p><p>t/x</p></product>",
        "<product><p>t/b</p>" + t1 + "<sin><p>t/c</p></sin><p>t/late</p></product>",
        "<product><p>t/a</p><table><independentVar>-t/x</independentVar><tableData>-1 2\n0 -0.5\n1.5 4</tableData>"
        "</table><v>-2</v></product>",
        t1,
        "<p>-t/x</p>",
    };
    struct Pair {
        AVFunction_ptr compiled;
        AVParameter_ptr node;
        double last;
    };
    std::vector<Pair> pairs;
    for (const std::string& body : bodies) {
        Element_ptr el = l.parse(body);
        pairs.push_back({l.function(body), MakeOperation(&l.exec, el.get(), "", nullptr), 0.0});
        if (pairs.back().node)
            continue;
        if (el->GetName() == "table")  // a table or a property as the whole function
            pairs.back().node = new AVTable(l.pm(), el.get());
        else
            pairs.back().node = new AVPropertyValue(el->GetDataLine(0), l.pm());
    }
    const double inputs[][4] = {{0.5, -1.25, 2, 0.75}, {0, 0, 0, 0}, {1, 2, 3, -1}, {-3.5, 0.25, 1e3, 2},
                                {2, 1, -1, 0.5},       {1, 1, 1, 1}, {-0.0, 7, 2.5, -3}, {0.25, -2, 0.5, 4}};
    testing::internal::CaptureStderr();
    for (size_t step = 0; step < std::size(inputs); ++step) {
        a->setDoubleValue(inputs[step][0]);
        b->setDoubleValue(inputs[step][1]);
        c->setDoubleValue(inputs[step][2]);
        if (step == 3)
            l.pm()->GetNode("t/late", true)->setDoubleValue(0.5);
        if (step == 5) {
            // Tied again, to another variable: both follow the new one.
            l.pm()->Untie(l.pm()->GetNode("t/x"));
            l.pm()->TieAccessor("t/x", AVTiedVariable(&other), true, false, &other);
            x = &other;
        }
        *x = inputs[step][3];
        failingValue = inputs[step][2] / 4.0;
        failing = step == 2 || step == 3;
        for (size_t i = 0; i < pairs.size(); ++i) {
            const double tree = pairs[i].node->GetValue();
            const double compiled = pairs[i].compiled->GetValue();
            if (std::isfinite(tree))
                EXPECT_EQ(std::bit_cast<uint64_t>(compiled), std::bit_cast<uint64_t>(tree))
                    << bodies[i] << " at step " << step << ": " << compiled << " vs " << tree;
            else
                EXPECT_EQ(compiled, pairs[i].last) << bodies[i] << " at step " << step;
            pairs[i].last = compiled;
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Reported by the table and by its twin, once each for the two frames it failed.
    const std::string failed = "t/fails cannot be read now.";
    EXPECT_NE(err.find(failed), err.rfind(failed)) << err;
    EXPECT_EQ(err.find(failed, err.find(failed, err.find(failed) + 1) + 1), std::string::npos) << err;
    l.pm()->Untie(l.pm()->GetNode("t/x"));
    l.pm()->Untie(l.pm()->GetNode("t/fails"));
}

// Freezing an operation inside a compiled function freezes it there too, and letting it go
// lets it follow its operands again.
TEST(Function, CompiledFunctionsFollowNestedCaching)
{
    Loader l;
    KSPropertyNode* a = l.pm()->GetNode("t/a", true);
    a->setDoubleValue(1.0);
    AVFunction_ptr f = l.function("<product><sum><p>t/a</p><v>1</v></sum><p>t/a</p></product>");
    EXPECT_EQ(f->GetValue(), 2.0);
    auto* product = dynamic_cast<AVFunction*>(f->GetOperands()[0].get());
    ASSERT_NE(product, nullptr);
    auto* inner = dynamic_cast<AVFunction*>(product->GetOperands()[0].get());
    ASSERT_NE(inner, nullptr);
    a->setDoubleValue(2.0);
    inner->SetCaching(true);
    EXPECT_EQ(f->GetValue(), 6.0);
    a->setDoubleValue(3.0);
    EXPECT_EQ(f->GetValue(), 9.0);  // (2 + 1) * 3
    inner->SetCaching(false);
    EXPECT_EQ(f->GetValue(), 12.0);

    // The same for an operation below a one-operand operation.
    AVFunction_ptr g = l.function("<sum><abs><sum><p>t/a</p><v>-5</v></sum></abs><p>t/a</p></sum>");
    EXPECT_EQ(g->GetValue(), 5.0);  // |3 - 5| + 3
    auto* sum = dynamic_cast<AVFunction*>(g->GetOperands()[0].get());
    ASSERT_NE(sum, nullptr);
    auto* abs = dynamic_cast<AVFunction*>(sum->GetOperands()[0].get());
    ASSERT_NE(abs, nullptr);
    auto* below = dynamic_cast<AVFunction*>(abs->GetOperands()[0].get());
    ASSERT_NE(below, nullptr);
    below->SetCaching(true);
    a->setDoubleValue(10.0);
    EXPECT_EQ(g->GetValue(), 12.0);  // |3 - 5| + 10
    below->SetCaching(false);
    EXPECT_EQ(g->GetValue(), 15.0);
}

// A block of functions caches and sums them as Cache does one by one, to the bit: plain
// products and sums, functions it calls whole (an untied node, a read of an earlier
// function's property, a copy-to), a value that is not finite, a traced read and a tie moved
// between frames.
TEST(FunctionBlock, CachesAndSumsAsEachFunctionDoes)
{
    Loader l;
    double x = 0.5, y = 2.0, other = 0.0;
    double* tiedX = &x;
    l.pm()->TieAccessor("blk/x", AVTiedVariable(&x), true, false, &x);
    l.pm()->TieAccessor("blk/y", AVTiedVariable(&y), true, false, &y);
    KSPropertyNode* a = l.pm()->GetNode("blk/a", true);
    l.pm()->GetNode("blk/s1/copy", true);
    l.pm()->GetNode("blk/s2/copy", true);
    const std::string rows = "<tableData>-1 2\n0 -0.5\n1.5 4\n3 1</tableData></table>";
    const std::string bodies[] = {
        "<product><p>-blk/x</p><v>1.5</v><table><independentVar>blk/x</independentVar>" + rows + "</product>",
        "<sum><p>blk/x</p><table><independentVar>blk/x</independentVar>" + rows + "<v>0.5</v></sum>",
        "<product><p>blk/a</p><p>blk/x</p></product>",
        "<product><p>blk/s#/f0</p><p>blk/x</p></product>",
        "<product><p>blk/x</p><p>blk/y</p></product>",
        "<product><p>blk/x</p><table><independentVar>blk/y</independentVar>" + rows + "</product>",
        "<product><p>blk/x</p><p>blk/y</p><v>3</v></product>",
    };
    const unsigned sumOf[] = {0, 0, 0, 1, 1, 2, 2};
    struct Set {
        std::vector<AVFunction_ptr> lists[3];
        std::vector<AVFunction_ptr> all;
    } one, block;
    for (Set* s : {&one, &block}) {
        const std::string prefix = s == &one ? "1" : "2";
        for (size_t i = 0; i < std::size(bodies); ++i) {
            const std::string copyTo = i == 4 ? " copyto=\"blk/s#/copy\"" : "";
            Element_ptr el = l.parse("<function name=\"blk/s#/f" + std::to_string(i) + "\"" + copyTo + ">" + bodies[i] +
                                     "</function>");
            s->all.push_back(new AVFunction(&l.exec, el.get(), prefix));
            s->lists[sumOf[i]].push_back(s->all.back());
        }
        ShareTableCursors(s->all);
    }
    AVFunctionBlock run;
    run.Assign(block.lists);
    const double inputs[][3] = {{0.5, 2, 1},  {-0.75, 1, -2}, {2.5, -3, 0.25},
                                {0.0, 0.5, 4}, {1.25, 7, -1},  {-2, 1e308, 3}};
    testing::internal::CaptureStderr();
    for (size_t step = 0; step < std::size(inputs); ++step) {
        if (step == 3)
            l.pm()->GetNode("blk/x")->setAttribute(KSPropertyNode::TRACE_READ, true);
        if (step == 4) {
            l.pm()->GetNode("blk/x")->setAttribute(KSPropertyNode::TRACE_READ, false);
            l.pm()->Untie(l.pm()->GetNode("blk/x"));
            l.pm()->TieAccessor("blk/x", AVTiedVariable(&other), true, false, &other);
            tiedX = &other;
        }
        *tiedX = inputs[step][0];
        y = inputs[step][1];  // the last step's products overflow: their last values stay
        a->setDoubleValue(inputs[step][2]);
        AVColumnVector3 expected(0.25, -1, 0), sums = expected;
        for (unsigned i = 0; i < 3; ++i)
            for (const AVFunction_ptr& f : one.lists[i])
                expected(i + 1) += f->Cache();
        run.CacheInto(sums);
        for (unsigned i = 1; i <= 3; ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(sums(i)), std::bit_cast<uint64_t>(expected(i)))
                << "sum " << i << " at step " << step;
        for (size_t i = 0; i < std::size(bodies); ++i) {
            EXPECT_TRUE(block.all[i]->IsCached());
            const double value = block.all[i]->GetValue();
            EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(one.all[i]->GetValue()))
                << bodies[i] << " at step " << step;
        }
        EXPECT_EQ(l.pm()->GetNode("blk/s2/copy")->getDoubleValue(), l.pm()->GetNode("blk/s1/copy")->getDoubleValue());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_NE(one.all[6]->GetValue(), 0.0);  // the overflow kept a finite value
    l.pm()->Untie(l.pm()->GetNode("blk/x"));
    l.pm()->Untie(l.pm()->GetNode("blk/y"));
}

namespace {

// Products of one variable and a table of the same breakpoints keyed by another (in
// "PREFIX/x" and "PREFIX/y"), made twice: `one` to be cached function by function, `block`
// for a function block. Function i has rows[i] and goes to list sumOf[i] of its set.
struct TableProducts {
    struct Set {
        std::vector<AVFunction_ptr> lists[3];
        std::vector<AVFunction_ptr> all;
    } one, block;
    TableProducts(Loader& l, const std::string& prefix, const std::vector<const char*>& rows,
                  const std::vector<unsigned>& sumOf)
    {
        for (Set* s : {&one, &block}) {
            const std::string set = s == &one ? "1" : "2";
            for (size_t i = 0; i < rows.size(); ++i) {
                Element_ptr el = l.parse("<function name=\"" + prefix + "/t#/f" + std::to_string(i) + "\"><product><p>" +
                                         prefix + "/x</p><table><independentVar>" + prefix +
                                         "/y</independentVar><tableData>" + rows[i] +
                                         "</tableData></table></product></function>");
                s->all.push_back(new AVFunction(&l.exec, el.get(), set));
                s->lists[sumOf[i]].push_back(s->all.back());
            }
            ShareTableCursors(s->all);
        }
    }
    /// Each function of the block's set gives what its twin cached alone gives, to the bit.
    void expectSameValues(const std::string& when) const
    {
        for (size_t i = 0; i < one.all.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(block.all[i]->GetValue()), std::bit_cast<uint64_t>(one.all[i]->GetValue()))
                << "function " << i << when;
    }
};

// How many non-finite values a text of messages reports.
size_t reportsIn(const std::string& text)
{
    size_t n = 0;
    for (size_t at = text.find(" gives "); at != std::string::npos; at = text.find(" gives ", at + 1))
        ++n;
    return n;
}

} // namespace

// A group's last values and report states, kept by the block between frames, are what each
// function's own caching leaves: a function that overflows keeps its last finite value and
// says so once for each run of overflows, frame after frame. A second block over the same
// functions (which cannot hold them) and a read of every value between frames change nothing.
TEST(FunctionBlock, KeepsLastValuesAndReportsAsEachFunctionDoes)
{
    Loader l;
    double x = 0.5, y = 0.2;
    l.pm()->TieAccessor("grp/x", AVTiedVariable(&x), true, false, &x);
    l.pm()->TieAccessor("grp/y", AVTiedVariable(&y), true, false, &y);
    const std::vector<const char*> rows = {"-1 2\n0 -0.5\n1.5 4\n3 1", "-1 1e308\n0 3\n1.5 -2\n3 1e308",
                                           "-1 0.25\n0 1\n1.5 2\n3 -4"};
    TableProducts sets(l, "grp", rows, {2, 2, 2});
    TableProducts::Set &one = sets.one, &block = sets.block;
    const auto reports = reportsIn;
    {
        AVFunctionBlock run, again;
        run.Assign(block.lists);
        // Steps 2, 4 and 5 overflow the second function: twice reported, its last finite value kept.
        const double inputs[][2] = {{0.5, 0.2}, {2, 1}, {10, -1}, {0.25, 2}, {10, 3}, {10, 3.5}, {1, 0.5}, {-3, 1.5}};
        for (size_t step = 0; step < std::size(inputs); ++step) {
            x = inputs[step][0];
            y = inputs[step][1];
            AVColumnVector3 expected, sums, twice;
            testing::internal::CaptureStderr();
            for (const AVFunction_ptr& f : one.lists[2])
                expected(3) += f->Cache();
            const size_t expectedReports = reports(testing::internal::GetCapturedStderr());
            testing::internal::CaptureStderr();
            run.CacheInto(sums);
            if (step == 5)
                again.Assign(block.lists);
            if (step >= 5)
                again.CacheInto(twice);
            EXPECT_EQ(reports(testing::internal::GetCapturedStderr()), expectedReports) << "step " << step;
            EXPECT_EQ(std::bit_cast<uint64_t>(sums(3)), std::bit_cast<uint64_t>(expected(3))) << "step " << step;
            if (step >= 5) {
                EXPECT_EQ(std::bit_cast<uint64_t>(twice(3)), std::bit_cast<uint64_t>(expected(3))) << "step " << step;
            }
            // Read only now and then: what the block holds must be right whenever it is read.
            if (step % 3 == 1)
                sets.expectSameValues(" at step " + std::to_string(step));
        }
    }
    // Let go by the blocks, the functions keep what the last frame left.
    sets.expectSameValues(" at the end");
    l.pm()->Untie(l.pm()->GetNode("grp/x"));
    l.pm()->Untie(l.pm()->GetNode("grp/y"));
}

// Products of the same factors and tables of the same breakpoints, added to all three sums
// in turn, are worked as one group: each value goes to its own sum, in order, and a function
// that overflows in the middle of the group (in the second sum's stretch) keeps its last
// finite value and reports as its own caching would, the functions after it too.
TEST(FunctionBlock, AGroupThroughTheThreeSumsAddsEachValueToItsOwnSum)
{
    Loader l;
    double x = 0.5, y = 0.2;
    l.pm()->TieAccessor("thr/x", AVTiedVariable(&x), true, false, &x);
    l.pm()->TieAccessor("thr/y", AVTiedVariable(&y), true, false, &y);
    const std::vector<const char*> rows = {"-1 2\n0 -0.5\n1.5 4\n3 1",    "-1 0.25\n0 1\n1.5 2\n3 -4",
                                           "-1 1e308\n0 3\n1.5 -2\n3 1e308", "-1 -3\n0 0.75\n1.5 0.5\n3 2",
                                           "-1 1.5\n0 -2\n1.5 6\n3 0.125",  "-1 7\n0 0.5\n1.5 -1\n3 3",
                                           "-1 -0.25\n0 5\n1.5 1\n3 -6"};
    TableProducts sets(l, "thr", rows, {0, 0, 1, 1, 2, 2, 2});
    TableProducts::Set &one = sets.one, &block = sets.block;
    const auto reports = reportsIn;
    {
        AVFunctionBlock run;
        run.Assign(block.lists);
        // Steps 2, 4 and 5 overflow the third function (beyond either end of its rows).
        const double inputs[][2] = {{0.5, 0.2}, {2, 1}, {10, -1}, {0.25, 2}, {10, 3}, {10, 3.5}, {1, 0.5}, {-3, 1.5}};
        for (size_t step = 0; step < std::size(inputs); ++step) {
            x = inputs[step][0];
            y = inputs[step][1];
            AVColumnVector3 expected(0.5, -1.25, 2), sums = expected;
            testing::internal::CaptureStderr();
            for (unsigned i = 0; i < 3; ++i)
                for (const AVFunction_ptr& f : one.lists[i])
                    expected(i + 1) += f->Cache();
            const size_t expectedReports = reports(testing::internal::GetCapturedStderr());
            testing::internal::CaptureStderr();
            run.CacheInto(sums);
            EXPECT_EQ(reports(testing::internal::GetCapturedStderr()), expectedReports) << "step " << step;
            for (unsigned i = 1; i <= 3; ++i)
                EXPECT_EQ(std::bit_cast<uint64_t>(sums(i)), std::bit_cast<uint64_t>(expected(i)))
                    << "sum " << i << " at step " << step;
            // Read now and then: what the block holds must be right whenever it is read.
            if (step % 2 == 1)
                sets.expectSameValues(" at step " + std::to_string(step));
        }
    }
    sets.expectSameValues(" at the end");
    l.pm()->Untie(l.pm()->GetNode("thr/x"));
    l.pm()->Untie(l.pm()->GetNode("thr/y"));
}

// Products that start with the same factors, tables of the same breakpoints after them (on
// a breakpoint, between two, beyond either end; one overflowing), factors after a table, a
// table of its own rows, and a variable that is one of the sums being added to: each
// function's value, its table's and each sum as the functions cached one by one give them,
// to the bit.
TEST(FunctionBlock, SharedFactorsAndSumsReadAsEachFunctionReadsThem)
{
    Loader l;
    double x = 0.5, y = 2.0;
    AVColumnVector3 expected, sums;
    l.pm()->TieAccessor("run/x", AVTiedVariable(&x), true, false, &x);
    l.pm()->TieAccessor("run/y", AVTiedVariable(&y), true, false, &y);
    // Each set reads the second of its own sums, as it stands while the set adds to it.
    l.pm()->TieAccessor("run/s1", AVTiedVariable(&expected(2)), true, false, &expected);
    l.pm()->TieAccessor("run/s2", AVTiedVariable(&sums(2)), true, false, &sums);
    const std::string rows = "<independentVar>run/y</independentVar><tableData>-1 2\n0 -0.5\n1.5 4\n3 1</tableData></table>";
    const std::string table = "<table>" + rows;
    const std::string bodies[] = {
        "<product><p>run/x</p><p>-run/y</p><table name=\"run/t#/T\">" + rows + "</product>",
        "<product><p>run/x</p><p>-run/y</p><v>0.25</v></product>",
        "<product><p>run/x</p><p>-run/y</p>" + table + "<p>run/x</p><v>3</v></product>",
        "<product><p>run/y</p><table><independentVar>run/x</independentVar><tableData>0 1\n1 3\n2 -1</tableData></table></product>",
        "<product><p>run/s#</p><p>run/x</p></product>",
        "<product><p>-run/y</p>" + table + "<p>-run/y</p></product>",
        // Tables of the same breakpoints after the same factors, into one sum.
        "<product><p>run/x</p><p>-run/y</p>" + table + "</product>",
        "<product><p>run/x</p><p>-run/y</p><table><independentVar>run/y</independentVar><tableData>-1 0.5\n0 3\n1.5 "
        "-2\n3 7</tableData></table></product>",
        "<product><p>run/x</p><p>-run/y</p><table><independentVar>run/y</independentVar><tableData>-1 1e308\n0 "
        "-1e308\n1.5 0\n3 1</tableData></table></product>",
    };
    const unsigned sumOf[] = {0, 1, 1, 2, 1, 1, 2, 2, 2};
    struct Set {
        std::vector<AVFunction_ptr> lists[3];
        std::vector<AVFunction_ptr> all;
    } one, block;
    for (Set* s : {&one, &block}) {
        const std::string prefix = s == &one ? "1" : "2";
        for (size_t i = 0; i < std::size(bodies); ++i) {
            Element_ptr el = l.parse("<function name=\"run/t#/f" + std::to_string(i) + "\">" + bodies[i] + "</function>");
            s->all.push_back(new AVFunction(&l.exec, el.get(), prefix));
            s->lists[sumOf[i]].push_back(s->all.back());
        }
        ShareTableCursors(s->all);
    }
    AVFunctionBlock run;
    run.Assign(block.lists);
    const double inputs[][2] = {{0.5, 2}, {-0.75, 1}, {2.5, -3}, {0.0, 0.7}, {1.25, 7}, {3, 0.7}, {1, 1.5}, {-2, -0.5}};
    testing::internal::CaptureStderr();  // the overflow's report
    for (size_t step = 0; step < std::size(inputs); ++step) {
        x = inputs[step][0];
        y = inputs[step][1];
        expected = sums = AVColumnVector3(0.5, -1.25, 2);
        for (unsigned i = 0; i < 3; ++i)
            for (const AVFunction_ptr& f : one.lists[i])
                expected(i + 1) += f->Cache();
        run.CacheInto(sums);
        for (unsigned i = 1; i <= 3; ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(sums(i)), std::bit_cast<uint64_t>(expected(i)))
                << "sum " << i << " at step " << step;
        for (size_t i = 0; i < std::size(bodies); ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(block.all[i]->GetValue()), std::bit_cast<uint64_t>(one.all[i]->GetValue()))
                << bodies[i] << " at step " << step;
        EXPECT_EQ(l.pm()->GetNode("run/t2/T")->getDoubleValue(), l.pm()->GetNode("run/t1/T")->getDoubleValue());
    }
    testing::internal::GetCapturedStderr();
    for (const char* path : {"run/x", "run/y", "run/s1", "run/s2"})
        l.pm()->Untie(l.pm()->GetNode(path));
}
