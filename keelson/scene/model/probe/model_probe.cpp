// model-probe: loads a model file through the model library, as the simulator would, and
// prints the node tree it gets: each node's class and name, transforms' matrices, each
// drawable's vertex and triangle counts, and which nodes carry a collision tree.
//
//   model-probe [--data <folder>] <model file>

#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/TriangleFunctor>

#include <cstring>
#include <iostream>
#include <string>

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
    std::cerr << "usage: model-probe [--data <folder>] <model file>\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string data, file;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
            data = argv[++i];
        else if (argv[i][0] == '-')
            return usage();
        else if (file.empty())
            file = argv[i];
        else
            return usage();
    }
    if (file.empty())
        return usage();

    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    if (!data.empty())
        KSModelLib::init(data, root.get());
    osg::ref_ptr<osg::Node> model = KSModelLib::loadModel(file, root.get());
    if (!model) {
        std::cerr << "model-probe: cannot read \"" << file << "\"\n";
        return 1;
    }
    TreePrinter printer;
    model->accept(printer);
    return 0;
}
