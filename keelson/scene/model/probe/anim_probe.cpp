// anim-probe: loads a model, applies the "animation" entries of a property list to it, sets
// properties, runs frames on a driven clock (update traversals of 1/60 s) and prints where
// a named object's vertices are in the model's frame, or writes the scene as .osgt.
//
//   anim-probe <model file> <animations.xml> [--set <path>=<value>]... [--frames N]
//              [--print-world <object name>] [--osgt=<file>]

#include "keelson/debug/exception.hpp"
#include "keelson/math/random.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/probe/probe_visitors.hpp"

#include <osg/FrameStamp>
#include <osg/Geometry>
#include <osgDB/WriteFile>
#include <osgUtil/UpdateVisitor>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: anim-probe <model file> <animations.xml> [--set <path>=<value>]... [--frames N]\n"
                 "                  [--print-world <object name>] [--osgt=<file>]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files, sets;
    int frames = 1;
    std::string printName, osgt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--set" && i + 1 < argc)
            sets.push_back(argv[++i]);
        else if (arg == "--frames" && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (arg == "--print-world" && i + 1 < argc)
            printName = argv[++i];
        else if (arg.rfind("--osgt=", 0) == 0)
            osgt = arg.substr(7);
        else if (arg[0] == '-')
            return usage();
        else
            files.push_back(arg);
    }
    if (files.size() != 2 || frames < 0)
        return usage();

    ksSeedRandomFromTime();
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::Node> model = KSModelLib::loadModel(files[0], root.get());
    if (!model) {
        std::cerr << "anim-probe: cannot read \"" << files[0] << "\"\n";
        return 1;
    }
    KSSharedPtr<KSPropertyNode> animations = new KSPropertyNode;
    try {
        readProperties(KSPath(files[1]), animations.get());
    } catch (const ks_exception& e) {
        std::cerr << "anim-probe: " << e.getFormattedMessage() << "\n";
        return 1;
    }
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(model.get());

    KSModelLoadContext context;
    context.modelNode = scene;
    context.modelRoot = root.get();
    context.path = files[1];
    int index = 0;
    for (const auto& element : animations->getChildren("animation")) {
        context.configNode = element;
        context.index = index++;
        if (!KSAnimation::animate(context))
            std::cerr << "anim-probe: unknown animation type '" << element->getStringValue("type", "none") << "'\n";
    }
    for (const std::string& set : sets) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos)
            return usage();
        root->setStringValue(set.substr(0, eq), set.substr(eq + 1));
    }

    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    for (int frame = 0; frame < frames; ++frame) {
        stamp->setFrameNumber(frame);
        stamp->setSimulationTime(frame / 60.0);
        stamp->setReferenceTime(frame / 60.0);
        osgUtil::UpdateVisitor update;
        update.setFrameStamp(stamp.get());
        scene->accept(update);
    }

    if (!printName.empty()) {
        ksprobe::FindNamed find(printName);
        scene->accept(find);
        if (!find.found) {
            std::cerr << "anim-probe: no object named \"" << printName << "\"\n";
            return 1;
        }
        const osg::MatrixList worlds = find.found->getWorldMatrices(scene.get());
        const osg::Matrix parent = worlds.empty() ? osg::Matrix::identity() : worlds.front();
        // getWorldMatrices includes the object's own transform; start above it.
        osg::Matrix above = parent;
        if (auto* t = find.found->asTransform()) {
            osg::Matrix own;
            t->computeLocalToWorldMatrix(own, nullptr);
            above = osg::Matrix::inverse(own) * parent;
        }
        ksprobe::PrintVertices print(above);
        find.found->accept(print);
    }
    if (!osgt.empty() && !osgDB::writeNodeFile(*scene, osgt)) {
        std::cerr << "anim-probe: cannot write \"" << osgt << "\"\n";
        return 1;
    }
    return 0;
}
