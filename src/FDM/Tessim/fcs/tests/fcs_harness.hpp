// A flight-control model on the stand-in executive, loaded from system texts written to a
// scratch folder, for the component tests.
#pragma once

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Tessim::fixtures {

// Members are declared so that the scratch folder and the executive exist before the model that
// uses them.
struct FcsHarness {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec;
    // Held by pointer so that a test can end the model early and still inspect the executive's
    // properties.
    std::unique_ptr<AVFCS> fcs;
    // Keeps each loaded tree alive as long as the harness, since LoadSystem is handed a bare
    // pointer.
    std::vector<Element_ptr> documents;
    // Gives each load its own file name, sys0.xml, then sys1.xml, which tests rely on in error
    // messages.
    int files = 0;

    explicit FcsHarness(double dt = 0.01, int engines = 0)
    {
        exec.SetDeltaT(dt);
        exec.SetAircraftPath(KSPath(dir.path()));
        fcs = std::make_unique<AVFCS>(&exec);
        fcs->ResetToStart();
        for (int i = 0; i < engines; ++i)
            fcs->AddEngine();
    }
    // Members would otherwise be destroyed in reverse order, documents before the model. A model
    // already reset by the test is fine here.
    ~FcsHarness() { fcs.reset(); }

    /// Loads "<system>" + body + "</system>".
    bool load(const std::string& body) { return loadDocument("<system name=\"test\">\n" + body + "\n</system>\n"); }
    bool loadDocument(const std::string& text)
    {
        const std::string file = dir / ("sys" + std::to_string(files++) + ".xml");
        keelson::testing::writeFile(file, text);
        AVXMLParse parser;
        Element_ptr root = LoadTessimDocument(KSPath(file), parser);
        documents.push_back(root);
        return fcs->LoadSystem(root.get());
    }
    /// One channel holding `components`.
    bool channel(const std::string& components, const std::string& attributes = "")
    {
        return load("<channel name=\"c\" " + attributes + ">\n" + components + "\n</channel>");
    }
    AVPropertyManager* pm() { return exec.GetPropertyManager(); }
    // Creates a missing node, so reading a misspelled path gives 0 instead of an error; use
    // HasNode to test for existence.
    KSPropertyNode* node(const std::string& path) { return pm()->GetNode(path, true); }
    double get(const std::string& path) { return node(path)->getDoubleValue(); }
    void set(const std::string& path, double v) { node(path)->setDoubleValue(v); }
    // The clock advances before the model runs, so the first frame sees a time of one step.
    void frame()
    {
        exec.IncrTime();
        fcs->Run(false);
    }
    // Samples after each frame, oldest first; zero frames give an empty list.
    std::vector<double> run(const std::string& path, int frames)
    {
        std::vector<double> out;
        for (int i = 0; i < frames; ++i) {
            frame();
            out.push_back(get(path));
        }
        return out;
    }
};

} // namespace Tessim::fixtures
