/*
 * Fills a set of traits, asks the scene graph for a context with them and hands it over only if it
 * is valid.
 */
#include "keelson/scene/util/pbuffer_context.hpp"

osg::ref_ptr<osg::GraphicsContext> ksCreatePbufferContext(int width, int height, int depthBits)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = width;
    traits->height = height;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    traits->red = traits->green = traits->blue = traits->alpha = 8;
    if (depthBits >= 0)
        traits->depth = static_cast<unsigned int>(depthBits);
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    // A context that exists but is invalid is released here, so callers test only for null.
    if (!gc || !gc->valid())
        return nullptr;
    return gc;
}
