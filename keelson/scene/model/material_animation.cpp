/*
 * Puts objects under a group whose state set replaces their material, texture and alpha test, and
 * keeps that state in step with properties. While the model loads, install gathers a starting
 * material and colour from the objects, and createAnimationGroup writes the fixed values into the
 * group's state set. Where a property or a condition is involved, it also leaves an update
 * callback on the group, which reads the same element again with real property nodes and writes
 * into the same state set. Both phases go through MaterialInputs, so fixed and animated values
 * follow one formula.
 */
#include "keelson/scene/model/material_animation.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/technique.hpp"
#include "keelson/scene/model/model_nodes.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/AlphaFunc>
#include <osg/Geometry>
#include <osg/NodeCallback>
#include <osg/Texture2D>

#include <algorithm>
#include <optional>

namespace {

// Which parts of the material an animation names (and which a colour mode tracks).
enum Part : unsigned { Diffuse = 1, Ambient = 2, Specular = 4, Emission = 8, Shininess = 16, Transparency = 32 };

// The node a path child names below `base`, made when missing; null without the child and,
// logged, for a path the property tree refuses.
KSSharedPtr<KSPropertyNode> resolvePath(KSPropertyNode* base, const std::string& path, const char* name)
{
    try {
        return base->getNode(path, true);
    } catch (const std::string& error) {
        KS_LOG(KS_IO, KS_ALERT, "material animation: unusable property path in " << name << ": \"" << path << "\" (" << error << ")");
        return nullptr;
    }
}

// A null base gives null for each name, and createAnimationGroup relies on that to read an element
// without touching the property tree while the model loads.
KSSharedPtr<KSPropertyNode> nodeFrom(KSPropertyNode* base, const KSPropertyNode* config, const char* name)
{
    const KSPropertyNode* path = config ? config->getChild(name) : nullptr;
    if (!path || !base)
        return nullptr;
    return resolvePath(base, path->getStringValue(), name);
}

// One colour: red, green and blue (negative: not given), a factor and an offset, each of
// the five possibly read from a property.
struct ColorInput {
    // The -1 lets live() tell a colour that was not given from black. Values read from properties
    // overwrite these fields, so they hold the last value used.
    float red = -1, green = -1, blue = -1, factor = 1, offset = 0;
    KSSharedPtr<KSPropertyNode> redProp, greenProp, blueProp, factorProp, offsetProp;

    void read(const KSPropertyNode* group, KSPropertyNode* base)
    {
        if (!group)
            return;
        red = group->getFloatValue("red", -1);
        green = group->getFloatValue("green", -1);
        blue = group->getFloatValue("blue", -1);
        factor = group->getFloatValue("factor", 1);
        offset = group->getFloatValue("offset", 0);
        redProp = nodeFrom(base, group, "red-prop");
        greenProp = nodeFrom(base, group, "green-prop");
        blueProp = nodeFrom(base, group, "blue-prop");
        factorProp = nodeFrom(base, group, "factor-prop");
        offsetProp = nodeFrom(base, group, "offset-prop");
    }
    bool animated() const { return redProp || greenProp || blueProp || factorProp || offsetProp; }
    bool live() const { return animated() || red >= 0 || green >= 0 || blue >= 0; }

    // Refreshes the fields from their properties, then takes value times factor plus offset, held
    // between 0 and 1. Red 0.8 with factor 0.5 and offset 0.2 gives 0.6. A component not given
    // stays at -1 and, with the default factor and offset, becomes 0, so naming only green also
    // sets red and blue to 0.
    osg::Vec4 evaluate()
    {
        for (auto [value, prop] : {std::pair{&red, &redProp}, {&green, &greenProp}, {&blue, &blueProp},
                                   {&factor, &factorProp}, {&offset, &offsetProp}})
            if (*prop)
                *value = (*prop)->getFloatValue();
        auto component = [this](float c) { return std::max(0.0f, std::min(1.0f, c * factor + offset)); };
        return osg::Vec4(component(red), component(green), component(blue), 1.0f);
    }
};

// One scalar: a value (negative: not given), a factor, an offset and bounds.
struct ScalarInput {
    float value = -1, factor = 1, offset = 0, min = 0, max = 1;
    KSSharedPtr<KSPropertyNode> valueProp, factorProp, offsetProp;

