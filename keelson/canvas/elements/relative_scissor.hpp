#pragma once
// The clip rectangle of a canvas element as a scene-graph state attribute: at draw time it
// becomes a GL scissor box, the rectangle taken through the current projection and viewport
// and, for the parent and local frames, through the reference node's world matrix.
//
// Threads: the rectangle and frame are set on the main thread and read there by hit tests.
// The draw thread never reads them: the attribute's update callback copies them, with the
// reference node's world matrix, into a snapshot during the update traversal, and apply()
// reads only that snapshot, under a lock.

#include <osg/Matrixd>
#include <osg/Node>
#include <osg/StateAttribute>
#include <osg/Vec2f>
#include <osg/observer_ptr>

#include <mutex>

namespace keelson::canvas {

class RelativeScissor : public osg::StateAttribute
{
public:
    /// The frame in which the rectangle is given.
    enum ReferenceFrame : int32_t {
        GLOBAL = 0, ///< canvas coordinates
        PARENT = 1, ///< the parent element's coordinates
        LOCAL = 2,  ///< the element's own coordinates
    };

    explicit RelativeScissor(osg::Node* reference = nullptr);
    RelativeScissor(const RelativeScissor& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_StateAttribute(keelson, RelativeScissor, SCISSOR)

    int compare(const StateAttribute& other) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesMode(GL_SCISSOR_TEST);
        return true;
    }
    void apply(osg::State& state) const override;

    void setRect(float x, float y, float width, float height);
    void setFrame(ReferenceFrame frame) { _frame = frame; }
    ReferenceFrame frame() const { return _frame; }
    float x() const { return _x; }
    float y() const { return _y; }
    float width() const { return _width; }
    float height() const { return _height; }

    /// Whether the position of the frame (canvas, parent or element coordinates) lies in
    /// the rectangle, edges included. Main thread.
    bool contains(const osg::Vec2f& global, const osg::Vec2f& parent, const osg::Vec2f& local) const;

    /// Copies the rectangle, the frame and the reference's world matrix for the draw thread.
    /// Run by the update callback in the update traversal; main thread.
    void publish();

    /// The scissor box for a projection and a viewport size from the published snapshot;
    /// false when none is to be set (empty rectangle, missing parent). What apply() sets.
    bool scissorBox(const osg::Matrixd& projection, double viewportWidth, double viewportHeight, int box[4]) const;

private:
    struct Snapshot {
        ReferenceFrame frame = GLOBAL;
        float x = 0, y = 0, width = 0, height = 0;
        bool haveReference = false;
        osg::Matrixd world;
    };

    ReferenceFrame _frame = GLOBAL;
    osg::observer_ptr<osg::Node> _node;
    float _x = 0, _y = 0, _width = 0, _height = 0;

    mutable std::mutex _snapshotMutex;
    Snapshot _snapshot;
};

} // namespace keelson::canvas
