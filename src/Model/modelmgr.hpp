#pragma once
// The "model-manager" subsystem: extra 3D models placed in the world from the entries under
// "/models". Entries there at init are loaded then; at run time a "load" child added to a
// "/models/model" entry loads it (once more each time), and removing the entry removes its
// model. A model stands at the entry's fixed position and attitude, or follows the
// properties its "-prop" children name, read every frame.
//
// Model files are looked up only through the resource manager (the data, aircraft and
// scenery folders, each keeping names inside itself), since any writer of "/models" (a
// property server too) can name one; they load in the background, without a script context.
//
// Threads: main thread only (subsystem calls and the property listener).

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/model/placement.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <vector>

class AVModelMgr : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "model-manager"; }

    /// One loaded entry: its placement and the nodes that drive it.
    struct Instance {
        virtual ~Instance();
        std::unique_ptr<KSModelPlacement> model;
        KSPropertyNode_ptr node;  // the "/models/model" entry
        KSPropertyNode_ptr lon_node, lat_node, elev_node;
        KSPropertyNode_ptr roll_node, pitch_node, heading_node;
    };

    AVModelMgr();
    ~AVModelMgr() override;

    void init() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// Loads one "/models/model" entry and appends its instance; logged and skipped when
    /// its model cannot be found or its values are unusable.
    virtual void loadEntry(KSPropertyNode* entry);
    virtual void appendInstance(Instance* instance);
    /// Takes the instance out of the list and destroys it (its scene graph stays where it is).
    virtual void dropInstance(Instance* instance);

    const std::vector<Instance*>& instances() const { return _instances; }

private:
    class Listener : public KSPropertyChangeListener
    {
    public:
        explicit Listener(AVModelMgr* mgr) : _mgr(mgr) {}
        void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
        void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

    private:
        AVModelMgr* _mgr;
    };

    void updateInstance(Instance* instance);
    void removeEntry(KSPropertyNode* entry);

    KSPropertyNode_ptr _models;
    std::unique_ptr<Listener> _listener;
    std::vector<Instance*> _instances;
};
