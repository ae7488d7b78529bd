// The texture-unit pass attribute and its keyword tables.

#include "keelson/scene/material/texture_unit.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/pass_attribute_builder.hpp"
#include "keelson/scene/material/texture_builder.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/PointSprite>
#include <osgDB/FileNameUtils>
#include <osg/Texture2D>

#include <cctype>
#include <climits>
#include <cstdlib>

namespace keelson {

// Turns one `texture-unit` element of an effect pass into state attributes on a single unit of
// that pass. TextureUnitBuilder settles the unit number first, then builds the texture, and then
// calls the environment, combiner and coordinate generator functions for the children present.
// Those functions translate keywords through the tables below and return null when there is
// nothing to set. writeTextureParameters goes the other way, using filter and wrap tables to
// describe an existing state set's texture as properties. The tables are shared and constant,
// built on first use.
const EffectKeywordTable& texEnvModeTable()
{
    static const EffectKeywordTable table{
        {"add", 0x0104}, {"blend", 0x0BE2}, {"decal", 0x2101}, {"modulate", 0x2100}, {"replace", 0x1E01},
    };
    return table;
}

const EffectKeywordTable& combineFunctionTable()
{
    static const EffectKeywordTable table{
        {"replace", 0x1E01},     {"modulate", 0x2100},    {"add", 0x0104},       {"add-signed", 0x8574},
        {"interpolate", 0x8575}, {"subtract", 0x84E7},    {"dot3-rgb", 0x86AE},  {"dot3-rgba", 0x86AF},
    };
    return table;
}

const EffectKeywordTable& combineSourceTable()
{
    // `primary_color` is spelled with an underscore, unlike the hyphenated keys of the other
    // tables. The `texture0` to `texture7` entries let a combiner stage read the texture of a
    // named unit instead of its own.
    static const EffectKeywordTable table{
        {"constant", 0x8576}, {"primary_color", 0x8577}, {"previous", 0x8578}, {"texture", 0x1702},
        {"texture0", 0x84C0}, {"texture1", 0x84C1},      {"texture2", 0x84C2}, {"texture3", 0x84C3},
        {"texture4", 0x84C4}, {"texture5", 0x84C5},      {"texture6", 0x84C6}, {"texture7", 0x84C7},
    };
    return table;
}

const EffectKeywordTable& combineOperandTable()
{
    static const EffectKeywordTable table{
        {"src-color", 0x0300},
        {"one-minus-src-color", 0x0301},
        {"src-alpha", 0x0302},
        {"one-minus-src-alpha", 0x0303},
    };
    return table;
}

const EffectKeywordTable& texGenModeTable()
{
    static const EffectKeywordTable table{
        {"object-linear", 0x2401}, {"eye-linear", 0x2400},     {"sphere-map", 0x2402},
        {"normal-map", 0x8511},    {"reflection-map", 0x8512},
    };
    return table;
}

const EffectKeywordTable& texCoordTable()
{
    // These numbers are cast to osg::TexGen::Coord in buildTexCoordGenerator, so they must stay
    // equal to OSG's S, T, R and Q.
    static const EffectKeywordTable table{{"s", 0}, {"t", 1}, {"r", 2}, {"q", 3}};
    return table;
}

// Returns null when `mode` does not resolve, and the caller then leaves the unit's environment
// alone.
osg::ref_ptr<osg::TexEnv> buildTextureEnvironment(const Effect* effect, const KSPropertyNode* element)
{
    const KSPropertyNode* modeNode = resolveEffectParameterChild(effect, element, "mode");
    if (!modeNode)
        return nullptr;
    const int mode = findAttrValue(texEnvModeTable(), modeNode);
    // Modulate takes the factory's attribute and returns before `color` is read, so a colour has
    // no effect with this mode. Fixed-function modulation does not use the environment colour
    // anyway.
    if (mode == GL_MODULATE)
        return StateAttributeFactory::instance()->getStandardTexEnv();
    osg::ref_ptr<osg::TexEnv> env = new osg::TexEnv(osg::TexEnv::Mode(mode));
    if (const KSPropertyNode* color = resolveEffectParameterChild(effect, element, "color")) {
        const KSVec4<double> c = color->getValue<KSVec4<double>>();
        env->setColor(osg::Vec4f(float(c[0]), float(c[1]), float(c[2]), float(c[3])));
    }
    return env;
}

namespace {

using Combine = osg::TexEnvCombine;
// One row ties a child element to the table that decodes its keyword and the setter that takes the
// number. The table is held as a function, so it is not built until the loop in
// buildTextureCombiner calls it.
struct CombineChild
{
    const char* name;
    const EffectKeywordTable& (*table)();
    void (Combine::*set)(GLint);
};

// In the order they are applied.
const CombineChild kCombineChildren[] = {
    {"combine-rgb", combineFunctionTable, &Combine::setCombine_RGB},
    {"combine-alpha", combineFunctionTable, &Combine::setCombine_Alpha},
    {"source0-rgb", combineSourceTable, &Combine::setSource0_RGB},
    {"source1-rgb", combineSourceTable, &Combine::setSource1_RGB},
    {"source2-rgb", combineSourceTable, &Combine::setSource2_RGB},
    {"source0-alpha", combineSourceTable, &Combine::setSource0_Alpha},
    {"source1-alpha", combineSourceTable, &Combine::setSource1_Alpha},
    {"source2-alpha", combineSourceTable, &Combine::setSource2_Alpha},
    {"operand0-rgb", combineOperandTable, &Combine::setOperand0_RGB},
    {"operand1-rgb", combineOperandTable, &Combine::setOperand1_RGB},
    {"operand2-rgb", combineOperandTable, &Combine::setOperand2_RGB},
    {"operand0-alpha", combineOperandTable, &Combine::setOperand0_Alpha},
    {"operand1-alpha", combineOperandTable, &Combine::setOperand1_Alpha},
    {"operand2-alpha", combineOperandTable, &Combine::setOperand2_Alpha},
};

} // namespace

osg::ref_ptr<osg::TexEnvCombine> buildTextureCombiner(const Effect* effect, const KSPropertyNode* element,
                                                      const osgDB::Options* options)
{
    if (!attributeEnabled(effect, element))
        return nullptr;
    osg::ref_ptr<Combine> combiner = new Combine;
    // Children that do not resolve are passed over and leave OSG's default for that setting. For
    // example, `combine-rgb` with the text `add-signed` is looked up in combineFunctionTable,
    // gives 0x8574 and goes to setCombine_RGB.
    for (const CombineChild& child : kCombineChildren)
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, child.name))
            (combiner.get()->*child.set)(findAttrValue(child.table(), node));
    // The scales are plain numbers, not keywords, so they cannot be rows of kCombineChildren.
    if (const KSPropertyNode* scale = resolveEffectParameterChild(effect, element, "scale-rgb"))
        combiner->setScale_RGB(readFloat(scale));
    if (const KSPropertyNode* scale = resolveEffectParameterChild(effect, element, "scale-alpha"))
        combiner->setScale_Alpha(readFloat(scale));
    // The constant colour is fetched unresolved, because bindParameter is given the effect along
    // with the node, the setter and the names of the four components in red, green, blue, alpha
    // order.
    if (const KSPropertyNode* constant = element->getChild("constant-color")) {
        static const char* const names[4] = {"red", "green", "blue", "alpha"};
        bindParameter<osg::Vec4f>(effect, constant, combiner.get(), &Combine::setConstantColor, names, options);
    }
    return combiner;
}

