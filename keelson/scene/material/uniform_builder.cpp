// The "uniform" pass element: one named, typed osg::Uniform per element, shared through the
// uniform cache by (name, type, value text, effect name), with "texture" = 0 and
// "colorMode" = 0..2 replaced by process-wide uniforms.
//
//   <uniform> <name>visibility</name> <type>float</type> <value><use>visibility</use></value> </uniform>

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/pass_attribute_builder.hpp"
#include "keelson/scene/material/uniform_builder.hpp"

#include <osg/Uniform>

namespace keelson {

// Turns a "uniform" element of an effect pass into an osg::Uniform and adds it to the pass. The
// builder at the end reads the element's name, type and value, then asks the cache for a uniform;
// the cache either returns the one already held under the same key or creates it and binds its
// value. After that the builder may swap the result for one of the process-wide uniforms below.
// The cache map is guarded by a reader-writer lock, while the process-wide uniforms are
// function-local statics made on first use.
const EffectKeywordTable& uniformTypeTable()
{
    // Built on the first call and handed out by reference afterwards. A type added here also needs
    // a case in the switch of getUniform, or it ends in the default branch with no value bound.
    static const EffectKeywordTable table{
        {"bool", osg::Uniform::BOOL},
        {"int", osg::Uniform::INT},
        {"float", osg::Uniform::FLOAT},
        {"float-vec3", osg::Uniform::FLOAT_VEC3},
        {"float-vec4", osg::Uniform::FLOAT_VEC4},
        {"sampler-1d", osg::Uniform::SAMPLER_1D},
        {"sampler-1d-shadow", osg::Uniform::SAMPLER_1D_SHADOW},
        {"sampler-2d", osg::Uniform::SAMPLER_2D},
        {"sampler-2d-shadow", osg::Uniform::SAMPLER_2D_SHADOW},
        {"sampler-3d", osg::Uniform::SAMPLER_3D},
        {"sampler-cube", osg::Uniform::SAMPLER_CUBE},
    };
    return table;
}

// The static ref_ptr keeps its own reference, so the raw pointer stays valid when passes release
// theirs. Every pass that gets this uniform shares it, so setting another value through the
// pointer would change them all.
osg::Uniform* texture0Uniform()
{
    static const osg::ref_ptr<osg::Uniform> uniform = [] {
        osg::ref_ptr<osg::Uniform> u = new osg::Uniform(osg::Uniform::SAMPLER_2D, "texture");
        u->set(0);
        u->setDataVariance(osg::Object::STATIC);
        return u;
    }();
    return uniform.get();
}

// Gives the shared uniform whose value equals the mode, or null outside 0 to 2; applyElement
// relies on that null to keep the cached uniform for other modes.
osg::Uniform* colorModeUniform(int mode)
{
    static const std::array<osg::ref_ptr<osg::Uniform>, 3> uniforms = [] {
        std::array<osg::ref_ptr<osg::Uniform>, 3> made;
        for (int i = 0; i < 3; ++i) {
            made[i] = new osg::Uniform(osg::Uniform::INT, "colorMode");
            made[i]->set(i);
            made[i]->setDataVariance(osg::Object::STATIC);
        }
        return made;
    }();
    return mode >= 0 && mode < 3 ? uniforms[mode].get() : nullptr;
}

size_t UniformCache::KeyHash::operator()(const KeyView& k) const
{
    // Each step multiplies the seed before mixing in the next field, so the order of fields
    // counts: name "a" with value "b" hashes differently from name "b" with value "a".
    const std::hash<std::string_view> h;
    size_t seed = h(k.name);
    seed = seed * 0x100000001b3ULL ^ size_t(k.type);
    seed = seed * 0x100000001b3ULL ^ h(k.value);
    return seed * 0x100000001b3ULL ^ h(k.effect);
}

osg::ref_ptr<osg::Uniform> UniformCache::getUniform(const Effect* effect, const std::string& name,
                                                    osg::Uniform::Type type, const KSPropertyNode* valueNode,
                                                    const osgDB::Options* options)
{
    static const std::string noName;
    const std::string& effectName = effect ? effect->getName() : noName;
    // The value's text: the value itself, or the property path its parameter is bound to.
    std::string boundText;
    // Stays "0" when the parameter can't be resolved, so the key then equals that of a literal 0
    // with the same name, type and effect.
    std::string_view valueText = "0";
    if (valueNode->nChildren() > 0) {
        if (const KSPropertyNode* resolved = resolveEffectParameter(effect, valueNode)) {
            // A resolved node that still has children stands for a property binding, so the key
            // takes the property's path and not its present value. Elements bound to the same
            // property thus share one uniform, whatever the property holds when each is read.
            if (resolved->nChildren() > 0) {
                boundText = boundPropertyPath(resolved, options);
                valueText = boundText;
            } else {
                valueText = resolved->getStringValue();
            }
        } else {
            KS_LOG(KS_OPENGL, KS_DEBUG, "Invalid parameter " << valueNode->getNameString() << " for uniform " << name
                                                             << " in Effect " << effectName);
        }
    } else {
        valueText = valueNode->getStringValue();
    }
    // Borrows its texts for the lookups, so a hit copies no strings; the owning Key is made only
    // for a new entry.
    const KeyView view{name, int(type), valueText, effectName};
    {
        std::shared_lock<std::shared_mutex> reading(_uniformLock);
        auto it = _uniforms.find(view);
        if (it != _uniforms.end())
            return it->second;
    }
    std::unique_lock<std::shared_mutex> writing(_uniformLock);
    // Looked up again because another thread may have added the same key between the release of
    // the shared lock and the taking of this one. Without this, emplace would keep the other entry
    // and this caller would get a uniform the cache doesn't hold.
    auto it = _uniforms.find(view);
    if (it != _uniforms.end())
        return it->second;
    Key key{name, int(type), std::string(valueText), effectName};
    KS_LOG(KS_OPENGL, KS_DEBUG, "new uniform " << name << " value " << _uniforms.size());
    osg::ref_ptr<osg::Uniform> uniform = new osg::Uniform;
    // Entered before its value is bound, yet other threads can't find it half made: the exclusive
    // lock is held until the return. Nothing called from here on may enter this cache again, as
    // the lock isn't recursive.
    _uniforms.emplace(std::move(key), uniform);
    uniform->setName(name);
    // Must come before the binding, since osg::Uniform::set refuses a value that doesn't fit the
    // uniform's type.
    uniform->setType(type);
    static const char* const xyz[] = {"x", "y", "z"};
    static const char* const xyzw[] = {"x", "y", "z", "w"};
    using SetInt = bool (osg::Uniform::*)(int);
    using SetFloat = bool (osg::Uniform::*)(float);
    using SetBool = bool (osg::Uniform::*)(bool);
    using SetVec3 = bool (osg::Uniform::*)(const osg::Vec3f&);
    using SetVec4 = bool (osg::Uniform::*)(const osg::Vec4f&);
    switch (type) {
    // Samplers are set as ints because their value is a texture unit number. The casts here and
    // below pick one overload of the overloaded set.
    case osg::Uniform::INT:
    case osg::Uniform::SAMPLER_1D:
    case osg::Uniform::SAMPLER_1D_SHADOW:
    case osg::Uniform::SAMPLER_2D:
    case osg::Uniform::SAMPLER_2D_SHADOW:
    case osg::Uniform::SAMPLER_3D:
    case osg::Uniform::SAMPLER_CUBE:
        bindParameter<int>(effect, valueNode, uniform.get(), static_cast<SetInt>(&osg::Uniform::set), options);
        break;
    case osg::Uniform::FLOAT:
        bindParameter<float>(effect, valueNode, uniform.get(), static_cast<SetFloat>(&osg::Uniform::set), options);
        break;
    case osg::Uniform::BOOL:
        bindParameter<bool>(effect, valueNode, uniform.get(), static_cast<SetBool>(&osg::Uniform::set), options);
        break;
    case osg::Uniform::FLOAT_VEC3:
        bindParameter<osg::Vec3f>(effect, valueNode, uniform.get(), static_cast<SetVec3>(&osg::Uniform::set), xyz,
                                  options);
        break;
    case osg::Uniform::FLOAT_VEC4:
        bindParameter<osg::Vec4f>(effect, valueNode, uniform.get(), static_cast<SetVec4>(&osg::Uniform::set), xyzw,
                                  options);
        break;
    default:
        KS_LOG(KS_ALL, KS_ALERT, "UNKNOWN Uniform type '" << int(type) << "'");
        break;
    }
    return uniform;
}

// Counts cached entries, including those applyElement later passed over for a process-wide
// uniform.
size_t UniformCache::uniformCount() const
{
    std::shared_lock<std::shared_mutex> guard(_uniformLock);
    return _uniforms.size();
}

namespace {

// Used only when the element has no type. Doubles become FLOAT, and for other property types it
// returns false and leaves the type untouched.
bool deduceType(const KSPropertyNode* value, osg::Uniform::Type& type)
{
    switch (value->getType()) {
    case KSPropertyTypes::BOOL: type = osg::Uniform::BOOL; return true;
    case KSPropertyTypes::INT: type = osg::Uniform::INT; return true;
    case KSPropertyTypes::FLOAT:
    case KSPropertyTypes::DOUBLE: type = osg::Uniform::FLOAT; return true;
    case KSPropertyTypes::VEC3D: type = osg::Uniform::FLOAT_VEC3; return true;
    case KSPropertyTypes::VEC4D: type = osg::Uniform::FLOAT_VEC4; return true;
    default: return false;
    }
}

class UniformBuilder : public PassAttributeBuilder
{
public:
    void applyElement(Effect* effect, Pass* pass, const KSPropertyNode* element, const osgDB::Options* options) override
    {
        // Runs ahead of the enabled test, so the shared uniforms exist after the first element,
        // even a disabled one.
        texture0Uniform();
        colorModeUniform(0);
        if (!attributeEnabled(effect, element))
            return;
        const KSPropertyNode* nameNode = element->getChild("name");
        const KSPropertyNode* typeNode = element->getChild("type");
        const KSPropertyNode* positioned = element->getChild("positioned");
        const KSPropertyNode* value = element->getChild("value");
        if (!nameNode) {
            KS_LOG(KS_INPUT, KS_ALERT, "No name for uniform property ");
            return;
        }
        const std::string name = nameNode->getStringValue();
        if (!value) {
            KS_LOG(KS_INPUT, KS_ALERT, "No value for uniform property " << name);
            return;
        }
        osg::Uniform::Type type = osg::Uniform::UNDEFINED;
        if (typeNode) {
            findAttr(uniformTypeTable(), typeNode, type);
        } else if (!deduceType(value, type)) {
            KS_LOG(KS_INPUT, KS_ALERT, "Can't deduce type of uniform " << name);
            return;
        }
        osg::ref_ptr<osg::Uniform> uniform = UniformCache::instance()->getUniform(effect, name, type, value, options);
        // Only these two types can match a process-wide uniform. For example, an int "colorMode"
        // of 2 is replaced by the shared one for 2, while a value of 3 gets null and keeps the
        // cached uniform.
        if (type == osg::Uniform::SAMPLER_2D || type == osg::Uniform::INT) {
            int current = 0;
            if (uniform->getNumElements() > 0 && !uniform->get(current))
                current = 0;
            if (type == osg::Uniform::SAMPLER_2D && name == "texture" && current == 0)
                uniform = texture0Uniform();
            else if (type == osg::Uniform::INT && name == "colorMode" && colorModeUniform(current))
                uniform = colorModeUniform(current);
        }
        pass->addUniform(uniform.get(), osg::StateAttribute::ON);
        // Applies to four-component floats only; the flag is ignored for other types. The pass
        // receives the vector as read now, or zeros if it can't be read.
        if (positioned && positioned->getBoolValue() && type == osg::Uniform::FLOAT_VEC4) {
            osg::Vec4f position(0, 0, 0, 0);
            if (uniform->getNumElements() > 0 && !uniform->get(position))
                position = osg::Vec4f(0, 0, 0, 0);
            pass->addPositionedUniform(name, position);
        }
    }
};

const PassAttributeBuilder::Registrar<UniformBuilder> registerUniform("uniform");

} // namespace

} // namespace keelson

// Does nothing when called. A reference to it from elsewhere makes the linker take this object out
// of a static library, and the registration above comes with it.
extern "C" void ks_link_uniform_builder() {}
