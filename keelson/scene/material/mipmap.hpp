#pragma once
// Mipmap chains built on the processor, each colour channel reduced by its own function, for
// textures whose levels must not be the driver's box filter (a "max" chain keeps thin bright
// features, a "min" chain keeps holes open):
//
//   <texture-unit> <image>Textures/lights.png</image>
//     <mipmap-control> <function-r>max</function-r> <function-g>max</function-g>
//                      <function-b>max</function-b> <function-a>max</function-a> </mipmap-control>
//   </texture-unit>
//
// Each texel of level i + 1 is the reduction, channel by channel, of the 2 x 2 x 2 block of
// level i below it (samples outside a level that has reached 1 along an axis are left out).
// Written values are rounded to the nearest step of the component type and limited to its
// range, so a "sum" of bright texels saturates instead of wrapping to a dark value. Alpha of
// GL_ALPHA and GL_LUMINANCE_ALPHA images is reduced on every level like any other channel.
//
// Threads: buildMipmapChain reads its source and writes only the new image, so any thread
// may run it as long as nobody changes the source meanwhile. The name table is read-only.

#include "keelson/scene/util/effect_keywords.hpp"

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <array>
#include <string>
#include <vector>

class KSPropertyNode;

namespace keelson {

class Effect;

enum class ChannelReduction : int {
    Auto = 0,
    Average = 1,
    Sum = 2,
    Product = 3,
    Min = 4,
    Max = 5
};

/// Red, green, blue, alpha.
using ChannelReductions = std::array<ChannelReduction, 4>;

constexpr ChannelReductions kAutoReductions{ChannelReduction::Auto, ChannelReduction::Auto, ChannelReduction::Auto,
                                            ChannelReduction::Auto};

/// "auto", "average", "sum", "product", "min", "max".
const EffectKeywordTable& mipmapFunctionTable();

/// The reductions of a `mipmap-control` element (function-r, -g, -b, -a through the effect's
/// parameters; absent ones "auto"). Unknown names throw effect::BuilderException.
ChannelReductions readChannelReductions(const Effect* effect, const KSPropertyNode* control,
                                        const osgDB::Options* options);

/// A new image with every mipmap level computed from level 0, or `image` itself when all its
/// channels are "auto" or a side is not a power of two (logged). Reductions given for some of
/// the image's channels but not for others throw effect::BuilderException "invalid mipmap
/// control function combination".
osg::ref_ptr<osg::Image> buildMipmapChain(osg::Image* image, const ChannelReductions& reductions);

/// The names the effect builders use for the two above.
inline ChannelReductions readMipmapFunctions(const Effect* effect, const KSPropertyNode* control,
                                             const osgDB::Options* options)
{
    return readChannelReductions(effect, control, options);
}
inline osg::ref_ptr<osg::Image> applyMipmapFunctions(osg::Image* image, const ChannelReductions& reductions)
{
    return buildMipmapChain(image, reductions);
}

/// One pixel as (r, g, b, a) in 0..1 for the normalised integer types; formats or types not
/// known read as (1, 1, 1, 1).
osg::Vec4f readPixelColor(GLenum pixelFormat, GLenum dataType, const unsigned char* pixel);
/// Stores (r, g, b, a) in one pixel, rounded and limited to the component type; formats or
/// types not known write nothing.
void writePixelColor(GLenum pixelFormat, GLenum dataType, unsigned char* pixel, const osg::Vec4f& color);

/// Writes base + ".dump": every level of an 8-bit chain as text, for looking at a chain by eye.
void dumpMipmapChain(const std::string& base, int s, int t, int r, int components, const unsigned char* data,
                     const std::vector<unsigned int>& offsets);

} // namespace keelson
