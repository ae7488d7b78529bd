/*
 * Turns optional factor nodes into one blend attribute on a state set. Each node becomes an
 * optional value through the effect keyword table, and an absent node leaves its factor for a more
 * general setting or the default to decide. All lookups come first, then either the shared
 * standard function is attached or a new object is filled from general to specific.
 */
#include "keelson/scene/util/blend_func.hpp"

#include "keelson/scene/util/effect_keywords.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/BlendFunc>

#include <optional>

namespace keelson {

namespace {

std::optional<GLenum> factor(const KSPropertyNode* node)
{
    if (!node)
        return std::nullopt;
    // An unknown name throws from the lookup, so an empty result means just that the node was
    // absent.
    return static_cast<GLenum>(findAttrValue(blendFactorTable(), node));
}

} // namespace

bool parseBlendFunc(osg::StateSet* stateSet, const KSPropertyNode* source, const KSPropertyNode* destination,
                    const KSPropertyNode* sourceRGB, const KSPropertyNode* destinationRGB,
                    const KSPropertyNode* sourceAlpha, const KSPropertyNode* destinationAlpha)
{
    if (!stateSet)
        return false;
    // Every name is resolved before the state set is touched, so a bad one changes nothing.
    const std::optional<GLenum> src = factor(source), dst = factor(destination);
    const std::optional<GLenum> srcRGB = factor(sourceRGB), dstRGB = factor(destinationRGB);
    const std::optional<GLenum> srcAlpha = factor(sourceAlpha), dstAlpha = factor(destinationAlpha);

    // Any specific factor rules out the shared object, even one that repeats the same value.
    if (src && dst && !srcRGB && !dstRGB && !srcAlpha && !dstAlpha && *src == osg::BlendFunc::SRC_ALPHA &&
        *dst == osg::BlendFunc::ONE_MINUS_SRC_ALPHA) {
        stateSet->setAttributeAndModes(StateAttributeFactory::instance()->getStandardBlendFunc(),
                                       osg::StateAttribute::ON);
        return true;
    }

    // A new osg::BlendFunc starts as src-alpha / one-minus-src-alpha, so a factor that is not
    // given keeps that default.
    osg::ref_ptr<osg::BlendFunc> blend = new osg::BlendFunc;
    if (src) {
        blend->setSourceRGB(*src);
        blend->setSourceAlpha(*src);
    }
    if (dst) {
        blend->setDestinationRGB(*dst);
        blend->setDestinationAlpha(*dst);
    }
    // These must follow the general setters, which write colour and alpha alike. With source "one"
    // and sourceAlpha "zero", colour keeps one and alpha ends as zero.
    if (srcRGB)
        blend->setSourceRGB(*srcRGB);
    if (dstRGB)
        blend->setDestinationRGB(*dstRGB);
    if (srcAlpha)
        blend->setSourceAlpha(*srcAlpha);
    if (dstAlpha)
        blend->setDestinationAlpha(*dstAlpha);
    stateSet->setAttributeAndModes(blend.get(), osg::StateAttribute::ON);
    return true;
}

} // namespace keelson
