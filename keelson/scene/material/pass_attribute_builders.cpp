// The fixed-function pass attribute builders and their keyword tables.

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/pass_attribute_builder.hpp"
#include "keelson/scene/util/blend_func.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/AlphaFunc>
#include <osg/ColorMask>
#include <osg/Depth>
#include <osg/Material>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/Stencil>

#include <cmath>

namespace keelson {

namespace {
// Modes that not every GL header defines.
constexpr GLenum kSampleAlphaToCoverage = 0x809E;
constexpr GLenum kVertexProgramPointSize = 0x8642;
constexpr GLenum kVertexProgramTwoSide = 0x8643;
} // namespace

PassAttributeBuilder::PassAttrMap& PassAttributeBuilder::passAttrMap()
{
    // Registrars run during static initialisation, whose order between source files is not fixed.
    // A local static is built by the first call, so a registrar in another file cannot reach the
    // map before it exists.
    static PassAttrMap map;
    return map;
}

namespace {

const EffectKeywordTable::Entry kComparisons[] = {
    {"never", osg::AlphaFunc::NEVER},   {"less", osg::AlphaFunc::LESS},         {"equal", osg::AlphaFunc::EQUAL},
    {"lequal", osg::AlphaFunc::LEQUAL}, {"greater", osg::AlphaFunc::GREATER},   {"notequal", osg::AlphaFunc::NOTEQUAL},
    {"gequal", osg::AlphaFunc::GEQUAL}, {"always", osg::AlphaFunc::ALWAYS},
};

} // namespace

const EffectKeywordTable& alphaComparisonTable()
{
    // The rows are passed one by one, so a row added to kComparisons has no effect until it is
    // listed here too.
    static const EffectKeywordTable table{kComparisons[0], kComparisons[1], kComparisons[2], kComparisons[3],
                                          kComparisons[4], kComparisons[5], kComparisons[6], kComparisons[7]};
    return table;
}

// The depth test takes the alpha test's words and values.
const EffectKeywordTable& depthFunctionTable()
{
    // Sharing works because osg::AlphaFunc and osg::Depth give their enumerators the same GL
    // values: "lequal" yields GL_LEQUAL for both. A word added for one test becomes valid for the
    // other.
    return alphaComparisonTable();
}

const EffectKeywordTable& stencilFunctionTable()
{
    static const EffectKeywordTable table{
        {"never", osg::Stencil::NEVER},
        {"less", osg::Stencil::LESS},
        {"equal", osg::Stencil::EQUAL},
        {"less-or-equal", osg::Stencil::LEQUAL},
        {"greater", osg::Stencil::GREATER},
        {"not-equal", osg::Stencil::NOTEQUAL},
        {"greater-or-equal", osg::Stencil::GEQUAL},
        {"always", osg::Stencil::ALWAYS},
    };
    return table;
}

const EffectKeywordTable& stencilOperationTable()
{
    // The plain forms clamp and the wrap forms roll over. In an 8-bit stencil buffer, "increase"
    // leaves 255 at 255 while "increase-wrap" takes it to 0; at the other end "decrease" leaves 0
    // and "decrease-wrap" gives 255.
    static const EffectKeywordTable table{
        {"keep", osg::Stencil::KEEP},
        {"zero", osg::Stencil::ZERO},
        {"replace", osg::Stencil::REPLACE},
        {"increase", osg::Stencil::INCR},
        {"decrease", osg::Stencil::DECR},
        {"invert", osg::Stencil::INVERT},
        {"increase-wrap", osg::Stencil::INCR_WRAP},
        {"decrease-wrap", osg::Stencil::DECR_WRAP},
    };
    return table;
}

const EffectKeywordTable& colorModeTable()
{
    static const EffectKeywordTable table{
        {"ambient", osg::Material::AMBIENT},
        {"ambient-and-diffuse", osg::Material::AMBIENT_AND_DIFFUSE},
        {"diffuse", osg::Material::DIFFUSE},
        {"emissive", osg::Material::EMISSION},
        {"specular", osg::Material::SPECULAR},
        {"off", osg::Material::OFF},
    };
    return table;
}

const EffectKeywordTable& polygonModeTable()
{
    static const EffectKeywordTable table{
        {"fill", osg::PolygonMode::FILL},
        {"line", osg::PolygonMode::LINE},
        {"point", osg::PolygonMode::POINT},
    };
    return table;
}

const EffectKeywordTable& renderingHintTable()
{
    // These are osg::StateSet hints, not bin numbers. setRenderingHint turns them into bin details
    // itself: the opaque hint gives bin 0, the transparent one the depth-sorted bin 10.
    static const EffectKeywordTable table{
        {"default", osg::StateSet::DEFAULT_BIN},
        {"opaque", osg::StateSet::OPAQUE_BIN},
        {"transparent", osg::StateSet::TRANSPARENT_BIN},
    };
    return table;
}

namespace {

osg::StateAttribute::GLModeValue onOff(bool on)
{
    return on ? osg::StateAttribute::ON : osg::StateAttribute::OFF;
}

/// The four elements that only switch one GL mode.
template <GLenum Mode>
struct ModeBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        // An element that resolves to nothing leaves the mode unset, which is not the same as OFF:
        // the pass then inherits the mode from the state above it.
        if (const KSPropertyNode* v = resolveEffectParameter(effect, element))
            pass->setMode(Mode, onOff(v->getBoolValue()));
    }
};

