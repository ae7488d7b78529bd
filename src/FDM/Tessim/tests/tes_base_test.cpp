/*
 * Checks the helpers the flight model classes share, together with the property ties and the clock
 * of the executive. The random generator and the message queue are reached through static calls
 * and outlast a single statement, so the tests seed the one and empty the other before relying on
 * them. Expected values come from outside the code where possible: the MT19937 sequence,
 * closed-form pitot relations and SciPy. The property test follows a tie through its life, from
 * binding through reads and writes to the value left after untying.
 */
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "keelson/platform/environment_edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

using namespace Tessim;

TEST(TesBase, NumbersAreWholeTexts)
{
    // A number may have one sign, needs a digit on at least one side of the point, and an exponent
    // needs digits of its own. The whole text must match: strtod would stop after 3.5 in "3.5 FT"
    // and would accept 0x10 and nan, so those rows rule out a bare call to it.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"-1.5", true}, {"+.5", true}, {"5.", true}, {"1e3", true}, {"2.5E-7", true},
        {"e", false}, {"E", false}, {"1-2", false}, {"", false}, {".", false}, {"-", false}, {"1e", false},
        {"1e+", false}, {"1.2.3", false}, {"3.5 FT", false}, {"0x10", false}, {"nan", false}, {"++1", false},
    };
    for (auto [text, number] : cases)
        EXPECT_EQ(AVTesBase::IsNumber(text), number) << text;
}

TEST(TesBase, TextHelpers)
{
    std::string t = " \t a b \n";
    EXPECT_EQ(AVTesBase::Trim(t), "a b");
    // Pieces are trimmed and blank ones dropped, but spaces inside a piece stay, as in "b c".
    EXPECT_EQ(AVTesBase::SplitText(" a , ,b c,, d ", ','), (std::vector<std::string>{"a", "b c", "d"}));
    EXPECT_TRUE(AVTesBase::SplitText("  ", ',').empty());
    // Only the first match is replaced, so the second # remains.
    EXPECT_EQ(ReplaceFirst("eng#/thr#", "#", "2"), "eng2/thr#");
    EXPECT_EQ(ReplaceFirst("none", "#", "2"), "none");
    EXPECT_EQ(IndexedPropertyName("fcs/throttle", 3), "fcs/throttle[3]");
    // Spaces become hyphens either way; the flag only decides whether the case is lowered.
    EXPECT_EQ(AVPropertyManager::ToPropertyName("Pitch Trim", true), "pitch-trim");
    EXPECT_EQ(AVPropertyManager::ToPropertyName("Pitch Trim", false), "Pitch-Trim");
}

TEST(TesBase, TheGeneratorIsTheExecutivesAndGivesFifteenBits)
{
    AVRandom a(5), b(5);
    int top = 0;
    for (int i = 0; i < 100000; ++i) {
        const int r = a.Rand();
        ASSERT_EQ(r, b.Rand());
        ASSERT_TRUE(r >= 0 && r <= 32767);
        top = std::max(top, r);
    }
    // About 200 of the 100000 draws should lie above 32700, so a generator with fewer than fifteen
    // bits cannot pass: fourteen would end at 16383.
    EXPECT_GT(top, 32700);
    // MT19937 seeded with 5 starts with 953453411: its top 15 bits.
    EXPECT_EQ(AVRandom(5).Rand(), int(953453411u >> 17));

    {
        // The block destroys this executive before the last check, which asks for the generator
        // again.
        AVFDMExec exec;
        EXPECT_EQ(&AVTesBase::Random(), &exec.GetRandom());
        exec.SetRandomSeed(5);
        // Deviates are made in pairs and the second is kept for the next call. If reseeding left
        // it in place, the later call would return that one instead of g1.
        const double g1 = AVTesBase::GaussianRandom();
        exec.SetRandomSeed(5);  // drops the kept second deviate
        EXPECT_EQ(AVTesBase::GaussianRandom(), g1);
    }
    EXPECT_NE(&AVTesBase::Random(), nullptr);
}

namespace {

// The indexed getter multiplies by its index, so a tie that passes the wrong index gives a wrong
// value.
struct Owner {
    double value = 2.0;
    double Get() const { return value; }
    void Set(double v) { value = v; }
    double GetIndexed(int i) const { return value * i; }
};

} // namespace

