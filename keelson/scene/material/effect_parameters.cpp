/*
 * Turns the value elements of an effect description into constants or property paths, and keeps
 * the listeners that later drive bound values. A builder first follows an element's `use` into the
 * effect's parameters; if the entry found has children, its own `use` gives the path to bind. The
 * resulting listener waits in the cache's queue until a property root is passed in, then stays
 * owned by the cache until a reset. Uniforms and listeners have separate locks.
 */
#include "keelson/scene/material/effect_parameters.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <cctype>
#include <cstdlib>

namespace keelson {

UniformCache* UniformCache::instance()
{
    // C++ makes this first-use construction thread-safe, so building threads may race to it.
    static UniformCache cache;
    return &cache;
}

void UniformCache::queueListener(DeferredPropertyListener* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // Ownership is recorded apart from the queue, which holds plain pointers: attaching empties
    // the queue but leaves the listener alive.
    _listeners.emplace_back(listener);
    _queue.push_back(listener);
}

void UniformCache::attachQueuedListeners(KSPropertyNode* root)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!root || _queue.empty())
        return;
    KS_LOG(KS_OPENGL, KS_DEBUG, "Adding " << _queue.size() << " listeners for effects.");
    while (!_queue.empty()) {
        DeferredPropertyListener* listener = _queue.front();
        listener->attach(root);
        // Popped only after attach returns, so a listener whose attach throws stays at the front
        // of the queue.
        _queue.pop_front();
    }
}

void UniformCache::clear()
{
    std::unique_lock<std::shared_mutex> guard(_uniformLock);
    // Drops only the cache's references; a uniform still held by a state set lives on.
    _uniforms.clear();
}

void UniformCache::reset()
{
    std::vector<std::unique_ptr<DeferredPropertyListener>> released;
    {
        // Code that needs both locks must take them in this order, or two threads could each wait
        // for the other's.
        std::unique_lock<std::shared_mutex> uniforms(_uniformLock);
        std::lock_guard<std::recursive_mutex> guard(_lock);
        _uniforms.clear();
        // Emptied under the same lock as the swap below, since its pointers would dangle once the
        // listeners are destroyed.
        _queue.clear();
        released.swap(_listeners);
    }
    // Destroyed outside the lock: a listener's destructor leaves its property nodes and drops
    // its object, which may in turn drop more scene-graph objects.
}

size_t UniformCache::queuedCount() const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _queue.size();
}

size_t UniformCache::listenerCount() const
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _listeners.size();
}

const KSPropertyNode* resolveEffectParameter(const Effect* effect, const KSPropertyNode* node)
{
    if (!node)
        return nullptr;
    const KSPropertyNode* use = node->nChildren() > 0 ? node->getChild("use") : nullptr;
    // The entry is looked up without being created, so an unknown name gives null. The entry may
    // carry a `use` of its own, which is not followed here but read by boundPropertyPath.
    if (use && effect && effect->getParameters())
        return static_cast<const KSPropertyNode*>(effect->getParameters().get())->getNode(std::string(use->getStringValue()));
    return node;
}

const KSPropertyNode* resolveEffectParameterChild(const Effect* effect, const KSPropertyNode* node, const char* name)
{
    const KSPropertyNode* child = node ? node->getChild(name) : nullptr;
    return child ? resolveEffectParameter(effect, child) : nullptr;
}

namespace {

KSPropertyNode* optionsRoot(const osgDB::Options* options)
{
    // The cast also gives null for null options or another options class, so a relative name then
    // throws in underRoot.
    const auto* ours = dynamic_cast<const KSReaderWriterOptions*>(options);
    return ours ? ours->getPropertyRoot() : nullptr;
}

std::string underRoot(const std::string& name, const osgDB::Options* options)
{
    KSPropertyNode* root = optionsRoot(options);
    if (!root)
        throw effect::BuilderException("No property root to use with relative name " + name);
    return root->getPath(false) + "/" + name;
}

} // namespace

