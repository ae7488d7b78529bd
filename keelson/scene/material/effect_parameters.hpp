#pragma once
// How effect builders read values. A value element holds its value directly; a `use` child
// refers to an entry of the effect's `parameters` (so inheriting effects share and override
// values); and a parameter entry may name, with its own `use`, a simulator property that then
// drives the value:
//
//   <parameters> <fog-density><use>/environment/fog-density</use></fog-density> </parameters>
//   ... <value><use>fog-density</use></value>
//
// Bindings made while effects are built (maybe on a pager thread) become deferred property
// listeners in the uniform cache's queue; the first update of an effect geode attaches every
// queued listener in one batch on the main thread. The cache owns the listeners: a reset lets
// them all go, so nothing keeps the old property tree or its render state alive.
//
// Threads: the read helpers run on the building thread; queueing takes the cache's lock;
// attaching and the listeners' value changes run on the main thread. Shared uniforms are
// looked up by any building thread under their own reader-writer lock.

#include "keelson/props/atomic_change_listener.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/util/effect_keywords.hpp"

#include <osg/Object>
#include <osg/Uniform>
#include <osg/Vec4f>
#include <osgDB/Options>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace keelson {

class Effect;

/// A listener made while an effect is built and attached to the property tree later.
class DeferredPropertyListener
{
public:
    virtual void attach(KSPropertyNode* propRoot) {}
    virtual ~DeferredPropertyListener() = default;
};

/// The process-wide cache of shared uniforms and the owner of the deferred listeners.
class UniformCache
{
public:
    static UniformCache* instance();

    /// Takes ownership of a listener and queues it; null is ignored.
    void queueListener(DeferredPropertyListener* listener);
    /// Attaches every queued listener under `root` in one batch; with a null root they stay
    /// queued until a root exists.
    void attachQueuedListeners(KSPropertyNode* root);
    /// Drops the shared uniforms; listeners stay.
    void clear();
    /// For a simulator reset: drops the shared uniforms and lets every listener go, queued or
    /// attached, so none of them keeps the old tree or its objects alive.
    void reset();

    size_t queuedCount() const;
    size_t listenerCount() const;

    /// The shared uniform for (name, type, value text, effect name), made and given its
    /// value (or bound to its property) on a miss. Hits share the uniform lock with other
    /// readers; a miss holds it alone while the uniform is made and bound.
    osg::ref_ptr<osg::Uniform> getUniform(const Effect* effect, const std::string& name, osg::Uniform::Type type,
                                          const KSPropertyNode* valueNode, const osgDB::Options* options);
    size_t uniformCount() const;

    /// The lock of the listeners (recursive: binding queues listeners while it holds it).
    std::recursive_mutex& lock() { return _lock; }

private:
    /// Uniform name, type, value text, effect name; looked up without copying the strings.
    struct Key
    {
        std::string name;
        int type;
        std::string value;
        std::string effect;
    };
    struct KeyView
    {
        std::string_view name;
        int type;
        std::string_view value;
        std::string_view effect;
    };
    struct KeyHash
    {
        using is_transparent = void;
        size_t operator()(const KeyView& k) const;
        size_t operator()(const Key& k) const { return (*this)(KeyView{k.name, k.type, k.value, k.effect}); }
    };
    struct KeyEqual
    {
        using is_transparent = void;
        static KeyView view(const Key& k) { return {k.name, k.type, k.value, k.effect}; }
        static const KeyView& view(const KeyView& k) { return k; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            const KeyView& l = view(a);
            const KeyView& r = view(b);
            return l.type == r.type && l.name == r.name && l.value == r.value && l.effect == r.effect;
        }
    };
    UniformCache() = default;
    mutable std::recursive_mutex _lock;
    mutable std::shared_mutex _uniformLock;
    std::unordered_map<Key, osg::ref_ptr<osg::Uniform>, KeyHash, KeyEqual> _uniforms;
    std::vector<std::unique_ptr<DeferredPropertyListener>> _listeners;
    std::deque<DeferredPropertyListener*> _queue;
};

/// The node a value element stands for: the parameter its `use` names (null when none), or
/// the node itself. One level only.
const KSPropertyNode* resolveEffectParameter(const Effect* effect, const KSPropertyNode* node);
const KSPropertyNode* resolveEffectParameterChild(const Effect* effect, const KSPropertyNode* node,
                                                  const char* name);
/// The absolute property path of a node's `use`, or "" without one. A relative name needs
/// the options' property root; without one this throws BuilderException.
std::string boundPropertyPath(const KSPropertyNode* node, const osgDB::Options* options);
/// False only when an `active` child resolves to a false value.
bool attributeEnabled(const Effect* effect, const KSPropertyNode* node);
/// The component property paths of a vector binding (one parent `use`, or one per
/// component); empty for any other number of `use` children.
std::vector<std::string> vectorPropertyPaths(const KSPropertyNode* node, const osgDB::Options* options, size_t n,
                                             const char* const* names);
/// The number a value element holds: a numeric value, or text that is a whole number. Text
/// that is not, an empty element, or a value of another type (bool, vector) throws
/// BuilderException naming the element's path.
double readNumber(const KSPropertyNode* node);
inline float readFloat(const KSPropertyNode* node) { return static_cast<float>(readNumber(node)); }
inline int readInt(const KSPropertyNode* node) { return static_cast<int>(readNumber(node)); }