TEST(PropertyManager, TiesBelowTheRootAndUntiesThemAll)
{
    // Set only while the executive is constructed and removed right after, so that it does not
    // reach other tests.
    keelson::platform::setEnv("TESSIM_DEBUG", "0");
    AVFDMExec exec;
    keelson::platform::unsetEnv("TESSIM_DEBUG");
    EXPECT_EQ(GetFullPath(exec.GetPropertyRoot()), "/fdm/tessim");
    AVPropertyManager* pm = exec.GetPropertyManager();
    // The ties refer to these two locals, which are destroyed before exec because they are
    // declared after it. They therefore have to be untied before the test ends.
    Owner owner;
    double plain = 1.0;
    pm->Tie("fcs/value", &owner, &Owner::Get, &Owner::Set);
    pm->Tie("fcs/read-only", &owner, &Owner::Get);
    pm->Tie("fcs/engine", &owner, 3, &Owner::GetIndexed);
    pm->Tie("fcs/plain", &plain);
    EXPECT_EQ(pm->GetNode("fcs/value")->getDoubleValue(), 2.0);
    pm->GetNode("fcs/value")->setDoubleValue(4.0);
    EXPECT_EQ(owner.value, 4.0);
    // A tie without a setter refuses the write and says so by returning false.
    EXPECT_FALSE(pm->GetNode("fcs/read-only")->setDoubleValue(1.0));
    // The write above changed the owner's value to 4, and the index is 3: 4 * 3 = 12.
    EXPECT_EQ(pm->GetNode("fcs/engine")->getDoubleValue(), 12.0);
    // A leading minus sign is not taken as part of the name. A malformed name simply counts as
    // absent.
    EXPECT_TRUE(pm->HasNode("-fcs/plain"));
    EXPECT_FALSE(pm->HasNode("fcs/none"));
    EXPECT_FALSE(pm->HasNode("fcs/bad name"));

    testing::internal::CaptureStderr();
    // The failed attempt must leave the first tie alone: the node still follows owner and not
    // plain.
    pm->Tie("fcs/value", &plain);  // tied already
    pm->Untie("fcs/none");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to tie property fcs/value to object methods"), std::string::npos);
    EXPECT_NE(err.find("Attempt to untie a non-existant property.fcs/none"), std::string::npos);

    pm->Untie("fcs/plain");
    // Changed after the untie, so the node has to answer with its own copy of the old value, 1.0.
    plain = 9.0;
    EXPECT_EQ(pm->GetNode("fcs/plain")->getDoubleValue(), 1.0);
    pm->Unbind();
    owner.value = 100.0;
    EXPECT_EQ(pm->GetNode("fcs/value")->getDoubleValue(), 4.0);  // the value kept at untie
    EXPECT_FALSE(pm->GetNode("fcs/value")->isTied());
}

TEST(Executive, StandInState)
{
    AVFDMExec exec;
    // Of the three time increments below only the first counts: the second falls in the hold and
    // the third in the suspended integration. Time therefore stays at 0.01 and the frame count at
    // 1, and the step length is 0.01 again after resuming.
    exec.SetDeltaT(0.01);
    exec.IncrTime();
    exec.Hold();
    exec.IncrTime();
    EXPECT_DOUBLE_EQ(exec.GetSimTime(), 0.01);
    exec.Resume();
    exec.SuspendIntegration();
    exec.IncrTime();
    EXPECT_DOUBLE_EQ(exec.GetSimTime(), 0.01);
    exec.ResumeIntegration();
    EXPECT_EQ(exec.GetDeltaT(), 0.01);
    EXPECT_EQ(exec.GetFrame(), 1u);
    EXPECT_EQ(exec.GetGroundCallback()->GetTime(), 0.01);
    EXPECT_EQ(exec.GetModel(AVFDMExec::eSystems), nullptr);
    // An index outside the model list gives null, just like a slot with no model.
    EXPECT_EQ(exec.GetModel(99), nullptr);
    EXPECT_EQ(exec.GetPropertyManager()->GetNode("simulation/trim-completed")->getIntValue(), 0);
}

