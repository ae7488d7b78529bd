/*
 * Lists a node's parental paths as one string.
 */
#include "keelson/canvas/node_path.hpp"

#include <osg/Node>

namespace keelson::canvas {

std::string getNodePathString(const osg::Node* node)
{
    if (!node)
        return "(nullptr)";
    std::string text;
    // A node below two parents has two paths, such as "/'root'/'a'/'n':/'root'/'b'/'n'".
    const osg::NodePathList paths = node->getParentalNodePaths();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            text += ':';
        for (const osg::Node* step : paths[i])
            text += "/'" + step->getName() + "'";
    }
    return text;
}

} // namespace keelson::canvas
