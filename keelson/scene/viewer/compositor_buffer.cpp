/*
 * Turns one buffer element into a texture that passes can draw into and sample. The size is read
 * first, in pixels or as a share of the compositor's viewport, and an empty size or an unknown
 * type ends the build before the format is looked up. The settings after that fall back to
 * defaults when a child is missing or its name is not in the table. For screen sizes the scales
 * stay in the Buffer, where the attachment code of the pass builder reads them to size its
 * viewport.
 */
#include "keelson/scene/viewer/compositor_buffer.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/vec4.hpp"
#include "keelson/scene/material/startup_tables.hpp"
#include "keelson/scene/viewer/compositor.hpp"

#include <osg/Texture1D>
#include <osg/Texture2D>
#include <osg/Texture2DArray>
#include <osg/Texture2DMultisample>
#include <osg/Texture3D>
#include <osg/TextureCubeMap>
#include <osg/TextureRectangle>

namespace keelson::compositor {

namespace {

/// A size in pixels, or "screen" times its scale of the viewport's extent. Absent (or a
/// property that does not exist): 0.
int readSize(const KSPropertyNode* element, const char* key, const char* scaleKey, double screen, float& scale)
{
    const KSPropertyNode* value = getPropertyChild(element, key);
    if (!value)
        return 0;
    if (std::string(value->getStringValue()) != "screen")
        return value->getIntValue();
    // The scale is written only for a "screen" size, so a 0 left in the Buffer tells later readers
    // that this side is in pixels. Without a scale child the full extent is taken.
    scale = 1.0f;
    if (const KSPropertyNode* s = getPropertyChild(element, scaleKey))
        scale = s->getFloatValue();
    // The product is cut towards zero: 0.5 of an extent of 1081 is 540.5 and gives 540.
    // addAttachments cuts its viewport the same way, so texture and viewport agree.
    return int(double(scale) * screen);
}

// Sets only a size and no image, so the texture starts without content for passes to fill.
// Arguments a type has no use for are ignored, such as the height of "1d"; null means an unknown
// type, which the caller logs.
osg::ref_ptr<osg::Texture> makeTexture(const std::string& type, int width, int height, int depth, int samples)
{
    if (type == "1d") {
        osg::ref_ptr<osg::Texture1D> t = new osg::Texture1D;
        t->setTextureWidth(width);
        return t;
    }
    if (type == "2d") {
        osg::ref_ptr<osg::Texture2D> t = new osg::Texture2D;
        t->setTextureSize(width, height);
        return t;
    }
    if (type == "2d-array") {
        osg::ref_ptr<osg::Texture2DArray> t = new osg::Texture2DArray;
        t->setTextureSize(width, height, depth);
        return t;
    }
    if (type == "2d-multisample") {
        osg::ref_ptr<osg::Texture2DMultisample> t = new osg::Texture2DMultisample;
        t->setTextureSize(width, height);
        t->setNumSamples(samples);
        return t;
    }
    if (type == "3d") {
        osg::ref_ptr<osg::Texture3D> t = new osg::Texture3D;
        t->setTextureSize(width, height, depth);
        return t;
    }
    if (type == "rect") {
        osg::ref_ptr<osg::TextureRectangle> t = new osg::TextureRectangle;
        t->setTextureSize(width, height);
        return t;
    }
    // GL requires square cube map faces, so an element of this type has to give equal width and
    // height.
    if (type == "cubemap") {
        osg::ref_ptr<osg::TextureCubeMap> t = new osg::TextureCubeMap;
        t->setTextureSize(width, height);
        return t;
    }
    return nullptr;
}

} // namespace

osg::ref_ptr<Buffer> buildBuffer(Compositor* compositor, const KSPropertyNode* element, const osgDB::Options*)
{
    const std::string type = element->getStringValue("type", "");
    if (type.empty()) {
        KS_LOG(KS_INPUT, KS_ALERT, "buildBuffer: No type specified");
        return nullptr;
    }
    osg::ref_ptr<Buffer> buffer = new Buffer;
    // Without a viewport the extents are 0, so a "screen" size comes out as 0 and is refused
    // below, while sizes in pixels still work.
    const osg::Viewport* viewport = compositor ? compositor->getViewport() : nullptr;
    const double screenWidth = viewport ? viewport->width() : 0.0;
    const double screenHeight = viewport ? viewport->height() : 0.0;
    const int width = readSize(element, "width", "screen-width-scale", screenWidth, buffer->widthScale);
    const int height = readSize(element, "height", "screen-height-scale", screenHeight, buffer->heightScale);
    const KSPropertyNode* depthNode = getPropertyChild(element, "depth");
    const int depth = depthNode ? depthNode->getIntValue() : 0;
    // A size of zero or below cannot be allocated: the texture would fail on the context,
    // and a pass sized from it would have no pixels.
    const bool needsHeight = type != "1d";
    // Only these two types have layers or slices; for the others a missing depth child, read as 0,
    // does no harm.
    const bool needsDepth = type == "2d-array" || type == "3d";
    // This also catches a scale too small for the screen: 0.0001 of 1920 is 0.192, which was cut
    // to 0.
    if (width <= 0 || (needsHeight && height <= 0) || (needsDepth && depth <= 0)) {
        KS_LOG(KS_INPUT, KS_ALERT, "buildBuffer: Buffer of type '" << type << "' has no size (" << width << "x"
                                                                   << height << "x" << depth << "). Skipping...");
        return nullptr;
    }

    osg::ref_ptr<osg::Texture> texture =
        makeTexture(type, width, height, depth, element->getIntValue("num-samples", 0));
    if (!texture) {
        KS_LOG(KS_INPUT, KS_ALERT, "Unknown texture type '" << type << "'");
        return nullptr;
    }
    buffer->texture = texture;
    // With the hint on, OSG may scale a texture to power-of-two sides. Off by default, it keeps
    // the exact size, which a viewport of the same size relies on.
    texture->setResizeNonPowerOfTwoHint(element->getBoolValue("resize-npot", false));

    BufferFormat format{};
    // The three values are set together because they describe one format. A missing format child
    // takes the else branch too, and then only the internal format is set.
    if (findEnumProperty(element, "format", format, bufferFormats())) {
        texture->setInternalFormat(format.internalFormat);
        texture->setSourceFormat(format.sourceFormat);
        texture->setSourceType(format.sourceType);
    } else {
        texture->setInternalFormat(GL_RGBA);
        KS_LOG(KS_INPUT, KS_WARN, "Unknown buffer format specified, using RGBA");
    }

    int32_t filter = GL_LINEAR;
    findEnumProperty(element, "min-filter", filter, textureFilters());
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::FilterMode(filter));
    findEnumProperty(element, "mag-filter", filter, textureFilters());
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::FilterMode(filter));

    // The same variable runs through all three axes, so an axis without its own valid child takes
    // the value of the one before: wrap-s alone also decides wrap-t and wrap-r.
    int32_t wrap = GL_CLAMP_TO_BORDER;
    findEnumProperty(element, "wrap-s", wrap, wrapModes());
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::WrapMode(wrap));
    findEnumProperty(element, "wrap-t", wrap, wrapModes());
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::WrapMode(wrap));
    findEnumProperty(element, "wrap-r", wrap, wrapModes());
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::WrapMode(wrap));

    texture->setMaxAnisotropy(element->getFloatValue("anisotropy", 1.0f));
    // Starts as four zeros, transparent black. It shows wherever a lookup falls outside a texture
    // that keeps the default border clamp.
    osg::Vec4f border;
    if (const KSPropertyNode* colour = element->getChild("border-color")) {
        const KSVec4<double> c = colour->getValue<KSVec4<double>>();
        border.set(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
    }
    texture->setBorderColor(osg::Vec4d(border));
    texture->dirtyTextureParameters();

    const bool shadowComparison = element->getBoolValue("shadow-comparison", false);
    texture->setShadowComparison(shadowComparison);
    // The mode and function matter only while comparison is on. With the default GL_LEQUAL a
    // lookup passes when the reference depth is not greater than the stored one.
    if (shadowComparison) {
        int32_t mode = GL_LUMINANCE;
        findEnumProperty(element, "shadow-texture-mode", mode, shadowTextureModes());
        texture->setShadowTextureMode(osg::Texture::ShadowTextureMode(mode));
        int32_t compare = GL_LEQUAL;
        findEnumProperty(element, "shadow-compare-func", compare, comparisonFunctions());
        texture->setShadowCompareFunc(osg::Texture::ShadowCompareFunc(compare));
    }
    return buffer;
}

} // namespace keelson::compositor