// Accepts two forms. A childless value just switches GL_ALPHA_TEST and leaves the function to
// inherited state; a value with children describes the function too, unless its `mode` child is
// false, which switches the test off and ignores the rest.
struct AlphaTestBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        const KSPropertyNode* v = resolveEffectParameter(effect, element);
        if (!v)
            return;
        if (v->nChildren() == 0) {
            pass->setMode(GL_ALPHA_TEST, onOff(v->getBoolValue()));
            return;
        }
        const KSPropertyNode* mode = resolveEffectParameterChild(effect, v, "mode");
        if (mode && !mode->getBoolValue()) {
            pass->setMode(GL_ALPHA_TEST, osg::StateAttribute::OFF);
            return;
        }
        osg::AlphaFunc::ComparisonFunction comparison = osg::AlphaFunc::ALWAYS;
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, v, "comparison"))
            findAttr(alphaComparisonTable(), node, comparison);
        const KSPropertyNode* refNode = resolveEffectParameterChild(effect, v, "reference");
        // The fallback of 1 matters when the comparison is not "greater": "less" without a
        // reference passes alpha below 1, so 0.99 is drawn and 1.0 is dropped.
        const float reference = refNode ? readFloat(refNode) : 1.0f;
        // The shared function has reference 0.01: it stands in for an absent reference or an
        // explicit 0.01, and any other reference gets a function of its own.
        const bool shared = comparison == osg::AlphaFunc::GREATER &&
                            (!refNode || std::fabs(reference - 0.01f) < 1e-6f);
        // OSG skips an attribute whose object is already applied, so passes that share the
        // factory's function save state changes. Other state sets may hold the same object, so it
        // must not be altered through this pass.
        if (shared)
            pass->setAttributeAndModes(StateAttributeFactory::instance()->getStandardAlphaFunc(),
                                       osg::StateAttribute::ON);
        else
            pass->setAttributeAndModes(new osg::AlphaFunc(comparison, reference), osg::StateAttribute::ON);
    }
};

