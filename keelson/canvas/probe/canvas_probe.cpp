// canvas-probe: runs the canvas element tree from the command line.
//
//   canvas-probe tree FILE.xml   the elements a property file makes, in drawing order, with
//                                their matrix (a b c d e f), clip and visibility
//   canvas-probe keys            the key table: code, X11 keysym, name, location
//
// Element types that draw (image, text, path, map) are not part of this library yet: their
// nodes make no element and are not listed.

#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>
#include <iostream>
#include <string>

using namespace keelson::canvas;

namespace {

class ProbeRoot : public Group
{
public:
    explicit ProbeRoot(KSPropertyNode* node) : Group(CanvasWeakPtr(), node) {}
};

int usage()
{
    std::cerr << "usage: canvas-probe tree FILE.xml | canvas-probe keys\n";
    return 2;
}

void printElement(Element& element, int depth)
{
    const KSPropertyNode* props = element.getProps();
    const osg::Matrix m = element.getTransformMatrix();
    char matrix[160];
    std::snprintf(matrix, sizeof matrix, "%g %g %g %g %g %g", m(0, 0), m(0, 1), m(1, 0), m(1, 1), m(3, 0), m(3, 1));
    std::cout << std::string(2 * static_cast<size_t>(depth), ' ') << (depth ? props->getDisplayName() : "root");
    const std::string id = props->getStringValue("id", "");
    if (!id.empty())
        std::cout << " id=" << id;
    std::cout << " matrix=[" << matrix << "]";
    if (const RelativeScissor* s = element.scissor())
        std::cout << " clip=[" << s->x() << " " << s->y() << " " << s->width() << " " << s->height()
                  << " frame " << s->frame() << "]";
    else
        std::cout << " clip=none";
    std::cout << (element.isVisible() ? " visible" : " hidden") << "\n";
    if (auto* group = dynamic_cast<Group*>(&element))
        for (size_t i = 0; i < group->numChildren(); ++i)
            if (ElementPtr child = group->getChildByIndex(i))
                printElement(*child, depth + 1);
}

int tree(const std::string& file)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    KSSharedPtr<ProbeRoot> group(new ProbeRoot(root.get()));
    osg::ref_ptr<osg::MatrixTransform> sceneNode = group->releaseSceneNode();
    int status = 0;
    try {
        // Reading into the root group's node makes the elements as the nodes arrive.
        readProperties(KSPath(file), root.get());
        group->update(0);
        printElement(*group, 0);
    } catch (const ks_exception& e) {
        std::cerr << "canvas-probe: " << e.getFormattedMessage() << "\n";
        status = 1;
    }
    group->onDestroy();
    return status;
}

int keys()
{
    for (const KeyTableRow& row : keyTable()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", row.code);
        std::cout << code << " XK_" << row.keysym << " \"" << row.name << "\" " << int(row.location) << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "tree")
        return tree(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "keys")
        return keys();
    return usage();
}
