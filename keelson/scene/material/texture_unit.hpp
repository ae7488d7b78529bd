#pragma once
// The `texture-unit` element of an effect pass: one texture on one unit, optionally with a
// point sprite, a texture environment, a combiner and texture-coordinate generation.
//
//   <texture-unit> <unit>1</unit> <type>2d</type> <image><use>texture[0]/image</use></image>
//     <environment> <mode>blend</mode> <color type="vec4d">1 0 0 1</color> </environment>
//     <texgen> <mode>eye-linear</mode> <planes> <s type="vec4d">1 0 0 0</s> </planes> </texgen>
//   </texture-unit>
//
// The unit is `unit`, else the number `name` starts with (an effect made from a tree names
// its units by position), else 0; numbers outside 0 to kMaxTextureUnits - 1 are refused. A
// texture builder's error is logged and the unit gets the white texture; keyword errors of
// the environment, combiner and coordinate generator fail the whole effect.
//
// Also the reverse direction: writeTextureParameters describes the unit-0 texture of an
// existing state set as the parameters a texture unit refers to with `use`.
//
// Threads: the builder has no state; it runs on the thread building the effect.

#include "keelson/scene/util/effect_keywords.hpp"

#include <osg/StateSet>
#include <osg/TexEnv>
#include <osg/TexEnvCombine>
#include <osg/TexGen>
#include <osg/ref_ptr>
#include <osgDB/Options>

class KSPropertyNode;

namespace keelson {

class Effect;

const EffectKeywordTable& texEnvModeTable();
const EffectKeywordTable& combineFunctionTable();
const EffectKeywordTable& combineSourceTable();
const EffectKeywordTable& combineOperandTable();
const EffectKeywordTable& texGenModeTable();
const EffectKeywordTable& texCoordTable();

osg::ref_ptr<osg::TexEnv> buildTextureEnvironment(const Effect* effect, const KSPropertyNode* element);
osg::ref_ptr<osg::TexEnvCombine> buildTextureCombiner(const Effect* effect, const KSPropertyNode* element,
                                                      const osgDB::Options* options);
osg::ref_ptr<osg::TexGen> buildTexCoordGenerator(const Effect* effect, const KSPropertyNode* element);

/// Writes `texture` below `paramRoot` (unit, active, type, image, filters, wrap modes) for
/// the 2D texture on unit 0 of `ss`; true exactly when there is one with an image. Without
/// a texture `textured` below `paramRoot` is false, so the effect samples none.
bool writeTextureParameters(KSPropertyNode* paramRoot, const osg::StateSet* ss);

} // namespace keelson
