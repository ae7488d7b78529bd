/*
 * Hand-builds small "system" elements, loads their property declarations through
 * AVDeclaredProperties and checks the outcome in the nodes of the executive's property manager. In
 * the first test one record goes through two loads and a restore, so each group of expectations
 * rests on the steps before it. The second test loads one bad declaration at a time and expects an
 * error located at the declaring element.
 */
#include "src/FDM/Tessim/xml/declared_properties.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <gtest/gtest.h>

using namespace Tessim;

namespace {

// The path becomes the element's data line. A null value or persistent leaves that attribute out
// altogether. The returned pointer is lent: the parent holds the element.
Element* declare(Element* parent, const std::string& path, const char* value = nullptr, const char* persistent = nullptr)
{
    Element* p = new Element("property");
    p->AppendDataLine(path);
    if (value)
        p->PutAttribute("value", value);
    if (persistent)
        p->PutAttribute("persistent", persistent);
    parent->AddChild(p);
    return p;
}

} // namespace

TEST(DeclaredProperties, DeclareOverrideAndRestore)
{
    AVFDMExec exec;
    AVPropertyManager* pm = exec.GetPropertyManager();
    Element_ptr model = new Element("system");
    declare(model.get(), "systems/a", "1.5");
    declare(model.get(), "systems/b");
    declare(model.get(), "systems/keep", "3", "true");
    // Only "true" in lower case exempts a property from the restore: this one comes back to 4
    // below, while systems/keep stays at -1.
    declare(model.get(), "systems/loose", "4", "True");
    declare(model.get(), "systems/a", "9");  // declared twice: refused

    AVDeclaredProperties record;
    testing::internal::CaptureStderr();
    record.Load(model.get(), pm, false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("      Property systems/a is already defined."), std::string::npos);
    EXPECT_EQ(pm->GetNode("systems/a")->getDoubleValue(), 1.5);
    EXPECT_EQ(pm->GetNode("systems/b")->getDoubleValue(), 0.0);
    // a, b, keep and loose; the refused second systems/a adds no entry.
    EXPECT_EQ(record.size(), 4u);

    Element_ptr include = new Element("system");
    declare(include.get(), "systems/b", "2");
    declare(include.get(), "systems/new", "5");
    // With true as the last argument a repeated path overrides: systems/b goes from 0 to 2.
    record.Load(include.get(), pm, true);
    EXPECT_EQ(pm->GetNode("systems/b")->getDoubleValue(), 2.0);
    EXPECT_EQ(pm->GetNode("systems/new")->getDoubleValue(), 5.0);

    // No declaration uses -1, so a node still at -1 after the restore was left alone by it.
    for (const char* path : {"systems/a", "systems/b", "systems/keep", "systems/loose", "systems/new"})
        pm->GetNode(path)->setDoubleValue(-1.0);
    EXPECT_TRUE(record.RestoreInitialValues());
    EXPECT_EQ(pm->GetNode("systems/a")->getDoubleValue(), 1.5);
    EXPECT_EQ(pm->GetNode("systems/b")->getDoubleValue(), 2.0);  // the last overridden value
    EXPECT_EQ(pm->GetNode("systems/keep")->getDoubleValue(), -1.0);
    EXPECT_EQ(pm->GetNode("systems/loose")->getDoubleValue(), 4.0);
    EXPECT_EQ(pm->GetNode("systems/new")->getDoubleValue(), 5.0);
}

TEST(DeclaredProperties, BadDeclarationsAreLocatedErrors)
{
    AVFDMExec exec;
    // The first pair fails on its value, which is no number, the second on the blank in its path.
    for (auto [path, value] : {std::pair{"systems/x", "fast"}, {"systems/bad name", "1"}}) {
        Element_ptr model = new Element("system");
        Element* p = declare(model.get(), path, value);
        p->SetFileName("sys.xml");
        p->SetLineNumber(7);
        AVDeclaredProperties record;
        try {
            record.Load(model.get(), exec.GetPropertyManager(), false);
            ADD_FAILURE() << path;
        } catch (const AVElementError& e) {
            EXPECT_EQ(e.getLocation().getLine(), 7);
        }
    }
}