    // The value's name is a parameter because the two users differ: shininess and its factor,
    // offset and bounds sit directly in the animation element, while alpha has the "transparency"
    // group to itself.
    void read(const KSPropertyNode* config, const char* valueName, KSPropertyNode* base)
    {
        if (!config)
            return;
        value = config->getFloatValue(valueName, -1);
        factor = config->getFloatValue("factor", 1);
        offset = config->getFloatValue("offset", 0);
        min = config->getFloatValue("min", 0);
        max = config->getFloatValue("max", 1);
        valueProp = nodeFrom(base, config, (std::string(valueName) + "-prop").c_str());
        factorProp = nodeFrom(base, config, "factor-prop");
        offsetProp = nodeFrom(base, config, "offset-prop");
    }
    bool animated() const { return valueProp || factorProp || offsetProp; }
    bool live() const { return animated() || value >= 0; }

    // The formula of a colour, with bounds that can be set: alpha 0.5 with factor 2 and offset
    // -0.25 gives 0.75. The lower bound is applied last, so it wins if min is greater than max.
    float evaluate()
    {
        if (valueProp)
            value = valueProp->getFloatValue();
        if (offsetProp)
            offset = offsetProp->getFloatValue();
        if (factorProp)
            factor = factorProp->getFloatValue();
        return std::max(min, std::min(max, value * factor + offset));
    }
};

struct MaterialInputs {
    ColorInput ambient, diffuse, specular, emission;
    ScalarInput shininess, alpha;
    bool animated = false;

    MaterialInputs(const KSPropertyNode* config, KSPropertyNode* base)
    {
        ambient.read(config->getChild("ambient"), base);
        diffuse.read(config->getChild("diffuse"), base);
        specular.read(config->getChild("specular"), base);
        emission.read(config->getChild("emission"), base);
        shininess.read(config, "shininess", base);
        shininess.max = 128;  // the material's own bound, whatever "max" says
        alpha.read(config->getChild("transparency"), "alpha", base);
        animated = ambient.animated() || diffuse.animated() || specular.animated() || emission.animated()
                   || shininess.animated() || alpha.animated();
    }

    // Changes the material already in the state set and does nothing, not even to blending, when
    // there is none. Inputs that are not live are skipped, so the starting material's values
    // remain for them.
    void apply(osg::StateSet* stateSet)
    {
        auto* material = dynamic_cast<osg::Material*>(stateSet->getAttribute(osg::StateAttribute::MATERIAL));
        if (!material)
            return;
        constexpr auto faces = osg::Material::FRONT_AND_BACK;
        if (ambient.live())
            material->setAmbient(faces, ambient.evaluate());
        if (diffuse.live())
            material->setDiffuse(faces, diffuse.evaluate());
        if (specular.live())
            material->setSpecular(faces, specular.evaluate());
        if (emission.live())
            material->setEmission(faces, emission.evaluate());
        if (shininess.live())
            material->setShininess(faces, shininess.evaluate());
        // Alpha comes after the colours because evaluate gives each colour an alpha of 1, which
        // would undo it. setAlpha writes the fourth component of the ambient, diffuse, specular
        // and emission colours.
        if (alpha.live()) {
            const float a = alpha.evaluate();
            material->setAlpha(faces, a);
            if (a < 1) {
                stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
                stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
            } else {
                stateSet->setRenderingHint(osg::StateSet::DEFAULT_BIN);
            }
        }
    }
};

// The repeat-wrapped texture of a found file on unit 0, overriding the objects' own.
osg::Texture2D* setTexture(osg::StateSet* stateSet, const std::string& file)
{
    osg::ref_ptr<osg::Texture2D> texture = KSLoadTexture2D(true, file, nullptr, true, true);
    if (!texture)
        return nullptr;
    // The state set takes a reference here, which keeps the texture alive once the local one is
    // gone. The returned raw pointer is good only while something still holds the texture.
    stateSet->setTextureAttribute(0, texture.get(), osg::StateAttribute::OVERRIDE);
    stateSet->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::ON);
    return texture.get();
}

// Whether any term of the element follows a property.
bool followsProperties(const KSPropertyNode* config)
{
    // Looks at child names alone, so it can run on the loading thread without making nodes. The
    // names have to match those that the two read methods pass to nodeFrom: a property left out
    // here could leave the group without an update callback, and its value would go unread.
    for (const char* group : {"ambient", "diffuse", "specular", "emission"})
        if (const KSPropertyNode* term = config->getChild(group))
            for (const char* prop : {"red-prop", "green-prop", "blue-prop", "factor-prop", "offset-prop"})
                if (term->getChild(prop))
                    return true;
    for (const char* prop : {"shininess-prop", "factor-prop", "offset-prop"})
        if (config->getChild(prop))
            return true;
    if (const KSPropertyNode* term = config->getChild("transparency"))
        for (const char* prop : {"alpha-prop", "factor-prop", "offset-prop"})
            if (term->getChild(prop))
                return true;
    return false;
}

