// The "light" animation: its objects become light volumes drawn with an effect inheriting
// "Effects/light-spot" or "Effects/light-point" that carries the light's position,
// direction, colours, attenuation and spot cone as parameters.
//
//   <animation> <type>light</type> <object-name>landing-light-volume</object-name>
//     <light-type>spot</light-type> <position><x>2</x></position>
//     <direction><x>-1</x></direction> <diffuse><r>1</r><g>1</g><b>0.9</b><a>1</a></diffuse>
//     <attenuation><c>1</c><l>0.01</l></attenuation> <cutoff>30</cutoff> <far-m>300</far-m>
//     <dim-factor><property>/systems/electrical/volts-norm</property></dim-factor> </animation>
//
// Without a dim factor every instance of one model's animation shares one effect (a cache of
// weak references by model path and animation index); with one each object gets its own,
// whose colours an update callback scales by the factor whenever it changes. An effect that
// cannot be built hides the objects.

#include "keelson/debug/logstream.hpp"
#include "keelson/math/vec4.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/technique.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/animation_value.hpp"

#include <osg/Uniform>
#include <osg/observer_ptr>

#include <cmath>
#include <map>
#include <mutex>

namespace {

using keelson::Effect;
using keelson::EffectGeode;

// Set on the animation's group, the object and its effect geodes alike. OSG skips a node whose
// mask shares no bit with the visitor's, so all of them need the bit for a traversal that selects
// by it to get through.
constexpr unsigned kLightMask = 0x2000;

// Guards lightEffectCache(). Both are function statics made on first use, so neither depends on
// the order in which the program's static objects are initialised.
std::mutex& cacheLock()
{
    static std::mutex lock;
    return lock;
}

// The observers hold no reference, so an effect dies with its last user. Its entry stays in the
// map until the same key is built again, so whoever finds one must lock the pointer before using
// it.
std::map<std::string, osg::observer_ptr<Effect>>& lightEffectCache()
{
    static std::map<std::string, osg::observer_ptr<Effect>> cache;
    return cache;
}

// Alpha is scaled together with the three colour channels.
KSVec4<double> scaled(const KSVec4<double>& c, double f) { return {c[0] * f, c[1] * f, c[2] * f, c[3] * f}; }

// Keeps the undimmed colours and scales from them each time, so dimming does not build up: a
// diffuse of 0.8 becomes 0.4 at factor 0.5 and returns to 0.8 at 1, even after a factor of 0. The
// expression must not be null. The effect is changed in place, so it must not be one shared
// through the cache.
class DimCallback : public osg::NodeCallback
{
public:
    DimCallback(const KSVec4<double>& ambient, const KSVec4<double>& diffuse, const KSVec4<double>& specular,
                KSExpression<double>* dim)
        : _ambient(ambient), _diffuse(diffuse), _specular(specular), _dim(dim)
    {
    }

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        const double dim = _dim->getValue();
        // The start value of -1 lies outside the 0 to 1 range asked for when the factor is read,
        // so the first traversal counts as a change and applies the colours.
        if (dim != _previous || std::isnan(dim) || std::isnan(_previous)) {
            _previous = dim;
            auto* geode = dynamic_cast<EffectGeode*>(node);
            if (Effect* effect = geode ? geode->getEffect() : nullptr)
                apply(*effect, dim);
        }
        traverse(node, nv);
    }

    double previous() const { return _previous; }

private:
    void apply(Effect& effect, double dim) const
    {
        const std::pair<const char*, KSVec4<double>> colours[] = {
            {"ambient", scaled(_ambient, dim)}, {"diffuse", scaled(_diffuse, dim)}, {"specular", scaled(_specular, dim)}};
        // Only parameters that already exist are updated; none is added.
        if (effect.getParameters())
            for (const auto& [name, value] : colours)
                if (KSPropertyNode* p = effect.getParameters()->getChild(name))
                    p->setValue(value);
        // Takes its values from colours by position, so the two lists must keep the same order.
        const std::pair<const char*, KSVec4<double>> uniforms[] = {
            {"Ambient", colours[0].second}, {"Diffuse", colours[1].second}, {"Specular", colours[2].second}};
        // The passes hold uniforms of their own, so the new colours are also written into each of
        // them; a pass without a uniform of that name is skipped.
        for (const auto& technique : effect.techniques)
            for (const auto& pass : technique->passes)
                for (const auto& [name, value] : uniforms)
                    if (osg::Uniform* u = pass->getUniform(name))
                        u->set(osg::Vec4f(float(value[0]), float(value[1]), float(value[2]), float(value[3])));
    }

