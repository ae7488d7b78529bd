/*
 * Finds or makes the record a node carries as its user data, and registers a text writer for it
 * with osgDB. Both lookups end in a dynamic_cast, so user data of another class reads the same as
 * none. The writer is separate from the lookups and reads a record only through its public
 * getters.
 */
#include "keelson/scene/model/scene_user_data.hpp"

#include <osgDB/Output>
#include <osgDB/Registry>

KSSceneUserData* KSSceneUserData::getSceneUserData(osg::Node* node)
{
    return node ? dynamic_cast<KSSceneUserData*>(node->getUserData()) : nullptr;
}

const KSSceneUserData* KSSceneUserData::getSceneUserData(const osg::Node* node)
{
    return node ? dynamic_cast<const KSSceneUserData*>(node->getUserData()) : nullptr;
}

KSSceneUserData* KSSceneUserData::getOrCreateSceneUserData(osg::Node* node)
{
    // The node must not be null: the lookup accepts null, but the creation below calls through the
    // pointer.
    if (KSSceneUserData* data = getSceneUserData(node))
        return data;
    KSSceneUserData* data = new KSSceneUserData;
    // The node takes the owning reference here, so the raw pointer returned lives as long as the
    // node keeps this user data or someone else holds a reference.
    node->setUserData(data);
    return data;
}

KSSceneUserData::Velocity* KSSceneUserData::getOrCreateVelocity()
{
    // A copied record shares its Velocity, so writes through the returned pointer show in both
    // records. Only a record without one gets a new object, with a fresh id.
    if (!_velocity)
        _velocity = new Velocity;
    return _velocity.get();
}

namespace {

bool writeSceneUserData(const osg::Object& object, osgDB::Output& fw)
{
    const auto& data = static_cast<const KSSceneUserData&>(object);
    if (const size_t n = data.getNumPickCallbacks())
        fw.indent() << "num_pickCallbacks " << n << "\n";
    if (data.getBVHNode())
        fw.indent() << "hasBVH true\n";
    if (const KSSceneUserData::Velocity* v = data.getVelocity()) {
        fw.indent() << "velocity {\n";
        fw.moveIn();
        fw.indent() << "linear " << v->linear << "\n";
        fw.indent() << "angular " << v->angular << "\n";
        fw.indent() << "referenceTime " << v->referenceTime << "\n";
        fw.indent() << "id " << v->id << "\n";
        fw.moveOut();
        fw.indent() << "}\n";
    }
    return true;
}

// The null argument is the read function: the wrapper can write the record but parses nothing
// back.
osgDB::RegisterDotOsgWrapperProxy sceneUserDataProxy(new KSSceneUserData, "keelson::KSSceneUserData",
                                                     "Object keelson::KSSceneUserData", nullptr, &writeSceneUserData);

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_scene_user_data_wrapper() {}