/// (r, g, b, a) from children r, g, b (0 when missing) and a (1), or from a vector value;
/// an invalid colour is logged and gives opaque black; an unreadable component throws as
/// readNumber does.
osg::Vec4f readColor(const KSPropertyNode* node);

namespace effect {

/// Follows one property with a scalar setter of a scene-graph object.
template <typename T, typename Object, typename Setter>
class ScalarChangeListener : public KSPropertyChangeListener, public DeferredPropertyListener
{
public:
    ScalarChangeListener(Object* object, Setter setter, std::string path)
        : _object(object), _setter(std::move(setter)), _path(std::move(path))
    {
    }
    void attach(KSPropertyNode* root) override
    {
        KSPropertyNode* node = root->getNode(_path, true);
        _path.clear();
        node->addChangeListener(this, true);
    }
    void valueChanged(KSPropertyNode* node) override { std::invoke(_setter, _object.get(), node->getValue<T>()); }

private:
    osg::ref_ptr<Object> _object;
    Setter _setter;
    std::string _path;
};

/// Converts a vector of doubles to floats and hands it to a setter of a scene-graph object.
template <typename OSGVec, typename Object, typename Setter>
class OSGFunctor
{
public:
    OSGFunctor(Object* object, Setter setter) : _object(object), _setter(std::move(setter)) {}
    template <typename Vec>
    void operator()(const Vec& v) const
    {
        OSGVec out;
        for (int i = 0; i < OSGVec::num_components; ++i)
            out[i] = float(v[i]);
        std::invoke(_setter, _object.get(), out);
    }

private:
    osg::ref_ptr<Object> _object;
    Setter _setter;
};

} // namespace effect

/// Watches the component nodes of a vector and calls the functor at most once per frame
/// after any of them changed.
template <typename Vec, typename Functor>
class ExtendedPropListener : public AtomicChangeListener
{
public:
    ExtendedPropListener(KSPropertyNode* parent, const std::vector<std::string>& paths, Functor functor)
        : AtomicChangeListener(parent, paths), _functor(std::move(functor))
    {
    }
    /// Reads every component now and calls the functor.
    void update()
    {
        constexpr size_t n = sizeof(Vec) / sizeof(double);
        if (watchedNodes().size() < n)
            throw ks_exception("vector listener watches too few properties");
        Vec v;
        for (size_t i = 0; i < n; ++i)
            v[i] = getValue<double>(i);
        _functor(v);
    }

protected:
    void onValuesChanged() override { update(); }

private:
    Functor _functor;
};

namespace effect {

template <typename Vec, typename Functor>
class EffectExtendedPropListener : public DeferredPropertyListener
{
public:
    EffectExtendedPropListener(Functor functor, std::vector<std::string> paths, std::string name = {})
        : _name(std::move(name)), _paths(std::move(paths)), _functor(std::move(functor))
    {
    }
    void attach(KSPropertyNode* root) override
    {
        KSPropertyNode* parent = _name.empty() ? root : root->getNode(_name, true);
        _listener = new ExtendedPropListener<Vec, Functor>(parent, _paths, _functor);
        _listener->update();
        _name.clear();
        _paths.clear();
    }

private:
    std::string _name;
    std::vector<std::string> _paths;
    KSSharedPtr<ExtendedPropListener<Vec, Functor>> _listener;
    Functor _functor;
};

} // namespace effect

/// Marks an object as changing while drawn (bound values are written from the main thread).
void makeDynamic(osg::Object* object);
/// Warns about a value element with children but no `use`: it is left unbound.
void warnUnboundParameter(const KSPropertyNode* node);

/// Sets a scalar (int, float or bool) from a value element, or binds it to the property the
/// element's parameter names.
template <typename T, typename Object, typename Setter>
void bindParameter(const Effect* effect, const KSPropertyNode* valueNode, Object* object, Setter setter,
                   const osgDB::Options* options)
{
    const KSPropertyNode* v = resolveEffectParameter(effect, valueNode);
    if (!v)
        return;
    if (v->nChildren() == 0) {
        std::invoke(setter, object, v->getValue<T>());
        return;
    }
    const std::string path = boundPropertyPath(v, options);
    if (path.empty()) {
        warnUnboundParameter(v);
        return;
    }
    makeDynamic(object);
    UniformCache::instance()->queueListener(new effect::ScalarChangeListener<T, Object, Setter>(object, setter, path));
}

/// Sets a 3- or 4-vector from a value element, or binds it to properties; OSGVec is the
/// float vector the setter takes (osg::Vec3f or osg::Vec4f).
template <typename OSGVec, typename Object, typename Setter>
void bindParameter(const Effect* effect, const KSPropertyNode* valueNode, Object* object, Setter setter,
                   const char* const* names, const osgDB::Options* options)
{
    using Vec = std::conditional_t<OSGVec::num_components == 3, KSVec3<double>, KSVec4<double>>;
    constexpr size_t n = OSGVec::num_components;
    const KSPropertyNode* v = resolveEffectParameter(effect, valueNode);
    if (!v)
        return;
    effect::OSGFunctor<OSGVec, Object, Setter> functor(object, setter);
    if (v->nChildren() == 0) {
        functor(v->getValue<Vec>());
        return;
    }
    std::vector<std::string> paths = vectorPropertyPaths(v, options, n, names);
    if (paths.empty())
        throw effect::BuilderException("");
    makeDynamic(object);
    paths.resize(n);
    UniformCache::instance()->queueListener(
        new effect::EffectExtendedPropListener<Vec, decltype(functor)>(functor, std::move(paths)));
}

} // namespace keelson
