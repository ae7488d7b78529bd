#pragma once
// One render pass of a technique: a complete state set, plus the textures it takes from named
// render buffers and the uniforms whose value is a position moved into eye space, both
// applied when the pass is drawn.
//
// Threads: built on the loading thread, then read by the cull threads.

#include <osg/StateSet>
#include <osg/Vec4f>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace keelson {

class Pass : public osg::StateSet
{
public:
    using BufferUnitList = std::vector<std::pair<int, std::string>>;
    using PositionedUniformMap = std::map<std::string, osg::Vec4f>;

    Pass() = default;
    /// Copies the state set only: the copy has no buffer units and no positioned uniforms.
    Pass(const Pass& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY) : osg::StateSet(rhs, copyop) {}
    META_Object(keelson, Pass);

    const BufferUnitList& getBufferUnitList() const { return _bufferUnitList; }
    void addBufferUnit(int unit, const std::string& buffer) { _bufferUnitList.emplace_back(unit, buffer); }
    const PositionedUniformMap& getPositionedUniformMap() const { return _positionalUniforms; }
    void addPositionedUniform(const std::string& name, const osg::Vec4f& offset) { _positionalUniforms[name] = offset; }

protected:
    ~Pass() override = default;

private:
    BufferUnitList _bufferUnitList;
    PositionedUniformMap _positionalUniforms;
};

} // namespace keelson