// The node the element's property paths are resolved against, made when missing.
KSSharedPtr<KSPropertyNode> propertyBase(KSPropertyNode* root, const KSPropertyNode* config)
{
    KSSharedPtr<KSPropertyNode> base = root;
    if (!base)
        base = new KSPropertyNode;
    if (const KSPropertyNode* path = config->getChild("property-base"))
        if (KSSharedPtr<KSPropertyNode> found = resolvePath(base.get(), path->getStringValue(), "property-base"))
            base = found;
    return base;
}

// Follows the element's properties. The property nodes are found (and made) by the first
// update, on the main thread, never by the thread that loads the model.
class UpdateCallback : public osg::NodeCallback
{
public:
    UpdateCallback(const osgDB::FilePathList& paths, const KSPropertyNode* config, KSPropertyNode* root)
        : _root(root), _config(config), _paths(paths)
    {
    }

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        if (!_inputs) {
            KSSharedPtr<KSPropertyNode> base = propertyBase(_root.get(), _config.get());
            _texture = nodeFrom(base.get(), _config.get(), "texture-prop");
            _threshold = nodeFrom(base.get(), _config.get(), "threshold-prop");
            _inputs.emplace(_config.get(), base.get());
        }
        osg::StateSet* stateSet = node->getStateSet();
        if (!stateSet) {
            // Makes the inputs go out once more when the node has a state set again, even if none
            // of them follows a property.
            _applied = false;
        } else {
            // The remembered name starts out empty, so a property that is still empty at the first
            // update leaves the texture from the model file in place. After that only a changed
            // name leads to a load.
            if (_texture && _texture->getStringValue() != _textureName)
                changeTexture(stateSet, _texture->getStringValue());
            if (_threshold)
                if (auto* test = dynamic_cast<osg::AlphaFunc*>(stateSet->getAttribute(osg::StateAttribute::ALPHAFUNC)))
                    test->setReferenceValue(_threshold->getFloatValue());
            if (_inputs->animated || !_applied)
                _inputs->apply(stateSet);
            _applied = true;
        }
        // An OSG node callback takes over the visit, so without this call nothing below the group
        // would get its update.
        traverse(node, nv);
    }

private:
    void changeTexture(osg::StateSet* stateSet, const std::string& name)
    {
        // Stored before the search, so a name that cannot be found is reported once and not at
        // each update.
        _textureName = name;
        // The old texture goes first. If the search then fails, the group has no texture on unit 0
        // and the objects' own textures are drawn again.
        while (stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
            stateSet->removeTextureAttribute(0, osg::StateAttribute::TEXTURE);
        const std::string file = KSMaterialAnimation::findTextureWithin(name, _paths);
        if (!file.empty() && setTexture(stateSet, file))
            return;
        std::string searched;
        for (const std::string& path : _paths)
            searched += "\n - " + path;
        KS_LOG(KS_IO, KS_DEV_WARN,
               "texture animation: requested texture : " << name << " not found. Searched paths:" << searched);
    }

    KSSharedPtr<KSPropertyNode> _root;
    KSSharedPtr<const KSPropertyNode> _config;
    KSSharedPtr<KSPropertyNode> _texture, _threshold;
    std::string _textureName;
    std::optional<MaterialInputs> _inputs;
    osgDB::FilePathList _paths;
    bool _applied = false;
};

// The last material and the first overall colour met below a node.
class MaterialDefaultsVisitor : public osg::NodeVisitor
{
public:
    MaterialDefaultsVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override
    {
        examine(node.getStateSet());
        traverse(node);
    }
    void apply(osg::Geode& geode) override
    {
        // An effect geode draws with the state sets of its effect's passes, so the material is
        // looked for there, through all techniques, and not in the geode's own state set.
        if (auto* effectGeode = dynamic_cast<keelson::EffectGeode*>(&geode)) {
            if (keelson::Effect* effect = effectGeode->getEffect())
                for (const auto& technique : effect->techniques)
                    for (const auto& pass : technique->passes)
                        examine(pass.get());
        } else {
            examine(geode.getStateSet());
        }
        // The drawables are looked at here, not visited as nodes of their own.
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            osg::Geometry* geometry = geode.getDrawable(i) ? geode.getDrawable(i)->asGeometry() : nullptr;
            if (!geometry || geometry->getColorBinding() != osg::Geometry::BIND_OVERALL)
                continue;
            examine(geometry->getStateSet());
            const osg::Array* colors = geometry->getColorArray();
            if (auto* rgba = dynamic_cast<const osg::Vec4Array*>(colors); rgba && !rgba->empty()) {
                color = rgba->front();
                break;
            }
            if (auto* rgb = dynamic_cast<const osg::Vec3Array*>(colors); rgb && !rgb->empty()) {
                color = osg::Vec4(rgb->front(), 1.0f);
                break;
            }
        }
    }

    osg::ref_ptr<osg::Material> material;
    osg::Vec4 color{-1, -1, -1, -1};

