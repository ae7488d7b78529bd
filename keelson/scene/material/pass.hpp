#pragma once
// One render pass of a technique: a complete state set, plus the textures it takes from named
// render buffers and the uniforms whose value is a position moved into eye space, both
// applied when the pass is drawn.
//
// Threads: built on the loading thread, then read by the cull threads. The buffer-unit list
// may also change later (a buffer name bound to a property, changed on the main thread), so
// it is guarded by a lock of its own and read as a copy; whether there is one at all is read
// without the lock, as the cull of every drawable asks it and most passes have none.

#include <osg/StateSet>
#include <osg/Vec4f>

#include <atomic>
#include <map>
#include <mutex>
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

    BufferUnitList getBufferUnitList() const
    {
        std::lock_guard<std::mutex> guard(_bufferLock);
        return _bufferUnitList;
    }
    /// True once the pass takes a texture from a named buffer (units are never removed).
    bool hasBufferUnits() const { return _hasBufferUnits.load(std::memory_order_acquire); }
    void addBufferUnit(int unit, const std::string& buffer)
    {
        std::lock_guard<std::mutex> guard(_bufferLock);
        _bufferUnitList.emplace_back(unit, buffer);
        _hasBufferUnits.store(true, std::memory_order_release);
    }
    /// Replaces the unit's entry (or adds one): the unit takes its texture from `buffer` now.
    void setBufferUnit(int unit, const std::string& buffer)
    {
        std::lock_guard<std::mutex> guard(_bufferLock);
        for (auto& entry : _bufferUnitList)
            if (entry.first == unit) {
                entry.second = buffer;
                return;
            }
        _bufferUnitList.emplace_back(unit, buffer);
        _hasBufferUnits.store(true, std::memory_order_release);
    }
    const PositionedUniformMap& getPositionedUniformMap() const { return _positionalUniforms; }
    void addPositionedUniform(const std::string& name, const osg::Vec4f& offset) { _positionalUniforms[name] = offset; }

protected:
    ~Pass() override = default;

private:
    mutable std::mutex _bufferLock;
    BufferUnitList _bufferUnitList;
    std::atomic<bool> _hasBufferUnits{false};
    PositionedUniformMap _positionalUniforms;
};

} // namespace keelson
