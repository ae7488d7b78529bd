// Prints an effect tree's techniques, passes and attributes, with every OpenGL enumerant as
// its name and hexadecimal value; with --validate, also each technique's validity on an
// offscreen context of the display (xvfb-run -a effect-probe --validate tree.xml); with
// --png=FILE, also a quad drawn with the effect (lit by a white sun from the eye, visibility
// 20 km) written as a PNG image.
//
//   effect-probe [--validate] [--png=FILE] <tree>.xml
//   effect-probe [--validate] [--png=FILE] --data=DIR Effects/NAME   (an effect file by name)
//   effect-probe --data=DIR --texture IMAGE --type=2d|3d|cubemap [--mipmap=F] [--dump=BASE]
//   effect-probe --data=DIR --material FILE NAME
//
// Exit status 0 when the effect was built (and validated), 1 for a file or build error, 2
// for a usage error.

#include "keelson/debug/exception.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/probe/effect_quad.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/material/probe/texture_report.hpp"
#include "keelson/scene/util/effect_keywords.hpp"

#include <osgDB/WriteFile>

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (keelson::probe::wantsTextureOrMaterial(argc, argv))
        return keelson::probe::runTextureOrMaterial(argc, argv, std::cout, std::cerr);
    bool validate = false;
    std::string file;
    std::string data;
    std::string png;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--validate") == 0)
            validate = true;
        else if (std::strncmp(argv[i], "--data=", 7) == 0)
            data = argv[i] + 7;
        else if (std::strncmp(argv[i], "--png=", 6) == 0 && argv[i][6])
            png = argv[i] + 6;
        else if (file.empty() && argv[i][0] != '-')
            file = argv[i];
        else {
            std::cerr << "usage: effect-probe [--validate] [--png=FILE] [--data=DIR] <tree>.xml | Effects/NAME\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: effect-probe [--validate] [--png=FILE] [--data=DIR] <tree>.xml | Effects/NAME\n";
        return 2;
    }

    // The properties effects bind to, as the simulator has them at a clear noon.
    KSSharedPtr<KSPropertyNode> properties = new KSPropertyNode;
    properties->setDoubleValue("/environment/visibility-m", 20000.0);
    keelson::setPropertyRoot(properties.get());

    using keelson::effect::BuilderException;
    osg::ref_ptr<keelson::Effect> built;
    if (!data.empty()) {
        keelson::ResourceManager::instance()->addBasePath(KSPath(data));
        // By name: read, merged and built as the simulator does; errors are logged.
        built = keelson::makeEffect(file, true, nullptr);
        if (!built)
            return 1;
    } else try {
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
        if (!keelson::probe::checkPrograms(*built, gc.get(), std::cout))
            return 1;
        gc->close();
    }

    if (!png.empty()) {
        keelson::probe::EffectQuadView view(256, 256);
        view.geode()->setEffect(built.get());
        if (!view.open()) {
            std::cerr << "no graphics context on the display\n";
            return 1;
        }
        osg::ref_ptr<osg::Image> image = view.draw();
        if (!image || !osgDB::writeImageFile(*image, png)) {
            std::cerr << "could not write " << png << "\n";
            return 1;
        }
        std::cout << "wrote " << png << "\n";
    }
    keelson::setPropertyRoot(nullptr);
    return 0;
}
