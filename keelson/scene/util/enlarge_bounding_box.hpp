#pragma once
// A drawable bound widened by a fixed margin on every side, for drawables that draw past
// their vertices (point lights drawn as sprites):
//
//   drawable->setComputeBoundingBoxCallback(new KSEnlargeBoundingBox(2.0f));
//
// An empty (invalid) box stays empty. Threads: whichever computes the drawable's bound.

#include <osg/Drawable>

class KSEnlargeBoundingBox : public osg::Drawable::ComputeBoundingBoxCallback
{
public:
    explicit KSEnlargeBoundingBox(float offset = 0.0f) : _offset(offset) {}
    KSEnlargeBoundingBox(const KSEnlargeBoundingBox& other, const osg::CopyOp& = osg::CopyOp::SHALLOW_COPY)
        : _offset(other._offset)
    {
    }
    META_Object(osg, KSEnlargeBoundingBox)

    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override;
    float getOffset() const { return _offset; }

private:
    float _offset;
};
