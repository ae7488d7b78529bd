#pragma once
// A compositor buffer: a named texture that passes render into (attachments) and read from
// (bindings), sized in pixels or as a fraction of the compositor's viewport ("screen").
// Screen-sized buffers follow the window through the passes that render into them.
//
// Threads: built on the main thread while the compositor is built.

#include "keelson/props/props.hpp"

#include <osg/Referenced>
#include <osg/Texture>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <cstdint>
#include <map>
#include <string>

namespace keelson::compositor {

class Compositor;

class Buffer : public osg::Referenced
{
public:
    osg::ref_ptr<osg::Texture> texture;
    /// Fraction of the viewport width when the width is "screen", else 0.
    float widthScale = 0.0f;
    /// The same for the height.
    float heightScale = 0.0f;
};

/// The buffer of one `buffer` element, or null when it has no or an unknown type (logged).
/// Only the compositor's viewport is used (the screen size); the options are not.
osg::ref_ptr<Buffer> buildBuffer(Compositor* compositor, const KSPropertyNode* element, const osgDB::Options* options);

/// When the element's child `key` (no indirection) holds a name of the table, sets `value`
/// to its entry and answers true; otherwise leaves `value` alone.
template <typename T>
bool findEnumProperty(const KSPropertyNode* element, const std::string& key, T& value,
                      const std::map<std::string, T>& table)
{
    const KSPropertyNode* child = element ? element->getChild(key) : nullptr;
    if (!child)
        return false;
    auto it = table.find(child->getStringValue());
    if (it == table.end())
        return false;
    value = it->second;
    return true;
}

} // namespace keelson::compositor
