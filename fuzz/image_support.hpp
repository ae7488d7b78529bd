#pragma once
// Shared pieces of the image fuzz targets (include in the target's one source file): the
// scene graph's own messages (and those its image plug-ins pass on from libpng, libjpeg and
// the others) silenced, as the log is, and the leak report told to pass over what the
// scene graph's image plug-ins lose on broken files (their error paths jump out of libpng,
// libjpeg and giflib without freeing the rows read so far; outside our code).

#include <osg/Notify>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:osgdb_png.so\nleak:osgdb_jpeg.so\nleak:osgdb_gif.so\nleak:osgdb_tiff.so\nleak:osgdb_bmp.so\n"
           "leak:libgif.so\nleak:libpng16.so\nleak:libjpeg.so\nleak:libtiff.so\n";
}

namespace fuzz {

inline void quietSceneGraph()
{
    static const bool once = [] {
        osg::setNotifyLevel(osg::ALWAYS);
        return true;
    }();
    (void)once;
}

} // namespace fuzz
