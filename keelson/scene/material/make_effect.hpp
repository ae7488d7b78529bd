#pragma once
// Effects by name. Effect files and the effect cache are not part of this build yet: every
// request answers "no effect", and callers draw with the fixed-function state they set up
// themselves, which is what they do when an effect file is missing.

#include "keelson/scene/material/effect.hpp"

#include <osg/ref_ptr>
#include <osgDB/Options>

#include <string>

class KSPropertyNode;

namespace keelson {

/// The shared effect "<name>.eff", or null when there is none.
osg::ref_ptr<Effect> makeEffect(const std::string& name, bool realizeTechniques, const osgDB::Options* options);
/// An effect built from a property tree ("inherits-from", "parameters"), or null.
osg::ref_ptr<Effect> makeEffect(const KSPropertyNode* tree, bool realizeTechniques, const osgDB::Options* options);

} // namespace keelson
