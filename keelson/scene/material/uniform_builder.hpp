#pragma once
// The uniform type keywords and the process-wide uniforms every effect shares.

#include "keelson/scene/util/effect_keywords.hpp"

#include <osg/Uniform>

namespace keelson {

/// "bool", "int", "float", "float-vec3", "float-vec4" and the six sampler types.
const EffectKeywordTable& uniformTypeTable();
/// The sampler-2d "texture" with value 0.
osg::Uniform* texture0Uniform();
/// The int "colorMode" with value `mode` (0, 1 or 2), or null for any other mode.
osg::Uniform* colorModeUniform(int mode);

} // namespace keelson
