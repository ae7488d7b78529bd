/*
 * Picks out effects and techniques by their run-time type before the base copy operation gets to
 * see them.
 */
#include "keelson/scene/material/copy_op.hpp"

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/technique.hpp"

namespace keelson {

osg::Object* CopyOp::operator()(const osg::Object* object) const
{
    if (dynamic_cast<const Effect*>(object) || dynamic_cast<const Technique*>(object)) {
        if (_flags & DEEP_COPY_STATESETS)
            return object->clone(*this);
        return const_cast<osg::Object*>(object);
    }
    // Null fails both casts and ends up here.
    return osg::CopyOp::operator()(object);
}

} // namespace keelson
