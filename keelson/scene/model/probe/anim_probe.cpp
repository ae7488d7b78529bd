// anim-probe: loads a model, applies the "animation" entries of a property list to it, sets
// properties, runs frames on a driven clock (update traversals of 1/60 s) and prints where
// a named object's vertices are in the model's frame, or writes the scene as .osgt.
// With /sim/time/elapsed-sec set, the clock starts at 0 and its frames end at that time
// (one update at 0, then N evenly spaced), so that timed animations see it pass; every
// switch and range node is then printed with the children it has on.
//
//   anim-probe <model file> <animations.xml> [--set <path>=<value>]... [--frames N]
//              [--print-world <object name>] [--osgt[=| ]<file>]
//   anim-probe <model file> [<animations.xml>] --events <event file>
//
// With --events the model's own animations may be all there is: the event file's mouse
// events go to its pickable objects and its "print" lines show property values.

#include "keelson/debug/exception.hpp"
#include "keelson/math/random.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/pick_events.hpp"
#include "keelson/scene/model/probe/probe_support.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osg/FrameStamp>
#include <osg/Geometry>
#include <osgDB/WriteFile>
#include <osgUtil/UpdateVisitor>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The property commands a model's bindings use most, acting below the probe's property
// root (the simulator has its own, with its whitelists, in src/Main).
KSPropertyNode* s_root = nullptr;

KSPropertyNode* target(const KSPropertyNode* arg)
{
    const std::string path = arg->getStringValue("property", "");
    return path.empty() ? nullptr : s_root->getNode(path, true);
}

bool propertyToggle(const KSPropertyNode* arg, KSPropertyNode*)
{
    KSPropertyNode* node = target(arg);
    return node && node->setBoolValue(!node->getBoolValue());
}

bool propertyAssign(const KSPropertyNode* arg, KSPropertyNode*)
{
    KSPropertyNode* node = target(arg);
    const KSPropertyNode* value = arg->getChild("value");
    return node && value && node->setStringValue(value->getStringValue());
}

bool propertyAdjust(const KSPropertyNode* arg, KSPropertyNode*)
{
    KSPropertyNode* node = target(arg);
    if (!node)
        return false;
    const double delta = arg->hasValue("step") ? arg->getDoubleValue("step")
                                               : arg->getDoubleValue("offset") * arg->getDoubleValue("factor", 1);
    double value = node->getDoubleValue() + delta;
    if (arg->hasValue("min"))
        value = std::max(value, arg->getDoubleValue("min"));
    if (arg->hasValue("max"))
        value = std::min(value, arg->getDoubleValue("max"));
    return node->setDoubleValue(value);
}

int usage()
{
    std::cerr << "usage: anim-probe <model file> <animations.xml> [--set <path>=<value>]... [--frames N]\n"
                 "                  [--print-world <object name>] [--osgt[=| ]<file>]\n"
                 "       anim-probe <model file> [<animations.xml>] --events <event file>\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files, sets;
    int frames = 1;
    std::string printName, osgt, events;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--set" && i + 1 < argc)
            sets.push_back(argv[++i]);
        else if (arg == "--frames" && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (arg == "--events" && i + 1 < argc)
            events = argv[++i];
        else if (arg == "--print-world" && i + 1 < argc)
            printName = argv[++i];
        else if (arg.rfind("--osgt=", 0) == 0)
            osgt = arg.substr(7);
        else if (arg == "--osgt" && i + 1 < argc)
            osgt = argv[++i];
        else if (arg[0] == '-')
            return usage();
        else
            files.push_back(arg);
    }
    if ((files.size() != 2 && !(files.size() == 1 && !events.empty())) || frames < 0)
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
        if (files.size() == 2)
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
    context.path = files.back();
    int index = 0;
    for (const auto& element : animations->getChildren("animation")) {
        context.configNode = element;
        context.index = index++;
        if (!KSAnimation::animate(context))
            std::cerr << "anim-probe: unknown animation type '" << element->getStringValue("type", "none") << "'\n";
    }
    if (!ksprobe::setProperties(root.get(), sets))
        return usage();

    const double elapsed = root->getDoubleValue("/sim/time/elapsed-sec", -1);
    if (elapsed >= 0) {
        ksprobe::runFramesUntil(*scene, frames, elapsed);
        ksprobe::printSwitches(*scene);
    } else {
        ksprobe::runFrames(*scene, frames);
    }

    if (!events.empty()) {
        s_root = root.get();
        KSCommandMgr::instance()->addCommand("property-toggle", &propertyToggle);
        KSCommandMgr::instance()->addCommand("property-assign", &propertyAssign);
        KSCommandMgr::instance()->addCommand("property-adjust", &propertyAdjust);
        std::ifstream in(events);
        if (!in) {
            std::cerr << "anim-probe: cannot read \"" << events << "\"\n";
            return 1;
        }
        KSPickEventScript script(scene.get(), root.get(), &std::cout);
        script.run(in);
        for (const std::string& error : script.errors())
            std::cerr << "anim-probe: " << error << "\n";
    }

    if (!printName.empty() && ksprobe::printWorld(*scene, printName, "anim-probe") != 0)
        return 1;
    if (!osgt.empty() && !osgDB::writeNodeFile(*scene, osgt)) {
        std::cerr << "anim-probe: cannot write \"" << osgt << "\"\n";
        return 1;
    }
    return 0;
}