// Follows the two forms of the alpha test: a childless value switches GL_BLEND alone, keeping
// whatever blend function is inherited, and a false `mode` child switches blending off before the
// factors are looked at.
struct BlendBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        const KSPropertyNode* v = resolveEffectParameter(effect, element);
        if (!v)
            return;
        if (v->nChildren() == 0) {
            pass->setMode(GL_BLEND, onOff(v->getBoolValue()));
            return;
        }
        const KSPropertyNode* mode = resolveEffectParameterChild(effect, v, "mode");
        if (mode && !mode->getBoolValue()) {
            pass->setMode(GL_BLEND, osg::StateAttribute::OFF);
            return;
        }
        // Any of these six lookups may give null, and choosing between the common pair and the
        // separate colour and alpha pairs is left to parseBlendFunc, which must therefore take
        // nulls. All six have one type, so the compiler would not notice two of them swapped.
        parseBlendFunc(pass, resolveEffectParameterChild(effect, v, "source"),
                       resolveEffectParameterChild(effect, v, "destination"),
                       resolveEffectParameterChild(effect, v, "source-rgb"),
                       resolveEffectParameterChild(effect, v, "destination-rgb"),
                       resolveEffectParameterChild(effect, v, "source-alpha"),
                       resolveEffectParameterChild(effect, v, "destination-alpha"));
    }
};

struct ColorMaskBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        const KSPropertyNode* v = resolveEffectParameter(effect, element);
        if (!v)
            return;
        // The colour is used as four switches: a component above 0 lets that channel be written.
        // (1, 1, 1, 0) protects destination alpha, and 0.2 counts the same as 1.
        const osg::Vec4f c = readColor(v);
        pass->setAttributeAndModes(new osg::ColorMask(c.r() > 0, c.g() > 0, c.b() > 0, c.a() > 0),
                                   osg::StateAttribute::ON);
    }
};

struct CullFaceBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        // Unlike the blend or shade model elements, an unresolved value is not skipped: it turns
        // culling off explicitly, so the pass does not just inherit a cull mode.
        const KSPropertyNode* v = resolveEffectParameter(effect, element);
        if (!v) {
            pass->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
            return;
        }
        // The words name the face that is removed, so "back" keeps front faces visible. An unknown
        // word is logged instead of thrown and leaves the pass's cull state as it was.
        const std::string face = v->getStringValue();
        StateAttributeFactory* factory = StateAttributeFactory::instance();
        if (face == "front")
            pass->setAttributeAndModes(factory->getCullFaceFront(), osg::StateAttribute::ON);
        else if (face == "back")
            pass->setAttributeAndModes(factory->getCullFaceBack(), osg::StateAttribute::ON);
        else if (face == "front-back")
            pass->setAttributeAndModes(new osg::CullFace(osg::CullFace::FRONT_AND_BACK), osg::StateAttribute::ON);
        else if (face == "off")
            pass->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
        else
            KS_LOG(KS_INPUT, KS_ALERT, "invalid cull face property " << face);
    }
};

struct DepthBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        // Starts from GL's own defaults, so each child changes one setting alone: an element with
        // only `write-mask` false still tests with LESS over the range 0 to 1.
        osg::ref_ptr<osg::Depth> depth = new osg::Depth(osg::Depth::LESS, 0.0, 1.0, true);
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, "function")) {
            osg::Depth::Function function = osg::Depth::LESS;
            findAttr(depthFunctionTable(), node, function);
            depth->setFunction(function);
        }
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, "near"))
            depth->setZNear(readNumber(node));
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, "far"))
            depth->setZFar(readNumber(node));
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, "write-mask"))
            depth->setWriteMask(node->getBoolValue());
        // The attribute is attached even when `enabled` is false, with GL_DEPTH_TEST off. GL
        // writes no depth while that test is disabled, whatever `write-mask` says; to write depth
        // unconditionally, keep the test on and use the function "always".
        const KSPropertyNode* enabled = resolveEffectParameterChild(effect, element, "enabled");
        pass->setAttributeAndModes(depth.get(), onOff(!enabled || enabled->getBoolValue()));
    }
};

