#pragma once
// Blending described by factor names ("src-alpha", "one-minus-src-alpha", ...): the effect
// system's "blend" element and the canvas's blend properties both come here.
//
// Threads: any thread that may change the state set.

#include <osg/StateSet>

class KSPropertyNode;

namespace keelson {

/// Puts a blend function built from up to six factor nodes (each may be null) on `stateSet`,
/// with GL_BLEND on. "source"/"destination" set both colour and alpha factors, the four
/// specific ones then replace their own. The pair src-alpha / one-minus-src-alpha alone is the
/// state-attribute factory's shared standard blend function. False only for a null state
/// set. A factor name that cannot be resolved throws keelson::effect::BuilderException and
/// leaves the state set unchanged.
bool parseBlendFunc(osg::StateSet* stateSet, const KSPropertyNode* source, const KSPropertyNode* destination,
                    const KSPropertyNode* sourceRGB = nullptr, const KSPropertyNode* destinationRGB = nullptr,
                    const KSPropertyNode* sourceAlpha = nullptr, const KSPropertyNode* destinationAlpha = nullptr);

} // namespace keelson
