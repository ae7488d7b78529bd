#include "keelson/scene/model/scene_user_data.hpp"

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
    if (KSSceneUserData* data = getSceneUserData(node))
        return data;
    KSSceneUserData* data = new KSSceneUserData;
    node->setUserData(data);
    return data;
}

KSSceneUserData::Velocity* KSSceneUserData::getOrCreateVelocity()
{
    if (!_velocity)
        _velocity = new Velocity;
    return _velocity.get();
}