struct HintBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        const KSPropertyNode* v = resolveEffectParameter(effect, element);
        if (!v)
            return;
        int hint = 0;
        findAttr(renderingHintTable(), v, hint);
        // The hint writes the same bin number, name and mode as the `render-bin` element, so when
        // a pass has both, the one applied later wins.
        pass->setRenderingHint(hint);
    }
};

// Fills a fresh osg::Material through a table of setters and a table of face suffixes: four
// colours times three names give twelve possible colour children, from "ambient" to
// "emissive-back". Colours not mentioned keep the osg::Material defaults rather than inherited
// ones, since the attribute replaces a parent's material as a whole.
struct MaterialBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        osg::ref_ptr<osg::Material> material = new osg::Material;
        using Setter = void (osg::Material::*)(osg::Material::Face, const osg::Vec4&);
        const struct { const char* name; Setter set; } colours[] = {
            {"ambient", &osg::Material::setAmbient},
            {"diffuse", &osg::Material::setDiffuse},
            {"specular", &osg::Material::setSpecular},
            {"emissive", &osg::Material::setEmission},
        };
        for (const auto& colour : colours) {
            const std::string base = colour.name;
            // The plain name must come first: it sets both faces, and a suffixed one then
            // overrides its own face. With "diffuse" white and "diffuse-back" red, the front stays
            // white and the back ends red; in reverse order the white would wipe out the red.
            const struct { std::string name; osg::Material::Face face; } faces[] = {
                {base, osg::Material::FRONT_AND_BACK},
                {base + "-front", osg::Material::FRONT},
                {base + "-back", osg::Material::BACK},
            };
            for (const auto& face : faces)
                if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, face.name.c_str()))
                    (material.get()->*colour.set)(face.face, readColor(node));
        }
        material->setShininess(osg::Material::FRONT_AND_BACK, 0.0f);
        const struct { const char* name; osg::Material::Face face; } shininess[] = {
            {"shininess", osg::Material::FRONT_AND_BACK},
            {"shininess-front", osg::Material::FRONT},
            {"shininess-back", osg::Material::BACK},
        };
        for (const auto& s : shininess)
            if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, s.name))
                material->setShininess(s.face, readFloat(node));
        osg::Material::ColorMode mode = osg::Material::OFF;
        findAttr(colorModeTable(), resolveEffectParameterChild(effect, element, "color-mode"), mode);
        material->setColorMode(mode);
        pass->setAttribute(material.get());
    }
};

struct NameBuilder : public PassAttributeBuilder
{
    void applyElement(Effect*, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        // The text is read from the element directly, so a `use` child is not followed for a name.
        // An empty text keeps the name the pass already has.
        const std::string name = element->getStringValue();
        if (!name.empty())
            pass->setName(name);
    }
};

/// A float child read when present; else `fallback` and a warning naming the element.
float floatOrDefault(const Effect* effect, const KSPropertyNode* element, const char* name, float fallback,
                     bool resolved)
{
    const KSPropertyNode* node = resolved ? resolveEffectParameterChild(effect, element, name) : element->getChild(name);
    if (node)
        return readFloat(node);
    KS_LOG(KS_INPUT, KS_WARN,
           "effect element " << element->getPath() << " has no " << name << ": using " << fallback);
    return fallback;
}

struct PointBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        const KSPropertyNode* v = resolveEffectParameter(effect, element);
        if (!v)
            return;
        auto value = [&](const char* name) {
            const KSPropertyNode* node = resolveEffectParameterChild(effect, v, name);
            return node ? readFloat(node) : 1.0f;
        };
        osg::ref_ptr<osg::Point> point = new osg::Point(value("size"));
        point->setMinSize(value("min-size"));
        point->setMaxSize(value("max-size"));
        osg::Vec3f attenuation(1.0f, 1.0f, 1.0f);
        // `use` is followed on `attenuation` itself but not below it: x, y and z are read as
        // literal children of the resolved node, hence the false flags.
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, v, "attenuation")) {
            // Each missing component takes the GL default of distance attenuation (1, 0, 0).
            attenuation.set(floatOrDefault(effect, node, "x", 1.0f, false), floatOrDefault(effect, node, "y", 0.0f, false),
                            floatOrDefault(effect, node, "z", 0.0f, false));
        }
        // GL divides the point size by the square root of x + y*d + z*d*d at eye distance d, then
        // clamps it to the minimum and maximum. With (0, 0, 1), a size of 8 at distance 4 becomes
        // 8 / sqrt(16) = 2 before clamping.
        point->setDistanceAttenuation(attenuation);
        pass->setAttributeAndModes(point.get(), osg::StateAttribute::ON);
    }
};