osg::ref_ptr<osg::TexGen> buildTexCoordGenerator(const Effect* effect, const KSPropertyNode* element)
{
    if (!attributeEnabled(effect, element))
        return nullptr;
    osg::ref_ptr<osg::TexGen> generator = new osg::TexGen;
    generator->setMode(osg::TexGen::Mode(findAttrValue(texGenModeTable(), resolveEffectParameterChild(effect, element, "mode"))));
    if (const KSPropertyNode* planes = element->getChild("planes")) {
        // The child's name picks the coordinate and its value the plane: `s` holding 1 0 0 0 gives
        // coordinate 0 the plane (1, 0, 0, 0). Coordinates not listed keep OSG's default plane.
        for (const auto& plane : planes->getChildrenList()) {
            const int coord = findAttrValue(texCoordTable(), plane->getNameString());
            const KSPropertyNode* value = resolveEffectParameter(effect, plane.get());
            // Only this plane is skipped; the others are still applied.
            if (!value)
                continue;
            const KSVec4<double> p = value->getValue<KSVec4<double>>();
            generator->setPlane(osg::TexGen::Coord(coord), osg::Plane(p[0], p[1], p[2], p[3]));
        }
    }
    return generator;
}

bool writeTextureParameters(KSPropertyNode* paramRoot, const osg::StateSet* ss)
{
    KSPropertyNode* texture = paramRoot->getChild("texture", 0, true);
    texture->setIntValue("unit", 0);
    const auto* tex2d =
        dynamic_cast<const osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    // The cast also gives null for a texture that is not 2D, such as a cube map, so such a part is
    // described as untextured too.
    if (!tex2d) {
        // An untextured part: its effect samples no texture (an empty unit reads black).
        texture->setBoolValue("active", false);
        paramRoot->setBoolValue("textured", false);
        return false;
    }
    // A texture without an image has no file to name, so only `active` and `type` are written.
    // `textured` is left as it was, unlike in the branch above.
    if (!tex2d->getImage()) {
        texture->setBoolValue("active", false);
        texture->setStringValue("type", "white");
        return false;
    }
    texture->setBoolValue("active", true);
    texture->setStringValue("type", "2d");
    // A model's texture found in its folder carries that folder in its file name. The effect
    // takes no absolute names and looks each one up in the loader's folders, so it gets the
    // name the model gave.
    const std::string& file = tex2d->getImage()->getFileName();
    // An absolute `/models/tower/brick.png` becomes `brick.png`, while a relative
    // `Textures/brick.png` is kept whole, folder included.
    texture->setStringValue("image", osgDB::isAbsolutePath(file) ? osgDB::getSimpleFileName(file) : file);
    texture->setStringValue("filter", findAttrName(textureFilterTable(), tex2d->getFilter(osg::Texture::MIN_FILTER)));
    texture->setStringValue("mag-filter", findAttrName(textureFilterTable(), tex2d->getFilter(osg::Texture::MAG_FILTER)));
    texture->setStringValue("wrap-s", findAttrName(textureWrapTable(), tex2d->getWrap(osg::Texture::WRAP_S)));
    texture->setStringValue("wrap-t", findAttrName(textureWrapTable(), tex2d->getWrap(osg::Texture::WRAP_T)));
    texture->setStringValue("wrap-r", findAttrName(textureWrapTable(), tex2d->getWrap(osg::Texture::WRAP_R)));
    return true;
}

