#pragma once
// The places of a scene node in the scene graph as text, for log messages: every path from
// a root down to the node as "/'name'" steps, paths joined by ":"; "(nullptr)" for no node.

#include <string>

namespace osg {
class Node;
}

namespace keelson::canvas {

std::string getNodePathString(const osg::Node* node);

} // namespace keelson::canvas
