#include "src/Scripting/ember_listeners.hpp"

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_props.hpp"
#include "src/Scripting/ember_sys.hpp"
#include "src/Scripting/script_errors.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/numtext.hpp"

#include <cmath>
#include <cstring>

namespace {

// One counter for the program's life: ids are never reused, also not after a new init.
int g_nextListenerId = 0;

bool isCallable(emRef v) { return emIsCode(v) || emIsCCode(v) || emIsFunc(v); }

// Puts a context back as the pool would take it, less the cache of free objects: its
// frames, stack, marks and temporaries empty, no error, no die value, no user data. A call
// that ended cleanly left all of them so, and each field is written only where it differs:
// a property write ends in the node's unlock, which waits for every store before it to
// reach the cache, so a store the listener's call need not make is time the writer saves.
void putBack(emContext* c)
{
    if (c->nFrames)
        c->nFrames = 0;
    if (c->opCount)
        c->opCount = 0;
    if (c->nMarks)
        c->nMarks = 0;
    if (c->nTemps)
        c->nTemps = 0;
    if (c->error[0])
        c->error[0] = 0;
    if (!emIsNil(c->dieArg))
        c->dieArg = emNil();
    if (c->userData)
        c->userData = nullptr;
}

int truncatedNumber(emRef v, int fallback)
{
    return emIsNum(v) ? emToInt32Sat(std::trunc(v.u.num)) : fallback;
}

} // namespace

AVEmberListener::AVEmberListener(KSPropertyNode* node, emRef function, AVEmberSys* sys, int id, int init, int type)
    : _node(node), _function(function), _key(sys->gcSave(function)), _id(id), _sys(sys), _init(init), _type(type)
{
    // The first notification compares with the value the node had when it was watched.
    if (_type == 0 && !_init)
        changed(_node.get());
}

AVEmberListener::~AVEmberListener()
{
    _node->removeChangeListener(this);
    _sys->gcRelease(_key);
    if (_nodeGhostKey >= 0)
        _sys->gcRelease(_nodeGhostKey);
}

void AVEmberListener::valueChanged(KSPropertyNode* node)
{
    if (_type < 2 && node != _node.get())
        return;
    if (_type > 0 || changed(_node.get()) || _init)
        call(node, 0);
    _init = 0;
}

void AVEmberListener::childAdded(KSPropertyNode*, KSPropertyNode* child)
{
    if (_type == 2)
        call(child, 1);
}

void AVEmberListener::childRemoved(KSPropertyNode*, KSPropertyNode* child)
{
    if (_type == 2)
        call(child, -1);
}

void AVEmberListener::call(KSPropertyNode* which, int mode)
{
    if (_active || _dead)
        return;
    ++_active;
    // Counted in from the arguments' making to the context's return: the collector walks
    // every context.
    emInterpScope counted;
    emContext*& kept = _sys->listenerContext();
    emContext* c = kept ? kept : _sys->takeCallContext();
    kept = nullptr;
    if (which == _node.get() && _nodeGhostKey >= 0) {
        // The listener's own arguments, kept between calls (a listener never re-enters
        // itself) and each written only where it differs (see putBack): also where the
        // function, a native one, wrote over what it was given.
        const emRef own[4] = {_nodeGhost, _nodeGhost, emNum(mode), emNum(0)};
        for (int i = 0; i < 4; ++i)
            if (_ownArgs[i].u.bits != own[i].u.bits || _ownArgs[i].tag != own[i].tag)
                _ownArgs[i] = own[i];
        invoke(c, _ownArgs);
    } else {
        // The arguments live in the call's context and go with it: a busy listener leaves
        // nothing behind for the collector to walk.
        if (_nodeGhostKey < 0) {
            _nodeGhost = propNodeGhostCreate(c, _node.get());
            _nodeGhostKey = _sys->gcSave(_nodeGhost);
        }
        const bool below = which != _node.get();
        emRef args[4] = {below ? propNodeGhostCreate(c, which) : _nodeGhost, _nodeGhost, emNum(mode),
                         emNum(below ? 1 : 0)};
        invoke(c, args);
    }
    // Put back as the pool would take it, less the cache of free objects. A listener heard
    // inside this call may have put its own back meanwhile.
    if (kept || c->child) {
        _sys->giveCallContext(c);
    } else {
        putBack(c);
        kept = c;
    }
    --_active;
}

inline void AVEmberListener::invoke(emContext* c, emRef* args)
{
    try {
        emCallPlain(c, _function, 4, args);
        // What emGetError answers, read in place: a listener's call is most of its cost.
        if (c->error[0] || emIsString(c->dieArg))
            _sys->reportCallError(c);
    } catch (const std::exception& e) {
        _sys->reportHostFailure(c, e.what());
    } catch (const std::string& text) {
        _sys->reportHostFailure(c, text);
    }
}

bool AVEmberListener::changed(KSPropertyNode* node)
{
    switch (node->getType()) {
    case KSPropertyNode::NONE: return false;
    case KSPropertyNode::UNSPECIFIED: return true;
    case KSPropertyNode::BOOL:
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG: {
        // Compared as the 32-bit value it always was.
        const int32_t v = static_cast<int32_t>(node->getLongValue());
        const bool differs = v != _lastInt;
        _lastInt = v;
        return differs;
    }
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE: {
        const double v = node->getDoubleValue();
        const bool differs = !(v == _lastDouble);
        _lastDouble = v;
        return differs;
    }
    default: {
        const std::string v = node->getStringValue();
        const bool differs = v != _lastText;
        _lastText = v;
        return differs;
    }
    }
}

// ---- The system's side ----

emRef AVEmberSys::setListener(emContext* c, int argc, emRef* args)
{
    const emRef property = argc > 0 ? args[0] : emNil();
    KSPropertyNode* node = nullptr;
    if (emIsString(property)) {
        const std::string path(emStr_data(property), size_t(emStr_len(property)));
        node = avScriptGuard(c, [&] {
            KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
            return root ? root->getNode(path, true) : nullptr;
        });
    } else {
        node = ghostToPropNode(property);
    }
    if (!node)
        emRuntimeError(c, "setlistener() with invalid property argument");
    if (node->isTied() && !node->getAttribute(KSPropertyNode::LISTENER_SAFE))
        KS_LOG(KS_EMBER, KS_DEV_ALERT, "ERROR: Cannot add listener to tied property " << node->getPath());

    const emRef function = argc > 1 ? args[1] : emNil();
    if (!isCallable(function))
        emRuntimeError(c, "setlistener() with invalid function argument");
    const int init = truncatedNumber(argc > 2 ? args[2] : emNil(), 0);
    const int type = truncatedNumber(argc > 3 ? args[3] : emNil(), 1);

    const int id = g_nextListenerId;
    auto listener = std::make_unique<AVEmberListener>(node, function, this, id, init, type);
    AVEmberListener* raw = listener.get();
    _listeners[id] = std::move(listener);
    ++g_nextListenerId;
    node->addChangeListener(raw, init != 0);
    return emNum(id);
}

emRef AVEmberSys::removeListener(emContext* c, int argc, emRef* args)
{
    const emRef id = argc > 0 ? args[0] : emNil();
    auto it = emIsNum(id) ? _listeners.find(emToInt32Sat(std::trunc(id.u.num))) : _listeners.end();
    if (it == _listeners.end() || it->second->isDead())
        emRuntimeError(c, "removelistener() with invalid listener id");
    it->second->markDead();
    _deadListeners.push_back(std::move(it->second));
    _listeners.erase(it);
    return emNum(double(_listeners.size()));
}