std::string boundPropertyPath(const KSPropertyNode* node, const osgDB::Options* options)
{
    const KSPropertyNode* use = node ? node->getChild("use") : nullptr;
    if (!use)
        return {};
    const std::string name = use->getStringValue();
    if (!name.empty() && name[0] == '/')
        return name;
    // With a root at /sim, "fog" becomes "/sim/fog".
    return underRoot(name, options);
}

bool attributeEnabled(const Effect* effect, const KSPropertyNode* node)
{
    const KSPropertyNode* active = node ? node->getChild("active") : nullptr;
    if (!active)
        return true;
    const KSPropertyNode* resolved = resolveEffectParameter(effect, active);
    // An `active` whose `use` names no known parameter counts as enabled.
    return !resolved || resolved->getBoolValue();
}

std::vector<std::string> vectorPropertyPaths(const KSPropertyNode* node, const osgDB::Options* options, size_t n,
                                             const char* const* names)
{
    std::vector<std::string> paths;
    if (!node)
        return paths;
    const PropertyList uses = node->getChildren("use");
    if (uses.size() == 1) {
        std::string parent = uses[0]->getStringValue();
        if (parent.empty() || parent[0] != '/')
            parent = underRoot(parent, options);
        // The parent cannot be empty here: it starts with a slash or came from underRoot. "/a/b"
        // and "/a/b/" both give "/a/b/x" for the name "x".
        if (parent.back() != '/')
            parent += '/';
        for (size_t i = 0; i < n; ++i)
            paths.push_back(parent + names[i]);
    } else if (uses.size() == n) {
        const std::string parent = std::string(uses[0]->getStringValue()) + "/";
        for (const auto& use : uses) {
            const std::string text = use->getStringValue();
            paths.push_back(!text.empty() && text[0] == '/' ? text : parent + text);
        }
    }
    return paths;
}

double readNumber(const KSPropertyNode* node)
{
    switch (node->getType()) {
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE:
        return node->getDoubleValue();
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: {
        const char* text = node->getStringValue();
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // Trailing blanks are allowed, so "12 " reads as 12 while "12 m" throws. The `end != text`
        // test keeps blank text from passing as 0: strtod converts nothing there, and skipping the
        // blanks would reach the terminator.
        while (end && end != text && std::isspace(static_cast<unsigned char>(*end)))
            ++end;
        if (end == text || *end != '\0')
            throw effect::BuilderException("unreadable number '" + std::string(text) + "'", node->getPath());
        return value;
    }
    default:
        throw effect::BuilderException("a number was expected, not a value of type " +
                                           std::to_string(int(node->getType())),
                                       node->getPath());
    }
}

osg::Vec4f readColor(const KSPropertyNode* node)
{
    if (!node)
        return {0.0f, 0.0f, 0.0f, 1.0f};
    if (node->nChildren() > 0)
    {
        auto component = [node](const char* name, float fallback) {
            const KSPropertyNode* child = node->getChild(name);
            return child ? readFloat(child) : fallback;
        };
        // Children win over any value of the node itself; r = 1 alone gives (1, 0, 0, 1).
        return {component("r", 0.0f), component("g", 0.0f), component("b", 0.0f), component("a", 1.0f)};
    }
    if (node->getType() == KSPropertyNode::VEC4D) {
        const KSVec4<double> v = node->getValue<KSVec4<double>>();
        return {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
    }
    if (node->getType() == KSPropertyNode::VEC3D) {
        const KSVec3<double> v = node->getValue<KSVec3<double>>();
        return {float(v[0]), float(v[1]), float(v[2]), 1.0f};
    }
    // Plain text such as "1 0 0" ends up here too: it is logged, not parsed.
    KS_LOG(KS_INPUT, KS_ALERT, "invalid color property " << node->getNameString() << " " << node->getStringValue());
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

void makeDynamic(osg::Object* object)
{
    // With threaded drawing, OSG holds back the next frame until dynamic objects are drawn;
    // without the mark a listener could change a value while it is in use.
    object->setDataVariance(osg::Object::DYNAMIC);
}

void warnUnboundParameter(const KSPropertyNode* node)
{
    KS_LOG(KS_INPUT, KS_WARN,
           "effect parameter " << node->getPath() << " has children but no use: its value is left unbound");
}

} // namespace keelson
