#pragma once
// Small pieces the image operations share: a new image of a given layout and the
// not-normalised mark carried from one image to the next. Private to the image code.

#include "keelson/scene/util/image_utils.hpp"

#include <osg/Image>
#include <osg/ref_ptr>

#include <algorithm>

namespace keelson::image_detail {

inline void copyUnNormalizedMark(const osg::Image* from, osg::Image* to)
{
    if (ImageUtils::isUnNormalized(from))
        ImageUtils::markAsUnNormalized(to, true);
}

/// A zero-filled image; an empty size gives an image without data.
inline osg::ref_ptr<osg::Image> newImage(unsigned width, unsigned height, unsigned depth, GLint internalFormat,
                                         GLenum pixelFormat, GLenum dataType, unsigned packing)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    if (width > 0 && height > 0 && depth > 0) {
        image->allocateImage(int(width), int(height), int(depth), pixelFormat, dataType, int(packing));
        if (image->data())
            std::fill_n(image->data(), image->getTotalSizeInBytes(), 0);
    } else {
        image->setImage(int(width), int(height), int(depth), internalFormat, pixelFormat, dataType, nullptr,
                        osg::Image::NO_DELETE, int(packing));
    }
    image->setInternalTextureFormat(internalFormat);
    return image;
}

} // namespace keelson::image_detail