private:
    void examine(osg::StateSet* stateSet)
    {
        if (!stateSet)
            return;
        if (auto* found = dynamic_cast<osg::Material*>(stateSet->getAttribute(osg::StateAttribute::MATERIAL)))
            material = found;
    }
};

// Gives the parts that OpenGL takes from the vertex colours in this mode, as bits of Part, so that
// they can be compared with the parts an animation names. OFF falls to the default and gives 0.
unsigned trackedParts(osg::Material::ColorMode mode)
{
    switch (mode) {
    case osg::Material::AMBIENT: return Ambient;
    case osg::Material::DIFFUSE: return Diffuse;
    case osg::Material::SPECULAR: return Specular;
    case osg::Material::EMISSION: return Emission;
    case osg::Material::AMBIENT_AND_DIFFUSE: return Ambient | Diffuse;
    default: return 0;
    }
}

struct Registration {
    Registration()
    {
        KSAnimation::registerType("material", [](KSModelLoadContext& c) { return new KSMaterialAnimation(c); });
    }
} theRegistration;

} // namespace

KSMaterialAnimation::KSMaterialAnimation(KSModelLoadContext& context) : KSAnimation(context)
{
    if (context.options)
        _texturePathList = context.options->getDatabasePathList();
    if (configNode()->getChild("global"))
        KS_LOG(KS_IO, KS_DEV_ALERT, context.path << ": Use of <global> in material animation is no longer supported.");
}

KSMaterialAnimation::~KSMaterialAnimation() = default;

void KSMaterialAnimation::install(osg::Node& node)
{
    KSAnimation::install(node);
    MaterialDefaultsVisitor defaults;
    node.accept(defaults);
    // A clone, because createAnimationGroup changes the colour mode, the colours and the callback,
    // and the original may be shared with objects this animation does not touch.
    if (defaults.material)
        _defaultMaterial = static_cast<osg::Material*>(defaults.material->clone(osg::CopyOp()));
    _defaultAmbientDiffuse = defaults.color;
}

