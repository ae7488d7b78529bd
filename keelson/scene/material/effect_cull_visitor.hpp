#pragma once
// The cull visitor of scenes that hold effect geodes. So far it knows the named render
// buffers whose textures passes take at cull time.
//
// Threads: one visitor per scene view and eye, on its cull thread.

#include <osg/Texture>
#include <osgUtil/CullVisitor>

#include <map>
#include <string>

namespace keelson {

class EffectCullVisitor : public osgUtil::CullVisitor
{
public:
    EffectCullVisitor() = default;
    EffectCullVisitor(const EffectCullVisitor& rhs) : osg::Object(rhs), osgUtil::CullVisitor(rhs), _buffers(rhs._buffers) {}
    osgUtil::CullVisitor* clone() const override { return new EffectCullVisitor(*this); }

    void addBuffer(const std::string& name, osg::Texture* texture) { _buffers[name] = texture; }
    /// The texture of a named buffer, or null.
    osg::Texture* getBuffer(const std::string& name) const
    {
        auto found = _buffers.find(name);
        return found == _buffers.end() ? nullptr : found->second.get();
    }
    void clearBufferList() { _buffers.clear(); }

private:
    std::map<std::string, osg::ref_ptr<osg::Texture>> _buffers;
};

} // namespace keelson
