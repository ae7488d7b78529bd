#pragma once
// The cull visitor of scenes that hold effect geodes. For every effect geode it meets it asks
// the effect for the technique of its scheme that is valid on the context being culled, and
// hands the geode's drawables to that technique, which adds them once per pass. A geode whose
// effect has no such technique (none of this scheme, or validation still pending with no
// always-valid fallback) is not drawn in this traversal; a plain geode, or an effect geode
// without effect, is culled as the stock visitor culls it. Light nodes (KSLight) are collected
// in traversal order, without a culling test, for the render pipeline's light shading.
//
// The named render buffers are textures that passes may bind by name at cull time.
//
// Threads: one visitor per scene view and eye, on its cull thread; several visitors may run
// at once on the shared effects. The light list and buffer table belong to the visitor. The
// light list is valid from the end of a traversal until the next reset.

#include <osg/Texture>
#include <osgUtil/CullVisitor>

#include <map>
#include <string>
#include <vector>

class KSLight;

namespace keelson {

class EffectCullVisitor final : public osgUtil::CullVisitor
{
public:
    /// A visitor drawing the techniques of `scheme` ("" is the default scheme).
    explicit EffectCullVisitor(const std::string& scheme = "");
    /// Same scheme and base settings; empty buffer table and light list.
    EffectCullVisitor(const EffectCullVisitor& rhs);
    osgUtil::CullVisitor* clone() const override { return new EffectCullVisitor(*this); }
    const char* libraryName() const override { return "keelson"; }
    const char* className() const override { return "EffectCullVisitor"; }

    using osgUtil::CullVisitor::apply;
    /// Collects light nodes; every other node goes to the stock handling.
    void apply(osg::Node& node) override;
    /// Plain groups as the stock visitor culls them, their children's memory asked for ahead.
    void apply(osg::Group& node) override;
    void apply(osg::Geode& node) override;
    /// Clears the light list, then resets the base visitor.
    void reset() override;

    const std::string& getScheme() const { return _scheme; }

    /// Adds a named buffer unless the name is present already.
    void addBuffer(const std::string& name, osg::Texture* texture) { _buffers.emplace(name, texture); }
    /// The texture of a named buffer, or null; a name looked up but absent is kept with no
    /// texture.
    osg::Texture* getBuffer(const std::string& name) { return _buffers[name].get(); }
    void clearBufferList() { _buffers.clear(); }
    size_t bufferCount() const { return _buffers.size(); }

    /// The light nodes met since the last reset, in traversal order.
    const std::vector<osg::ref_ptr<KSLight>>& getLightList() const { return _lights; }

protected:
    ~EffectCullVisitor() override;

private:
    std::map<std::string, osg::ref_ptr<osg::Texture>> _buffers;
    std::vector<osg::ref_ptr<KSLight>> _lights;
    std::string _scheme;
};

} // namespace keelson