// Builds the state in stages: texture, alpha test, material, then callback and condition. The
// returned group is the one meant to take the objects; with a condition it is not the one that
// carries the state set.
osg::Group* KSMaterialAnimation::createAnimationGroup(osg::Group& parent)
{
    const KSPropertyNode* config = configNode();
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("material animation group");
    osg::StateSet* stateSet = group->getOrCreateStateSet();

    if (const KSPropertyNode* texture = config->getChild("texture")) {
        const std::string file =
            osgDB::findFileInPath(texture->getStringValue(), _texturePathList, osgDB::CASE_SENSITIVE);
        if (!file.empty())
            if (osg::Texture2D* made = setTexture(stateSet, file))
                if (made->getImage() && made->getImage()->isImageTranslucent()) {
                    stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
                    stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
                }
    }

    if (config->getChild("threshold-prop") || config->getChild("threshold")) {
        // The test is made even if only the property is given, because the update callback adjusts
        // an existing test and makes none. With threshold 0.5 a fragment of alpha 0.3 is dropped
        // and one of 0.6 is kept; the default 0 drops only fully clear fragments.
        osg::ref_ptr<osg::AlphaFunc> test = new osg::AlphaFunc(osg::AlphaFunc::GREATER, config->getFloatValue("threshold", 0));
        stateSet->setAttributeAndModes(test.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    }

    unsigned named = 0;
    for (auto [child, part] : {std::pair{"diffuse", Diffuse}, {"ambient", Ambient}, {"specular", Specular},
                               {"emission", Emission}, {"shininess", Shininess}, {"shininess-prop", Shininess},
                               {"transparency", Transparency}})
        if (config->getChild(child))
            named |= part;

    bool animated = false;
    if (named) {
        osg::ref_ptr<osg::Material> material = _defaultMaterial;
        if (!material) {
            // Taking ambient and diffuse from the vertex colours lets objects without a material
            // keep their look in the parts the animation does not name.
            material = new osg::Material;
            material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
        }
        material->setDataVariance(osg::Object::DYNAMIC);
        // The clone carries over the source's callback, which must not go on driving this copy.
        material->setUpdateCallback(nullptr);

        const unsigned tracked = trackedParts(material->getColorMode());
        // Tracked parts were drawn in the vertex colour, not the material's. Copying that colour
        // in keeps the look of a part whose tracking ends below although the animation does not
        // name it: with transparency alone, ambient and diffuse stay as they were.
        if (_defaultAmbientDiffuse.r() >= 0) {
            if (tracked & Ambient)
                material->setAmbient(osg::Material::FRONT_AND_BACK, _defaultAmbientDiffuse);
            if (tracked & Diffuse)
                material->setDiffuse(osg::Material::FRONT_AND_BACK, _defaultAmbientDiffuse);
        }
        // While diffuse is tracked, its alpha comes from the vertex colour too and the material's
        // alpha would have no effect, so transparency ends tracking altogether.
        if (named & Transparency) {
            material->setColorMode(osg::Material::OFF);
        } else if (named & tracked) {
            if (!(tracked & (Ambient | Diffuse))) {
                material->setColorMode(osg::Material::OFF);
            } else {
                // Parts that are not named go on being tracked. Ambient and diffuse tracked (3)
                // with diffuse named (1) leaves 2, so the mode becomes AMBIENT; with both named
                // nothing is left and it becomes OFF. Shininess alone (16) does not get here and
                // keeps the mode.
                const unsigned left = tracked & (Ambient | Diffuse) & ~named;
                material->setColorMode(left & Diffuse   ? osg::Material::DIFFUSE
                                       : left & Ambient ? osg::Material::AMBIENT
                                                        : osg::Material::OFF);
            }
        }
        // Has to come before the fixed values are applied, because apply looks the material up in
        // the state set. OVERRIDE makes it win over the materials further down.
        stateSet->setAttribute(material.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);

        // The fixed values now; what follows properties from the first update on.
        MaterialInputs fixed(config, nullptr);
        // A component with a property but no number is still at -1 here, so with the default
        // factor and offset it is written as 0 until the first update reads the property.
        fixed.apply(stateSet);
        // Inputs read with a null base always report no animation, so the element itself is asked.
        animated = followsProperties(config);
    }

    KSSharedPtr<KSCondition> condition = conditionFromConfig();
    if (animated || config->getChild("texture-prop") || config->getChild("threshold-prop") || condition) {
        group->setUpdateCallback(new UpdateCallback(_texturePathList, config, modelRoot()));
        stateSet->setDataVariance(osg::Object::DYNAMIC);
    } else {
        stateSet->setDataVariance(osg::Object::STATIC);
    }

    if (!condition) {
        parent.addChild(group.get());
        return group.get();
    }
    osg::ref_ptr<keelson::ConditionNode> switched = new keelson::ConditionNode;
    switched->setCondition(condition.get());
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    // The objects are reached in two ways, through the material group and directly from the
    // condition node. They are added once, to the returned group, and the condition node decides
    // which way is taken.
    group->addChild(plain.get());
    switched->addChild(group.get());
    switched->addChild(plain.get());
    parent.addChild(switched.get());
    return plain.get();
}

KSSharedPtr<KSPropertyNode> KSMaterialAnimation::makeEffectProperties(const KSPropertyNode& animation)
{
    KSSharedPtr<KSPropertyNode> effect = new KSPropertyNode;
    // Only the presence of a child counts, so a transparency that works out as 1 selects
    // "Effects/material-off" as well.
    const bool off = animation.getChild("diffuse") || animation.getChild("transparency");
    effect->setStringValue("inherits-from", off ? "Effects/material-off" : "Effects/material-diffuse");
    return effect;
}

std::string KSMaterialAnimation::findTextureWithin(const std::string& name, const osgDB::FilePathList& folders)
{
    if (name.empty())
        return {};
    if (KSPath(name).isAbsolute()) {
        KS_LOG(KS_IO, KS_WARN, "Refusing absolute texture name \"" << name << "\"");
        return {};
    }
    // Folders are tried in list order, so a name present in two of them comes from the earlier
    // one.
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        const KSPath found = keelson::ResourceProvider::candidateWithin(KSPath(folder), name);
        // The name may lead to a folder, which cannot be loaded as an image; the search then goes
        // on with the next entry.
        if (!found.isNull() && !found.isDir())
            return found.utf8Str();
    }
    return {};
}

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_material_animation() {}
