#pragma once
// Effects by name. The effect system proper (techniques, shaders, validation) is not part of
// this build yet: every request answers "no effect", and callers draw with the fixed-function
// state they set up themselves, which is what they do when an effect file is missing.

#include <osg/Object>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <string>

class KSPropertyNode;

namespace keelson {

/// The shared effect "<name>.eff", or null when there is none.
osg::ref_ptr<osg::Object> makeEffect(const std::string& name, bool realizeTechniques, const osgDB::Options* options);
/// An effect built from a property tree ("inherits-from", "parameters"), or null.
osg::ref_ptr<osg::Object> makeEffect(const KSPropertyNode* tree, bool realizeTechniques, const osgDB::Options* options);

} // namespace keelson
