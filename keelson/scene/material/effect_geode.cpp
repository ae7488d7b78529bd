#include "keelson/scene/material/effect_geode.hpp"

#include <osgDB/DotOsgWrapper>
#include <osgUtil/TangentSpaceGenerator>
#include <osgDB/Output>
#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>
#include <osgDB/InputStream>
#include <osgDB/OutputStream>
#include <osgDB/Serializer>
#include <osg/RenderInfo>
#include <osg/observer_ptr>
#include <osg/State>

#include <map>
#include <mutex>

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

namespace {

/// The pass the geode is drawn with: the first pass of the first technique of the default
/// scheme found valid on the first graphics context; null when there is none (yet).
const keelson::Pass* drawnPass(const keelson::EffectGeode& geode)
{
    const keelson::Effect* effect = geode.getEffect();
    if (!effect)
        return nullptr;
    osg::ref_ptr<osg::State> state = new osg::State;
    state->setContextID(0);
    const osg::RenderInfo info(state.get(), nullptr);
    for (const auto& technique : effect->techniques)
        if (technique->getScheme().empty() && !technique->passes.empty()
            && technique->currentValidity(info) == keelson::Technique::Valid)
            return technique->passes.front().get();
    return nullptr;
}

bool checkDrawnState(const keelson::EffectGeode& geode) { return drawnPass(geode) != nullptr; }

/// The plain state set written for `pass`: one object for each pass, kept while the pass
/// lives. The writer knows the objects it has written by their address, so a copy made for
/// one geode and freed after it could come back at the same address for the next geode and
/// be written as a reference to the first one's state: a written scene then drew whole tiles
/// of terrain with an airport's pavement state (its bin, its offset, no shaders).
osg::StateSet* plainState(const keelson::Pass& pass)
{
    struct Copy {
        osg::observer_ptr<const keelson::Pass> pass;
        osg::ref_ptr<osg::StateSet> state;
    };
    static std::mutex lock;
    // Never destroyed: at exit the copies' textures and programs must not outlive the
    // library's own registries.
    static auto& copies = *new std::map<const keelson::Pass*, Copy>;
    const std::lock_guard<std::mutex> hold(lock);
    for (auto it = copies.begin(); it != copies.end();)
        it = it->second.pass.valid() ? std::next(it) : copies.erase(it);
    Copy& copy = copies[&pass];
    if (!copy.state) {
        copy.pass = &pass;
        copy.state = new osg::StateSet;
    }
    // The pass as it is now, in the same object.
    copy.state->clear();
    copy.state->merge(pass);
    return copy.state.get();
}

bool writeDrawnState(osgDB::OutputStream& os, const keelson::EffectGeode& geode)
{
    osg::StateSet* plain = plainState(*drawnPass(geode));
    os << os.BEGIN_BRACKET << std::endl;
    os.writeObject(plain);
    os << os.END_BRACKET << std::endl;
    return true;
}

bool readDrawnState(osgDB::InputStream& is, keelson::EffectGeode& geode)
{
    is >> is.BEGIN_BRACKET;
    const osg::ref_ptr<osg::StateSet> drawn = is.readObjectOfType<osg::StateSet>();
    is >> is.END_BRACKET;
    // The pass is applied over the geode's own state when drawn: here it is merged over it.
    if (drawn)
        geode.getOrCreateStateSet()->merge(*drawn);
    return true;
}

} // namespace

// The .osgt/.osgb wrapper: the geode's own fields through its bases, so a scene graph holding
// effect geodes can be written whole in the serializer formats too; and, as a plain state
// set, the pass the geode is drawn with (its shaders, uniforms, textures and modes), which a
// reader without effects merges into the geode's state, so that a written scene is drawn
// with the same work elsewhere (the effect itself is not written).
REGISTER_OBJECT_WRAPPER(keelson_EffectGeode, new keelson::EffectGeode, keelson::EffectGeode,
                        "osg::Object osg::Node osg::Geode keelson::EffectGeode")
{
    ADD_USER_SERIALIZER(DrawnState);
}

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_effect_geode_wrapper() {}
