#pragma once
// Script property listeners: a script function called synchronously inside the writes of
// one node ("_setlistener"). Type 0 calls only when the value changed, type 1 (the
// default) on every write, type 2 also for writes below the node and for children added or
// removed anywhere below it. A listener never re-enters itself: a write of its own node
// from inside its function calls nothing more. Removal only marks it dead; the script
// system deletes it at its next update.
//
// Threads: main thread only, like every property write that reaches a script.

#include "keelson/ember/value.hpp"
#include "keelson/props/props_listener.hpp"

#include <string>

class AVEmberSys;

class AVEmberListener : public KSPropertyChangeListener
{
public:
    AVEmberListener(KSPropertyNode* node, emRef function, AVEmberSys* sys, int id, int init, int type);
    ~AVEmberListener() override;

    void valueChanged(KSPropertyNode* node) override;
    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

    int id() const { return _id; }
    bool isDead() const { return _dead; }
    void markDead() { _dead = true; }

private:
    void call(KSPropertyNode* which, int mode);
    /// Runs the function with the four arguments on `c`, failures contained and logged.
    void invoke(emContext* c, emRef* args);
    /// Whether the listened node's value differs from the one seen last; records it.
    bool changed(KSPropertyNode* node);

    KSPropertyNode_ptr _node;
    emRef _function;
    int _key;
    int _id;
    AVEmberSys* _sys;
    int _init;
    int _type;
    int _active = 0;
    bool _dead = false;
    int32_t _lastInt = 0;
    double _lastDouble = 0.0;
    std::string _lastText;
    // The listened node's ghost, made at the first call and handed to every call.
    emRef _nodeGhost = emNil();
    int _nodeGhostKey = -1;
    // The arguments of the last call for the listened node itself (its ghost twice, the
    // mode, 0), kept for the next.
    emRef _ownArgs[4] = {emNil(), emNil(), emNil(), emNil()};
};