struct PolygonModeBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        // A new osg::PolygonMode fills both faces, and a face without a child keeps that: "front"
        // set to "line" alone draws front faces as wireframe and back faces solid.
        osg::ref_ptr<osg::PolygonMode> mode = new osg::PolygonMode;
        const struct { const char* name; osg::PolygonMode::Face face; } faces[] = {
            {"front", osg::PolygonMode::FRONT}, {"back", osg::PolygonMode::BACK}};
        for (const auto& f : faces)
            if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, f.name)) {
                osg::PolygonMode::Mode m = osg::PolygonMode::FILL;
                findAttr(polygonModeTable(), node, m);
                mode->setMode(f.face, m);
            }
        pass->setAttribute(mode.get());
    }
};

struct PolygonOffsetBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        // GL's defaults, 0 and 0, stand in for a missing factor or units.
        const float factor = floatOrDefault(effect, element, "factor", 0.0f, true);
        // GL adds factor times the polygon's depth slope plus units times the smallest resolvable
        // depth step. Under the usual depth range negative values pull the surface towards the
        // viewer: with factor -1 and units -1, a slope of 0.002 moves depth by -0.002 and one step
        // more.
        const float units = floatOrDefault(effect, element, "units", 0.0f, true);
        KS_LOG(KS_INPUT, KS_BULK, "Set PolygonOffset to " << factor << " " << units);
        // OVERRIDE keeps the offset in force over state sets further down the graph that set their
        // own, unless those are PROTECTED.
        pass->setAttributeAndModes(new osg::PolygonOffset(factor, units),
                                   osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    }
};

struct RenderBinBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        const KSPropertyNode* number = resolveEffectParameterChild(effect, element, "bin-number");
        const KSPropertyNode* name = resolveEffectParameterChild(effect, element, "bin-name");
        // Number and name are needed together. With one or both missing, no bin is set and each
        // gap is logged separately, but nothing is thrown, so the effect can still be built.
        if (number && name) {
            pass->setRenderBinDetails(readInt(number), name->getStringValue(),
                                      osg::StateSet::USE_RENDERBIN_DETAILS);
            return;
        }
        if (!number)
            KS_LOG(KS_INPUT, KS_ALERT, "No render bin number specified in render bin section");
        if (!name)
            KS_LOG(KS_INPUT, KS_ALERT, "No render bin name specified in render bin section");
    }
};

struct ShadeModelBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        const KSPropertyNode* v = resolveEffectParameter(effect, element);
        if (!v)
            return;
        const std::string model = v->getStringValue();
        if (model == "flat")
            pass->setAttribute(StateAttributeFactory::instance()->getFlatShadeModel());
        else if (model == "smooth")
            pass->setAttribute(StateAttributeFactory::instance()->getSmoothShadeModel());
        else
            KS_LOG(KS_INPUT, KS_ALERT, "invalid shade model property " << model);
    }
};

