/*
 * Exercises the rate divider and the merging of an included file, using a real executive and, for
 * the merge, definitions written to a scratch folder. The merge test follows one property,
 * fcs/gain, from the file's value through the aircraft's override, function caching and a reset.
 */
#include "src/FDM/Tessim/models/model.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"

#include <gtest/gtest.h>

using namespace Tessim;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

Element_ptr parse(const std::string& file)
{
    AVXMLParse parser;
    return LoadTessimDocument(KSPath(file), parser);
}

} // namespace

TEST(Model, RateDividerRunsEveryNthCallAfterAReset)
{
    AVFDMExec exec;
    AVModel model(&exec);
    model.SetRate(3);
    model.ResetToStart();
    std::vector<int> ran;
    for (int call = 1; call <= 9; ++call)
        if (!model.Run(call % 2 == 0))  // holding or not, the counter advances
            ran.push_back(call);
    EXPECT_EQ(ran, (std::vector<int>{1, 4, 7}));
    // The nine calls end a whole cycle, so this tenth call runs and leaves the count in the middle
    // of the next one. Without the reset below, the following call would be skipped.
    model.Run(false);
    model.ResetToStart();  // a reset restarts the cycle
    EXPECT_FALSE(model.Run(false));
    EXPECT_TRUE(model.Run(false));
    model.SetRate(1);
    EXPECT_FALSE(model.Run(false));
    EXPECT_FALSE(model.Run(false));
    // A rate of zero switches the model off: even the first call after a reset is skipped.
    model.SetRate(0);
    model.ResetToStart();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(model.Run(false));
}

TEST(Model, MergesAnIncludedFileAndItsFunctions)
{
    ScratchFolder dir;
    writeFile(dir / "ac/Systems/fcs.xml",
              "<flight_control name=\"shared\" extra=\"1\">\n"
              " <property value=\"2\">fcs/gain</property>\n"
              " <function name=\"fcs/double-gain\"><product><p>fcs/gain</p><v>2</v></product></function>\n"
              " <function name=\"shape\" type=\"template\"><sum><p>#</p><v>1</v></sum></function>\n"
              " <channel name=\"pitch\"/>\n"
              "</flight_control>\n");
    writeFile(dir / "ac/ac.xml", "<fdm_config>\n"
                                 " <flight_control name=\"mine\" file=\"Systems/fcs\">\n"
                                 "  <property value=\"5\">fcs/gain</property>\n"
                                 "  <function name=\"fcs/after\" type=\"post\"><p>fcs/gain</p></function>\n"
                                 " </flight_control>\n"
                                 " <system file=\"Systems/fcs\"/>\n"
                                 "</fdm_config>\n");
    AVFDMExec exec;
    // The path has to be set before the merge, since "Systems/fcs" is looked up below the aircraft
    // folder.
    exec.SetAircraftPath(KSPath(dir / "ac"));
    Element_ptr root = parse(dir / "ac/ac.xml");
    AVModel model(&exec);
    Element* fcs = root->FindChild("flight_control");
    ASSERT_TRUE(model.MergeModelElement(fcs));
    // Called after the merge, on the merged element, as MergeModelElement loads only the
    // pre-functions and templates.
    model.LoadPostFunctions(fcs, &exec, "");
    // The element keeps an attribute it already has and takes from the file only those it lacks.
    EXPECT_EQ(fcs->GetAttribute("name"), "mine");
    EXPECT_EQ(fcs->GetAttribute("extra"), "1");
    EXPECT_NE(fcs->FindChild("channel"), nullptr);
    EXPECT_EQ(fcs->FindChild("channel")->GetParent(), fcs);
    AVPropertyManager* pm = exec.GetPropertyManager();
    EXPECT_EQ(pm->GetNode("fcs/gain")->getDoubleValue(), 5.0);  // the aircraft's value wins
    // The file holds two functions, but the template is registered with the executive and does not
    // count as a pre-function.
    EXPECT_EQ(model.NumPreFunctions(), 1u);
    EXPECT_EQ(model.NumPostFunctions(), 1u);
    EXPECT_TRUE(exec.FindTemplateFunc("shape"));
    EXPECT_EQ(model.GetFunctionNames(","), "fcs/double-gain,fcs/after");

    model.EvaluatePreFunctions();
    EXPECT_EQ(pm->GetNode("fcs/double-gain")->getDoubleValue(), 10.0);
    // The input changes while the function is cached: 2 * 5 = 10 is still read until the next
    // EvaluatePreFunctions, although 2 * 7 would be 14.
    pm->GetNode("fcs/gain")->setDoubleValue(7.0);
    EXPECT_EQ(pm->GetNode("fcs/double-gain")->getDoubleValue(), 10.0);  // cached for the frame
    model.EvaluatePreFunctions();
    model.EvaluatePostFunctions();
    // Pre-functions are listed before post-functions: 2 * 7 = 14 from the file's function, then
    // the gain of 7 itself.
    EXPECT_EQ(model.GetFunctionValues(","), "14,7");
    EXPECT_TRUE(model.ResetToStart());
    // The reset goes back to the aircraft's declared 5, neither the 7 set above nor the 2 declared
    // in the file.
    EXPECT_EQ(pm->GetNode("fcs/gain")->getDoubleValue(), 5.0);

    // A file whose root has another name is refused with the names of both.
    AVModel other(&exec);
    Element* system = root->FindChild("system");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(other.MergeModelElement(system));
    // The system element stands on the sixth line of ac.xml, and the message has to point there,
    // at the including element, not into the included file.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "line 6\n Read model 'flight_control' while expecting model 'system'"),
              std::string::npos);
    // An element without a file is its own document.
    Element_ptr inline_ = new Element("system");
    EXPECT_TRUE(other.MergeModelElement(inline_.get()));
}