TEST(TesBase, PitotRelationsAgainstTheirClosedForms)
{
    const double p = AVTesBase::StdDaySLpressure;
    // Above Mach 1 the pitot reading includes the loss through the normal shock; below it the
    // isentropic relation holds, (1 + 0.2 * 0.25)^3.5 = 1.18621 at Mach 0.5. A negative Mach
    // number counts as no flow, leaving the static pressure.
    EXPECT_NEAR(AVTesBase::TotalPressureFromMach(2.0, p) / p, 5.6404, 5e-5);
    EXPECT_NEAR(AVTesBase::TotalPressureFromMach(0.5, p) / p, 1.18621, 5e-6);
    EXPECT_EQ(AVTesBase::TotalPressureFromMach(-1.0, p), p);
    EXPECT_NEAR(AVTesBase::StdDaySLsoundspeed, 1116.4486, 5e-5);
    EXPECT_NEAR(AVTesBase::MachFromCalibratedSpeed(100.0 * 1.68781, p), 0.1512, 5e-5);
    EXPECT_EQ(AVTesBase::MachFromImpactPressure(0.0, p), 0.0);
    // Supersonic impact pressures come back to their Mach number; calibrated speed is true
    // speed at sea level.
    for (double mach : {0.3, 0.9, 1.5, 3.0})
        EXPECT_NEAR(AVTesBase::MachFromImpactPressure(AVTesBase::TotalPressureFromMach(mach, p) - p, p), mach, 1e-6);  // ten fixed-point steps
    EXPECT_NEAR(AVTesBase::CalibratedSpeedFromMach(0.5, p), 0.5 * AVTesBase::StdDaySLsoundspeed, 1e-9);
}

TEST(TesBase, MessagesLeaveInOrderWithConsecutiveIdentifiers)
{
    // The queue is shared by the whole program, so messages left by earlier tests are taken out
    // first.
    while (AVTesBase::NextMessage()) {
    }
    EXPECT_EQ(AVTesBase::NextMessage(), nullptr);
    AVTesBase::PutMessage("gear down");
    AVTesBase::PutMessage("crash", true);
    AVTesBase::PutMessage("load", 2.5);
    AVTesBase::PutMessage("count", 3);
    AVTesBase::Message* first = AVTesBase::NextMessage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, "gear down");
    EXPECT_EQ(first->subsystem, "FDM");
    // Later identifiers are compared with this one, so the test does not depend on how many
    // messages were numbered before it.
    const uint32_t id = first->fdmId;
    AVTesBase::Message* second = AVTesBase::NextMessage();
    EXPECT_EQ(second->fdmId, id + 1);
    EXPECT_EQ(second->type, AVTesBase::Message::eBool);
    testing::internal::CaptureStdout();
    // Prints and removes what is still queued, here the last two messages, with the value after
    // the text.
    AVTesBase::ProcessMessages();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::to_string(id + 2) + ": load 2.5\n" + std::to_string(id + 3) + ": count 3\n");
    EXPECT_EQ(AVTesBase::NextMessage(), nullptr);

    // The helpers change t in place and each line works on the result of the one before, so their
    // order matters.
    std::string t = "  a b  ";
    EXPECT_EQ(AVTesBase::TrimLeading(t), "a b  ");
    EXPECT_EQ(AVTesBase::TrimTrailing(t), "a b");
    EXPECT_EQ(AVTesBase::RemoveAllSpace(t), "ab");
    EXPECT_EQ(AVTesBase::ToUpper(t), "AB");
    EXPECT_EQ(AVTesBase::ToLower(t), "ab");
}

TEST(TesBase, GaussianNumbersAreStandardNormal)
{
    AVFDMExec exec;
    // The fixed seed makes the million values the same on each run, so the limits below cannot
    // fail by chance now and then.
    exec.SetRandomSeed(12345);
    constexpr int n = 1000000;
    std::vector<double> values(n);
    double sum = 0.0, squares = 0.0;
    for (double& v : values) {
        v = AVTesBase::GaussianRandom();
        sum += v;
        squares += v * v;
    }
    const double mean = sum / n;
    // The standard error of the mean is 1 / sqrt(1000000) = 0.001, so the limit is five of them.
    EXPECT_LT(std::fabs(mean), 0.005);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 1.0, 0.005);
    // SciPy's Kolmogorov-Smirnov test against the standard normal.
    keelson::testing::ScratchFolder dir;
    {
        // The inner block closes the file, so all values are on disk before Python reads them.
        // They are raw doubles, the type numpy.fromfile assumes by default.
        std::ofstream out(dir / "values.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(double)));
    }
    // The exit code carries the verdict, 0 for a p-value above 0.001 and 3 otherwise, and the
    // printed p-value goes to a file for the failure message. Python needs numpy and scipy
    // installed, or the test fails.
    const std::string script = "import numpy, scipy.stats, sys; v = numpy.fromfile(sys.argv[1]); "
                               "r = scipy.stats.kstest(v, 'norm'); print(r.pvalue); sys.exit(0 if r.pvalue > 0.001 else 3)";
    EXPECT_EQ(keelson::testing::runTool("/usr/bin/python3 -c " + keelson::testing::quoted(script) + " " +
                                        keelson::testing::quoted(dir / "values.bin") + " > " +
                                        keelson::testing::quoted(dir / "p")),
              0)
        << keelson::testing::readFile(dir / "p");
}