namespace {

/// The unit a `name` stands for: the decimal number its text starts with.
int unitFromName(const std::string& name)
{
    // The cast to unsigned char matters: isspace is undefined for negative values, which bytes
    // above 127 have where char is signed.
    size_t i = 0;
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i])))
        ++i;
    const char* start = name.c_str() + i;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    // No digits were read, as with `abc`. Trailing text is accepted, so `2nd` gives 2, and `-1`
    // gives -1, which applyElement then refuses.
    if (end == start) {
        KS_LOG(KS_INPUT, KS_ALERT, "can't decode name as texture unit invalid stoi argument");
        return 0;
    }
    // Where long has 64 bits, 3000000000 converts without ERANGE but does not fit an int, hence
    // the explicit limits. A failed name falls back to unit 0 and the element is still applied.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        KS_LOG(KS_INPUT, KS_ALERT, "can't decode name as texture unit stoi argument out of range");
        return 0;
    }
    return int(value);
}

class TextureUnitBuilder : public PassAttributeBuilder
{
public:
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options* options) override
    {
        if (!attributeEnabled(effect, element))
            return;
        // `unit` and `name` are read straight from the element, not through
        // resolveEffectParameterChild, so effect parameters do not choose the unit.
        int unit = 0;
        if (const KSPropertyNode* unitNode = element->getChild("unit"))
            unit = unitNode->getIntValue();
        else if (const KSPropertyNode* name = element->getChild("name"))
            unit = unitFromName(name->getStringValue());
        // This check must come before anything is set: OSG takes the unit as unsigned and grows
        // its per-unit lists to reach it, so a negative number would turn into a huge index.
        if (unit < 0 || unit >= kMaxTextureUnits) {
            KS_LOG(KS_INPUT, KS_ALERT, "texture unit " << unit << " is outside 0 to " << kMaxTextureUnits - 1
                                                        << "; skipping " << element->getPath());
            return;
        }

        // The type is resolved through the effect, so a `use` can pick up the `2d` or `white` that
        // writeTextureParameters stored.
        const KSPropertyNode* typeNode = resolveEffectParameterChild(effect, element, "type");
        const std::string type = typeNode ? typeNode->getStringValue() : std::string("2d");
        osg::ref_ptr<osg::Texture> texture;
        // Only the texture build is guarded, and only against BuilderException; other exceptions
        // leave this method. After the fallback to white, the remaining children are still applied
        // to the unit.
        try {
            texture = TextureBuilder::buildByType(effect, pass, type, element, options);
        } catch (const effect::BuilderException& e) {
            KS_LOG(KS_INPUT, KS_DEBUG,
                   e.getFormattedMessage() << ", maybe the reader did not set the filename attribute, using white for type '"
                                           << type << "' on '" << pass->getName() << "', in " << element->getPath());
            texture = StateAttributeFactory::instance()->getWhiteTexture();
        }

        // OSG keeps one attribute of each type per unit, so the point sprite, texture, environment
        // and generator sit side by side without replacing each other.
        const KSPropertyNode* sprite = resolveEffectParameterChild(effect, element, "point-sprite");
        if (sprite && sprite->getBoolValue())
            pass->setTextureAttributeAndModes(unit, new osg::PointSprite, osg::StateAttribute::ON);
        if (texture)
            pass->setTextureAttributeAndModes(unit, texture.get(), osg::StateAttribute::ON);
        if (const KSPropertyNode* env = element->getChild("environment"))
            if (osg::ref_ptr<osg::TexEnv> attr = buildTextureEnvironment(effect, env))
                pass->setTextureAttributeAndModes(unit, attr.get(), osg::StateAttribute::ON);
        // osg::TexEnvCombine has the same attribute type as osg::TexEnv. When an element has both
        // children, the combiner, set last, replaces the environment, so swapping these two steps
        // would change the result.
        if (const KSPropertyNode* combine = element->getChild("texenv-combine"))
            if (osg::ref_ptr<osg::TexEnvCombine> attr = buildTextureCombiner(effect, combine, options))
                pass->setTextureAttributeAndModes(unit, attr.get(), osg::StateAttribute::ON);
        // Setting the modes along with the attribute is what switches coordinate generation on;
        // the attribute alone would only supply the mode and planes.
        if (const KSPropertyNode* texgen = element->getChild("texgen"))
            if (osg::ref_ptr<osg::TexGen> attr = buildTexCoordGenerator(effect, texgen))
                pass->setTextureAttributeAndModes(unit, attr.get(), osg::StateAttribute::ON);
    }
};

// Constructed during static initialisation, before any code here is called by name, which is how
// the builder becomes tied to the element name `texture-unit`.
PassAttributeBuilder::Registrar<TextureUnitBuilder> registerTextureUnit("texture-unit");

} // namespace

} // namespace keelson

// Empty on purpose: a call to it from elsewhere makes the linker keep this object file when it
// comes from a static library, and with it the registrar above. C linkage keeps the symbol name
// plain.
extern "C" void ks_link_texture_unit_builder() {}