    KSVec4<double> _ambient, _diffuse, _specular;
    KSSharedPtr<KSExpression<double>> _dim;
    double _previous = -1;
};

class KSLightAnimation : public KSAnimation
{
public:
    explicit KSLightAnimation(KSModelLoadContext& context) : KSAnimation(context), _options(context.options)
    {
        const KSPropertyNode* c = configNode();
        _lightType = c->getStringValue("light-type", "");
        auto vec3 = [&](const char* name) {
            return KSVec3<double>(c->getDoubleValue(std::string(name) + "/x", 0),
                                  c->getDoubleValue(std::string(name) + "/y", 0),
                                  c->getDoubleValue(std::string(name) + "/z", 0));
        };
        // A missing component counts as 0, alpha included, so a colour left out of the
        // configuration is all zeros.
        auto colour = [&](const char* name) {
            const std::string n(name);
            return KSVec4<double>(c->getDoubleValue(n + "/r", 0), c->getDoubleValue(n + "/g", 0),
                                  c->getDoubleValue(n + "/b", 0), c->getDoubleValue(n + "/a", 0));
        };
        _position = vec3("position");
        _direction = vec3("direction");
        // Normalised so that only the direction counts: (-2, 0, 0) becomes (-1, 0, 0). A vector of
        // almost no length, such as a missing one, is kept as it is to avoid dividing by zero.
        if (const double length = _direction.length(); length > 0.001)
            _direction = _direction / length;
        _ambient = colour("ambient");
        _diffuse = colour("diffuse");
        _specular = colour("specular");
        _attenuation = KSVec3<double>(c->getDoubleValue("attenuation/c", 0), c->getDoubleValue("attenuation/l", 0),
                                      c->getDoubleValue("attenuation/q", 0));
        _exponent = c->getDoubleValue("exponent", 0);
        _cutoff = c->getDoubleValue("cutoff", 0);
        _near = c->getDoubleValue("near-m", 0);
        _far = c->getDoubleValue("far-m", 0);
        // The index tells apart several animations in one model, while each load of the same model
        // arrives at the same key, which is what lets the loads share an effect. The key also
        // serves as the effect's name.
        _key = context.path + ";" + std::to_string(context.index);
        // _dim stays null when there is no dim-factor or no value comes from it, and lightEffect()
        // takes null as the sign that the effect may be shared.
        if (const KSPropertyNode* dim = c->getChild("dim-factor"))
            if (KSExpression<double>* value = ksReadAnimationValue(dim, modelRoot(), "", 0, 1))
                _dim = value->simplify();
    }

    osg::Group* createAnimationGroup(osg::Group& parent) override
    {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName("light animation node");
        parent.addChild(group.get());
        group->setNodeMask(kLightMask);
        return group.get();
    }

