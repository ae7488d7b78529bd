#include "keelson/scene/material/effect_geode.hpp"

#include <osgDB/DotOsgWrapper>
#include <osgDB/Output>
#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>
#include <osgDB/Serializer>

namespace keelson {

EffectGeode::EffectGeode(const EffectGeode& rhs, const osg::CopyOp& copyop) : osg::Geode(rhs, copyop), _effect(rhs._effect)
{
}

void EffectGeode::setEffect(Effect* effect)
{
    _effect = effect;
    if (effect)
        addUpdateCallback(new Effect::InitializeCallback);
}

namespace {

bool EffectGeode_writeLocalData(const osg::Object& obj, osgDB::Output& fw)
{
    const auto& geode = static_cast<const EffectGeode&>(obj);
    if (Effect* effect = geode.getEffect()) {
        fw.indent() << "effect\n";
        fw.writeObject(*effect);
    }
    return true;
}

// The .osg wrapper, registered before main; the proxy's destructor removes it at exit.
osgDB::RegisterDotOsgWrapperProxy effectGeodeProxy(new EffectGeode, "keelson::EffectGeode",
                                                   "Object Node Geode keelson::EffectGeode", nullptr,
                                                   &EffectGeode_writeLocalData);

} // namespace
} // namespace keelson

// The .osgt/.osgb wrapper: the geode's own fields through its bases, so a scene graph holding
// effect geodes can be written whole in the serializer formats too.
REGISTER_OBJECT_WRAPPER(keelson_EffectGeode, new keelson::EffectGeode, keelson::EffectGeode,
                        "osg::Object osg::Node osg::Geode keelson::EffectGeode")
{
}

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_effect_geode_wrapper() {}
