/*
 * Grows a drawable's own box by the offset; computeBoundingBox() does not call this callback
 * again, preventing recursion.
 */
#include "keelson/scene/util/enlarge_bounding_box.hpp"

osg::BoundingBox KSEnlargeBoundingBox::computeBound(const osg::Drawable& drawable) const
{
    osg::BoundingBox box = drawable.computeBoundingBox();
    if (!box.valid())
        return box;
    const osg::Vec3 margin(_offset, _offset, _offset);
    return osg::BoundingBox(box._min - margin, box._max + margin);
}
