// Prints an effect tree's techniques, passes and attributes, with every OpenGL enumerant as
// its name and hexadecimal value; with --validate, also each technique's validity on an
// offscreen context of the display (xvfb-run -a effect-probe --validate tree.xml).
//
//   effect-probe [--validate] <tree>.xml
//
// Exit status 0 when the effect was built (and validated), 1 for a file or build error, 2
// for a usage error.

#include "keelson/debug/exception.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/util/effect_keywords.hpp"

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    bool validate = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--validate") == 0)
            validate = true;
        else if (file.empty() && argv[i][0] != '-')
            file = argv[i];
        else {
            std::cerr << "usage: effect-probe [--validate] <tree>.xml\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: effect-probe [--validate] <tree>.xml\n";
        return 2;
    }

    using keelson::effect::BuilderException;
    osg::ref_ptr<keelson::Effect> built;
    try {
        built = keelson::probe::readEffectFile(file);
        built->buildTechniques(nullptr);
    } catch (const BuilderException& e) {
        std::cerr << "Error building technique: " << e.getMessage();
        if (*e.getOrigin())
            std::cerr << " (at " << e.getOrigin() << ")";
        std::cerr << "\n";
        return 1;
    } catch (const ks_exception& e) {
        std::cerr << file << ": " << e.getFormattedMessage() << "\n";
        return 1;
    } catch (const std::string& e) {
        std::cerr << file << ": " << e << "\n";
        return 1;
    }
    keelson::probe::describeEffect(*built, std::cout);

    if (validate) {
        keelson::probe::GLDriverAllocations driver;
        osg::ref_ptr<osg::GraphicsContext> gc = keelson::probe::openContext();
        if (!gc || !keelson::probe::validateTechniques(*built, gc.get(), std::cout)) {
            std::cerr << "no graphics context on the display\n";
            return 1;
        }
        gc->close();
    }
    return 0;
}
