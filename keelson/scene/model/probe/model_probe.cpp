// model-probe: loads a model file through the model library, as the simulator would, and
// prints the node tree it gets: each node's class and name, transforms' matrices, each
// drawable's vertex and triangle counts, and which nodes carry a collision tree. With
// --animations it lists the animation elements of a model XML file and the count the model
// with its submodels reports; with --print-world it sets properties, runs update frames on
// a driven clock (1/60 s each) and prints where a named object's vertices are in the
// model's frame.
//
//   model-probe [--data <folder>] [--animations] [--set <path>=<value>]... [--frames N]
//               [--print-world <object name>] <model file>

#include "keelson/debug/exception.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/probe/probe_support.hpp"
#include "keelson/scene/model/model_xml.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/FrameStamp>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/TriangleFunctor>
#include <osgUtil/UpdateVisitor>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct TriangleCount {
    size_t count = 0;
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&) { ++count; }
};

class TreePrinter : public osg::NodeVisitor
{
public:
    TreePrinter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    using osg::NodeVisitor::apply;

    void apply(osg::Node& node) override
    {
        line(node) << "\n";
        descend(node);
    }
    void apply(osg::MatrixTransform& node) override
    {
        std::ostream& out = line(node);
        const osg::Matrix& m = node.getMatrix();
        out << " matrix [";
        for (int r = 0; r < 4; ++r)
            out << (r ? " | " : "") << m(r, 0) << " " << m(r, 1) << " " << m(r, 2) << " " << m(r, 3);
        out << "]\n";
        descend(node);
    }
    void apply(osg::Geode& geode) override
    {
        std::ostream& out = line(geode);
        if (auto* effectGeode = dynamic_cast<keelson::EffectGeode*>(&geode))
            if (keelson::Effect* effect = effectGeode->getEffect()) {
                const KSPropertyNode* parameters = effect->getParameters().get();
                out << " effect " << effect->getRoot()->getStringValue("inherits-from", effect->getName().c_str());
                if (parameters)
                    out << " texture \"" << parameters->getStringValue("texture[0]/image", "") << "\"";
            }
        out << "\n";
        descend(geode);
    }
    void apply(osg::Drawable& drawable) override
    {
        osg::TriangleFunctor<TriangleCount> triangles;
        drawable.accept(triangles);
        std::ostream& out = line(drawable);
        if (const osg::Geometry* geometry = drawable.asGeometry())
            if (const osg::Array* vertices = geometry->getVertexArray())
                out << " vertices " << vertices->getNumElements();
        out << " triangles " << triangles.count << "\n";
    }

private:
    std::ostream& line(osg::Node& node)
    {
        std::cout << std::string(_depth * 2, ' ') << node.className();
        if (!node.getName().empty())
            std::cout << " \"" << node.getName() << "\"";
        const KSSceneUserData* data = KSSceneUserData::getSceneUserData(&node);
        if (data && data->getBVHNode())
            std::cout << " [collision tree]";
        return std::cout;
    }
    void descend(osg::Node& node)
    {
        ++_depth;
        traverse(node);
        --_depth;
    }
    int _depth = 0;
};

int usage()
{
    std::cerr << "usage: model-probe [--data <folder>] [--animations] [--set <path>=<value>]... [--frames N]\n"
                 "                   [--print-world <object name>] <model file>\n";
    return 2;
}

// The file's own animation elements, then the count of the whole model.
int listAnimations(const std::string& file, KSPropertyNode* root)
{
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    try {
        readProperties(KSPath(file), props.get());
        int index = 0;
        for (const auto& animation : props->getChildren("animation")) {
            std::cout << "animation " << index++ << " " << animation->getStringValue("type", "(no type)");
            for (const auto& name : animation->getChildren("object-name"))
                std::cout << " " << name->getStringValue();
            std::cout << "\n";
        }
        osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
        options->setPropertyRoot(root);
        std::cout << "animation count " << ksLoad3DModel(KSPath(file), options.get()).first << "\n";
    } catch (const ks_exception& e) {
        std::cerr << "model-probe: " << e.getFormattedMessage() << "\n";
        return 1;
    }
    return 0;
}

int printWorld(osg::Node& model, const std::string& name)
{
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(&model);
    return ksprobe::printWorld(*scene, name, "model-probe");
}

} // namespace

int main(int argc, char** argv)
{
    std::string data, file, printName;
    std::vector<std::string> sets;
    bool animations = false;
    int frames = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            data = argv[++i];
        else if (std::strcmp(argv[i], "--animations") == 0)
            animations = true;
        else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc)
            sets.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--print-world") == 0 && i + 1 < argc)
            printName = argv[++i];
        else if (argv[i][0] == '-')
            return usage();
        else if (file.empty())
            file = argv[i];
        else
            return usage();
    }
    if (file.empty() || frames < 0)
        return usage();

    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    if (!data.empty()) {
        // The effects' files are found as the program finds them, in the data folder.
        keelson::ResourceManager::instance()->addBasePath(KSPath(data));
        KSModelLib::init(data, root.get());
    }
    if (animations)
        return listAnimations(file, root.get());
    osg::ref_ptr<osg::Node> model = KSModelLib::loadModel(file, root.get());
    if (!model) {
        std::cerr << "model-probe: cannot read \"" << file << "\"\n";
        return 1;
    }
    if (printName.empty() && sets.empty() && frames == 0) {
        TreePrinter printer;
        model->accept(printer);
        return 0;
    }
    if (!ksprobe::setProperties(root.get(), sets))
        return usage();
    ksprobe::runFrames(*model, frames);
    return printName.empty() ? 0 : printWorld(*model, printName);
}