struct StencilBuilder : public PassAttributeBuilder
{
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options*) override
    {
        if (!attributeEnabled(effect, element))
            return;
        const KSPropertyNode* mode = resolveEffectParameterChild(effect, element, "mode");
        if (mode && !mode->getBoolValue()) {
            pass->setMode(GL_STENCIL_TEST, osg::StateAttribute::OFF);
            return;
        }
        osg::Stencil::Function function = osg::Stencil::ALWAYS;
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, "function"))
            findAttr(stencilFunctionTable(), node, function);
        const KSPropertyNode* value = resolveEffectParameterChild(effect, element, "value");
        const KSPropertyNode* mask = resolveEffectParameterChild(effect, element, "mask");
        // With the defaults a bare element leaves the buffer unchanged: ALWAYS passes and KEEP
        // retains the stored values. The two arrays run in step and follow setOperation's argument
        // order: stencil test failed, depth test failed, both passed.
        osg::Stencil::Operation ops[3] = {osg::Stencil::KEEP, osg::Stencil::KEEP, osg::Stencil::KEEP};
        const char* opNames[3] = {"stencil-fail", "z-fail", "pass"};
        for (int i = 0; i < 3; ++i)
            if (const KSPropertyNode* node = resolveEffectParameterChild(effect, element, opNames[i]))
                findAttr(stencilOperationTable(), node, ops[i]);
        osg::ref_ptr<osg::Stencil> stencil = new osg::Stencil;
        // The mask applies to both sides of the comparison, not to writes. With "equal", value 1
        // and mask 3, a stored 5 passes, since 5 & 3 = 1 and 1 & 3 = 1. The cast lets -1 stand for
        // all 32 bits, the same as leaving the mask out.
        stencil->setFunction(function, value ? readInt(value) : 0,
                             mask ? static_cast<unsigned int>(readInt(mask)) : ~0u);
        stencil->setOperation(ops[0], ops[1], ops[2]);
        pass->setAttributeAndModes(stencil.get(), osg::StateAttribute::ON);
    }
};

// Constructing these objects puts their builders in the registry. The names match the list in
// fixedFunctionElement (pass_cache.cpp): a name missing there keeps passes that use it out of the
// cache, so a new builder belongs in that list only if its result depends on nothing but its
// element and the effect's parameters.
const PassAttributeBuilder::Registrar<AlphaTestBuilder> registerAlphaTest("alpha-test");
const PassAttributeBuilder::Registrar<ModeBuilder<kSampleAlphaToCoverage>> registerAlphaToCoverage(
    "alpha-to-coverage");
const PassAttributeBuilder::Registrar<BlendBuilder> registerBlend("blend");
const PassAttributeBuilder::Registrar<ColorMaskBuilder> registerColorMask("color-mask");
const PassAttributeBuilder::Registrar<CullFaceBuilder> registerCullFace("cull-face");
const PassAttributeBuilder::Registrar<DepthBuilder> registerDepth("depth");
const PassAttributeBuilder::Registrar<HintBuilder> registerHint("rendering-hint");
const PassAttributeBuilder::Registrar<ModeBuilder<GL_LIGHTING>> registerLighting("lighting");
const PassAttributeBuilder::Registrar<MaterialBuilder> registerMaterial("material");
const PassAttributeBuilder::Registrar<NameBuilder> registerName("name");
const PassAttributeBuilder::Registrar<PointBuilder> registerPoint("point");
const PassAttributeBuilder::Registrar<ModeBuilder<kVertexProgramPointSize>> registerPointSize(
    "vertex-program-point-size");
const PassAttributeBuilder::Registrar<PolygonModeBuilder> registerPolygonMode("polygon-mode");
const PassAttributeBuilder::Registrar<PolygonOffsetBuilder> registerPolygonOffset("polygon-offset");
const PassAttributeBuilder::Registrar<RenderBinBuilder> registerRenderBin("render-bin");
const PassAttributeBuilder::Registrar<ShadeModelBuilder> registerShadeModel("shade-model");
const PassAttributeBuilder::Registrar<StencilBuilder> registerStencil("stencil");
const PassAttributeBuilder::Registrar<ModeBuilder<kVertexProgramTwoSide>> registerTwoSide(
    "vertex-program-two-side");

} // namespace

} // namespace keelson

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_pass_attribute_builders() {}
