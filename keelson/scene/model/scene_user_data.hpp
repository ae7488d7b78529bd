#pragma once
// The simulator's own record on a scene-graph node (its user data): the pick callbacks that
// make it clickable, the node's collision hierarchy and, for a moving model such as a
// carrier, its velocity. The ground cache reads the last two to move contacts with the
// body. A copy shares the hierarchy and the velocity and copies the callback list.
//
// The scene graph's .osg writer writes "num_pickCallbacks", "hasBVH true" and a "velocity"
// block, each only when there is something to write.
//
// Threads: set by the thread that builds or places the model, read on the main thread.

#include "keelson/math/vec3.hpp"
#include "keelson/scene/model/pick_callback.hpp"
#include "keelson/scene/collision/bvh_node.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/Node>
#include <osg/Object>

#include <cstdint>
#include <vector>

class KSSceneUserData : public osg::Object
{
public:
    /// Velocity of a moving node, in the node's own frame.
    struct Velocity : public KSReferenced {
        Velocity() : id(keelson::BVHNode::getNewId()) {}
        KSVec3<double> linear;  // m/s
        KSVec3<double> angular; // rad/s
        double referenceTime = 0; // simulation seconds the velocities refer to
        uint32_t id;
    };

    KSSceneUserData() = default;
    KSSceneUserData(const KSSceneUserData& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : osg::Object(other, op), _bvh(other._bvh), _velocity(other._velocity), _pickCallbacks(other._pickCallbacks)
    {
    }
    META_Object(keelson, KSSceneUserData)

    /// The node's user data when it is ours, else null.
    static KSSceneUserData* getSceneUserData(osg::Node* node);
    static const KSSceneUserData* getSceneUserData(const osg::Node* node);
    /// The node's record, made (replacing user data of another class) when missing.
    static KSSceneUserData* getOrCreateSceneUserData(osg::Node* node);

    keelson::BVHNode* getBVHNode() const { return _bvh.get(); }
    void setBVHNode(keelson::BVHNode* node) { _bvh = node; }

    const Velocity* getVelocity() const { return _velocity.get(); }
    Velocity* getOrCreateVelocity();
    void setVelocity(Velocity* velocity) { _velocity = velocity; }

    size_t getNumPickCallbacks() const { return _pickCallbacks.size(); }
    /// Null when the index is not below the count.
    KSPickCallback* getPickCallback(size_t i) const { return i < _pickCallbacks.size() ? _pickCallbacks[i].get() : nullptr; }
    /// A null callback is ignored.
    void addPickCallback(KSPickCallback* callback)
    {
        if (callback)
            _pickCallbacks.emplace_back(callback);
    }
    /// The callback alone (none for null).
    void setPickCallback(KSPickCallback* callback)
    {
        _pickCallbacks.clear();
        addPickCallback(callback);
    }

protected:
    ~KSSceneUserData() override = default;

private:
    KSSharedPtr<keelson::BVHNode> _bvh;
    KSSharedPtr<Velocity> _velocity;
    std::vector<KSSharedPtr<KSPickCallback>> _pickCallbacks;
};
