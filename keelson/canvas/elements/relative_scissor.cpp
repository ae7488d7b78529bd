/*
 * Turns a rectangle given in one of three frames into a GL scissor box in two stages. The update
 * callback runs publish(), which resolves the reference node and fills the snapshot; at draw time
 * apply() has scissorBox() combine that snapshot with the current projection and viewport. A new
 * rectangle or frame therefore reaches drawing only with the next publish(), while contains() sees
 * it at once.
 */
#include "keelson/canvas/elements/relative_scissor.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/GL>
#include <osg/Transform>
#include <osg/State>
#include <osg/Viewport>

#include <cmath>

namespace keelson::canvas {

namespace {

class PublishCallback : public osg::StateAttributeCallback
{
public:
    void operator()(osg::StateAttribute* attribute, osg::NodeVisitor*) override
    {
        if (auto* scissor = dynamic_cast<RelativeScissor*>(attribute))
            scissor->publish();
    }
};

template <typename T>
int order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

RelativeScissor::RelativeScissor(osg::Node* reference) : _node(reference)
{
    setDataVariance(DYNAMIC);
    setUpdateCallback(new PublishCallback);
}

RelativeScissor::RelativeScissor(const RelativeScissor& other, const osg::CopyOp& copyop)
    : osg::StateAttribute(other, copyop), _frame(other._frame), _node(other._node), _x(other._x), _y(other._y),
      _width(other._width), _height(other._height)
{
    std::lock_guard lock(other._snapshotMutex);
    _snapshot = other._snapshot;
}

int RelativeScissor::compare(const StateAttribute& sa) const
{
    if (this == &sa)
        return 0;
    // Differing class names are settled here, before the cast below treats the other attribute as
    // a RelativeScissor.
    if (int c = order(std::string(className()), std::string(sa.className())))
        return c;
    const auto& rhs = static_cast<const RelativeScissor&>(sa);
    for (int c : {order(_x, rhs._x), order(_y, rhs._y), order(_width, rhs._width), order(_height, rhs._height),
                  order(_frame, rhs._frame), order(_node.get(), rhs._node.get())})
        if (c)
            return c;
    return 0;
}

void RelativeScissor::setRect(float x, float y, float width, float height)
{
    _x = x;
    _y = y;
    _width = width;
    _height = height;
}

bool RelativeScissor::contains(const osg::Vec2f& global, const osg::Vec2f& parent, const osg::Vec2f& local) const
{
    osg::Vec2f pos;
    switch (_frame) {
    case GLOBAL: pos = global; break;
    case PARENT: pos = parent; break;
    case LOCAL: pos = local; break;
    default: return false;
    }
    // With _x = 10 and _width = 20, both 10 and 30 are inside.
    return _x <= pos.x() && pos.x() <= _x + _width && _y <= pos.y() && pos.y() <= _y + _height;
}

void RelativeScissor::publish()
{
    Snapshot snap;
    snap.frame = _frame;
    snap.x = _x;
    snap.y = _y;
    snap.width = _width;
    snap.height = _height;
    osg::ref_ptr<osg::Node> node;
    // lock() keeps the node alive for this block and fails if it has been deleted. haveReference
    // then stays false, and scissorBox() sets no box.
    if (_frame != GLOBAL && _node.lock(node)) {
        osg::Node* reference = _frame == PARENT ? (node->getNumParents() ? node->getParent(0) : nullptr) : node.get();
        if (reference) {
            const osg::MatrixList worlds = reference->getWorldMatrices();
            // There is one world matrix per path from a root to the node; the first one counts.
            snap.world = worlds.empty() ? osg::Matrixd() : worlds.front();
            snap.haveReference = true;
        }
    }
    // Taken only for the copy, so the draw thread never waits for the walk up the scene graph.
    std::lock_guard lock(_snapshotMutex);
    _snapshot = snap;
}

bool RelativeScissor::scissorBox(const osg::Matrixd& projection, double viewportWidth, double viewportHeight,
                                 int box[4]) const
{
    Snapshot snap;
    {
        std::lock_guard lock(_snapshotMutex);
        snap = _snapshot;
    }
    // Written as negated comparisons so that a NaN size is turned away too.
    if (!(snap.width > 0) || !(snap.height > 0))
        return false;
    const double w2 = 0.5 * viewportWidth, h2 = 0.5 * viewportHeight;
    // Maps normalized device coordinates to pixels: for a width of 800, -1 goes to 0 and 1 to 800.
    // OSG multiplies row vectors, so the leftmost matrix applies first and the translation sits in
    // row 3.
    const osg::Matrixd toWindow(w2, 0, 0, 0, 0, h2, 0, 0, 0, 0, 1, 0, w2, h2, 0, 1);
    osg::Matrixd m = projection * toWindow;
    if (snap.frame != GLOBAL) {
        if (!snap.haveReference) {
            KS_LOG(KS_OPENGL, KS_WARN, "RelativeScissor: missing parent.");
            return false;
        }
        m = snap.world * m;
    }
    const float sx = static_cast<float>(m(0, 0)), sy = static_cast<float>(m(1, 1));
    const float ox = static_cast<float>(m(3, 0)), oy = static_cast<float>(m(3, 1));
    const float fx = std::floor(sx * snap.x + ox + 0.5f), fy = std::floor(sy * snap.y + oy + 0.5f);
    const float fw = std::floor(std::fabs(sx) * snap.width + 0.5f), fh = std::floor(std::fabs(sy) * snap.height + 0.5f);
    // A box beyond what GL can take (or not a number) is not set at all.
    for (float v : {fx, fy, fw, fh})
        if (!(std::fabs(v) < 1.0e9f))
            return false;
    // Each value is below 1e9 in size, so the casts and the subtractions below fit a 32-bit int.
    int x = static_cast<int>(fx), y = static_cast<int>(fy), w = static_cast<int>(fw), h = static_cast<int>(fh);
    if (sx < 0)
        x -= w;
    // A negative scale makes the rectangle's origin the upper edge in the window, while GL wants
    // the lower one. With sy = -1, oy = 600, y = 100 and height 50, fy is 500 and the box starts
    // at 450.
    if (sy < 0)
        y -= h;
    box[0] = x;
    box[1] = y;
    box[2] = w;
    box[3] = h;
    return true;
}

void RelativeScissor::apply(osg::State& state) const
{
    const osg::Viewport* vp = state.getCurrentViewport();
    if (!vp)
        return;
    int box[4];
    // Projection and viewport are read at each call, so the box follows a resize without a new
    // publish().
    if (scissorBox(state.getProjectionMatrix(), vp->width(), vp->height(), box))
        glScissor(box[0], box[1], box[2], box[3]);
}

} // namespace keelson::canvas