    void install(osg::Node& node) override
    {
        KSAnimation::install(node);
        // Any other light type leaves the node's mask and effect as they are.
        if (_lightType != "spot" && _lightType != "point")
            return;
        osg::ref_ptr<Effect> effect = lightEffect();
        if (!effect) {
            KS_LOG(KS_IO, KS_ALERT, "invalid effect - hiding geometry as light not valid.");
            node.setNodeMask(0);
            return;
        }
        node.setNodeMask(kLightMask);
        osg::Group* group = node.asGroup();
        // This case has to come before the group one: where osg::Geode is itself a group, its
        // children are drawables and the loop below would find no effect geode among them.
        if (auto* geode = dynamic_cast<EffectGeode*>(&node)) {
            // An effect geode named itself takes the light effect as a group's children do.
            geode->setEffect(effect.get());
            if (_dim)
                geode->setUpdateCallback(new DimCallback(_ambient, _diffuse, _specular, _dim.get()));
            return;
        }
        if (!group)
            return;
        // Only direct children are looked at, and all the effect geodes among them are given the
        // same effect.
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (auto* child = dynamic_cast<EffectGeode*>(group->getChild(i))) {
                child->setNodeMask(kLightMask);
                child->setEffect(effect.get());
            }
        // As the children share one effect, a callback on each of them would repeat the same work.
        if (_dim && group->getNumChildren() > 0)
            if (auto* last = dynamic_cast<EffectGeode*>(group->getChild(group->getNumChildren() - 1)))
                last->setUpdateCallback(new DimCallback(_ambient, _diffuse, _specular, _dim.get()));
    }

private:
    // Returns a living shared effect, a newly built one, or null when the build fails. The mutex
    // is not recursive, so nothing that makeEffect() runs on this thread may come back here while
    // it is held.
    osg::ref_ptr<Effect> lightEffect() const
    {
        // The cache is shared by every thread that loads models: hold it across the build
        // so two loads of one model make one effect.
        std::unique_lock<std::mutex> hold(cacheLock(), std::defer_lock);
        if (!_dim) {
            hold.lock();
            osg::ref_ptr<Effect> alive;
            auto found = lightEffectCache().find(_key);
            // lock() yields a reference only while the effect still exists, so one being deleted
            // on another thread is not handed out. A dead entry falls through to a new build.
            if (found != lightEffectCache().end() && found->second.lock(alive))
                return alive;
        }
        // Building with the factor of the moment gives the right colours before the callback first
        // runs: diffuse 0.8 at factor 0.5 starts as 0.4.
        const double dim = _dim ? _dim->getValue() : 1.0;
        KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
        tree->setStringValue("name", _key);
        KSPropertyNode* params = tree->getNode("parameters", true);
        const bool spot = _lightType == "spot";
        tree->setStringValue("inherits-from", spot ? "Effects/light-spot" : "Effects/light-point");
        // The fourth component is 1 for a position and 0 for the direction below, so a matrix that
        // translates moves the point but only turns the direction.
        params->getNode("position", true)->setValue(KSVec4<double>(_position[0], _position[1], _position[2], 1));
        if (spot)
            params->getNode("direction", true)->setValue(KSVec4<double>(_direction[0], _direction[1], _direction[2], 0));
        params->getNode("ambient", true)->setValue(scaled(_ambient, dim));
        params->getNode("diffuse", true)->setValue(scaled(_diffuse, dim));
        params->getNode("specular", true)->setValue(scaled(_specular, dim));
        params->getNode("attenuation", true)->setValue(_attenuation);
        if (spot) {
            // A point light gets none of these three. A cutoff of 30 is stored in degrees and
            // again as its cosine, about 0.866.
            params->setDoubleValue("exponent", _exponent);
            params->setDoubleValue("cutoff", _cutoff);
            // Degrees to radians with pi / 180 rounded to single precision, as the
            // light shaders were tuned with.
            params->setDoubleValue("cosCutoff", std::cos(_cutoff * double(0.01745329238474369f)));
        }
        params->setDoubleValue("near", _near);
        params->setDoubleValue("far", _far);
        osg::ref_ptr<Effect> effect = keelson::makeEffect(tree.get(), true, _options.get());
        // A failed build is not stored, so the next load tries again. Storing replaces an entry
        // whose effect has died.
        if (!_dim && effect)
            lightEffectCache()[_key] = effect.get();
        return effect;
    }

    std::string _lightType;
    KSVec3<double> _position, _direction, _attenuation;
    KSVec4<double> _ambient, _diffuse, _specular;
    double _exponent = 0, _cutoff = 0, _near = 0, _far = 0;
    std::string _key;
    KSSharedPtr<KSExpression<double>> _dim;
    // Kept from the constructor because the effect is built later, in install().
    osg::ref_ptr<const osgDB::Options> _options;
};

// The constructor of this static object makes the type known during static initialisation.
struct Registration {
    Registration()
    {
        KSAnimation::registerType("light", [](KSModelLoadContext& c) { return new KSLightAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_light_animation() {}
