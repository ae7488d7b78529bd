#include "keelson/scene/material/effect_geode.hpp"

#include <osgDB/DotOsgWrapper>
#include <osgUtil/TangentSpaceGenerator>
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

void EffectGeode::runGenerators(osg::Geometry* geometry)
{
    if (!geometry || !_effect)
        return;
    osg::ref_ptr<osgUtil::TangentSpaceGenerator> generator = new osgUtil::TangentSpaceGenerator;
    generator->generate(geometry, 0);
    struct Kind
    {
        int kind;
        osg::Array* array;
    };
    const Kind kinds[] = {{Effect::TANGENT, generator->getTangentArray()},
                          {Effect::BINORMAL, generator->getBinormalArray()},
                          {Effect::NORMAL, generator->getNormalArray()}};
    // Without vertices or texture coordinates the generator leaves its arrays empty: an array
    // shorter than the vertices would be read past its end when drawn.
    const osg::Array* vertices = geometry->getVertexArray();
    const unsigned int count = vertices ? vertices->getNumElements() : 0;
    for (const Kind& k : kinds) {
        const int location = _effect->generatorLocation(k.kind);
        if (location < 0 || !k.array || k.array->getNumElements() != count || count == 0 ||
            geometry->getVertexAttribArray(unsigned(location)))
            continue;
        geometry->setVertexAttribArray(unsigned(location), k.array, osg::Array::BIND_PER_VERTEX);
    }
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
